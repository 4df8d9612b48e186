// Runs tools/vs_test_receiver.py as the peer of a test: starts it, reads the ports it listens on,
// connects LAN streams to them, and after the streams are gone reads its JSON summary.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_TESTRECEIVER_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_TESTRECEIVER_H_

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

inline bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  return reader->parse(text.data(), text.data() + text.size(), out, &error);
}

class TestReceiver {
 public:
  // The receiver's script, from PM_TEST_TOOLS (set by CTest) or the source tree's tools/.
  static std::string Script() {
    const char* tools = getenv("PM_TEST_TOOLS");
    return std::string(tools && *tools ? tools : "tools") + "/vs_test_receiver.py";
  }

  // Starts the receiver with |arguments| and waits for its ports. False (with the reason in
  // |error|) when python3 is missing or the receiver did not start.
  bool Start(const std::string& arguments, std::string* error) {
    const std::string python = pmtest::FindPython3();
    if (python.empty()) {
      *error = "no python3";
      return false;
    }
    pipe_ = popen(
        (python + " " + pmtest::ShellQuote(Script()) + " --accept-timeout 30 " + arguments).c_str(),
        "r");
    if (!pipe_) {
      *error = "popen failed";
      return false;
    }
    char line[4096];
    if (!fgets(line, sizeof(line), pipe_) || !ParseJson(line, &ports_)) {
      *error = "the receiver printed no ports";
      return false;
    }
    return true;
  }
  ~TestReceiver() {
    if (pipe_)
      pclose(pipe_);
  }

  int VideoPort(int channel) const { return ports_["video"][channel].asInt(); }
  int AudioPort() const { return ports_["audio"].asInt(); }

  // A LAN stream connected to |port| on 127.0.0.1 (owned by the caller), or null; its descriptor
  // in |*fdOut| when that is not null.
  static PMLanStream* Connect(PMSocketManager* manager,
                              int port,
                              int timeoutSeconds = 5,
                              int* fdOut = nullptr) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = sockettest::Loopback(port);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
      if (fd >= 0)
        close(fd);
      return nullptr;
    }
    sockettest::SetNoDelay(fd);
    if (fdOut)
      *fdOut = fd;
    PMLanStream* stream = new PMLanStream(new PMSocket(manager, fd));
    stream->SetTimeoutInterval(timeoutSeconds);
    return stream;
  }

  // Once every stream to the receiver is gone: blocks until it exits and reads its summary.
  bool Finish(Json::Value* summary, std::string* error) {
    std::string out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), pipe_)) > 0)
      out.append(chunk, n);
    const int status = pclose(pipe_);
    pipe_ = nullptr;
    if (status != 0 || !ParseJson(out, summary)) {
      *error = "receiver exit " + std::to_string(status) + ": " + out;
      return false;
    }
    return true;
  }

 private:
  FILE* pipe_ = nullptr;
  Json::Value ports_;
};

// A folder under the temporary folder, removed with its files when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* dir = getenv("TMPDIR");
    path_ = std::string(dir && *dir ? dir : "/tmp") + "/pm_gate_XXXXXX";
    if (!mkdtemp(&path_[0]))
      path_.clear();
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string out;
      pmtest::RunCommand("rm -rf " + pmtest::ShellQuote(path_), &out);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The whole file at |path|; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f)
    return bytes;
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
    bytes.append(chunk, n);
  fclose(f);
  return bytes;
}

}  // namespace gatetest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_TESTRECEIVER_H_
