// Runs tools/vs_test_receiver.py as the peer of a test: starts it, reads the ports it listens on,
// connects LAN streams to them, and after the streams are gone reads its JSON summary.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_TESTRECEIVER_H_
#define TESTS_SUPPORT_VIDEOSTREAM_TESTRECEIVER_H_

#include <json/json.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace gatetest {

bool ParseJson(const std::string& text, Json::Value* out);

class TestReceiver {
 public:
  // The receiver's script, from PM_TEST_TOOLS (set by CTest) or the source tree's tools/.
  static std::string Script();

  // Starts the receiver with |arguments| and waits for its ports. False (with the reason in
  // |error|) when python3 is missing or the receiver did not start.
  bool Start(const std::string& arguments, std::string* error);
  ~TestReceiver();

  int VideoPort(int channel) const { return ports_["video"][channel].asInt(); }
  int AudioPort() const { return ports_["audio"].asInt(); }

  // A LAN stream connected to |port| on 127.0.0.1 (owned by the caller), or null; its descriptor
  // in |*fdOut| when that is not null.
  static PMLanStream* Connect(PMSocketManager* manager,
                              int port,
                              int timeoutSeconds = 5,
                              int* fdOut = nullptr);

  // Once every stream to the receiver is gone: blocks until it exits and reads its summary.
  bool Finish(Json::Value* summary, std::string* error);

 private:
  FILE* pipe_ = nullptr;
  Json::Value ports_;
};

// A folder under the temporary folder, removed with its files when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole file at |path|; empty when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace gatetest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_TESTRECEIVER_H_
