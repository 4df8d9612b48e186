// tools/quenlow_server.py, the capture server's test peer, as a child process of a test:
// commands to its standard input, its JSON event lines from its standard output, its files.
#ifndef TESTS_SUPPORT_QUENLOWSERVERPROCESS_H_
#define TESTS_SUPPORT_QUENLOWSERVERPROCESS_H_

#include <json/json.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace pmtest {

// How long a wait for one of the script's lines may take.
const int kQuenlowServerWaitMs = 20000;
// How long the wait for its first line, the ports, may take: python3's start on a busy machine
// can outlast any wait on the script's work, and a script that failed ends its output at once.
const int kQuenlowServerStartMs = 120000;

std::string ReadAll(const std::string& path);

bool ParseJson(const std::string& text, Json::Value* out);

// The script as a child process: commands to its standard input, JSON lines from its standard
// output.
class QuenlowServer {
 public:
  ~QuenlowServer();

  // Starts the script with |arguments| (beside --out) and reads its ports. False with the
  // reason in |error|.
  bool Start(const std::vector<std::string>& arguments, std::string* error);

  void Command(const std::string& command);

  // The next JSON line, waiting at most |ms|; false at the end or on time-out.
  bool NextLine(Json::Value* value, int ms = kQuenlowServerWaitMs);

  // Reads lines until one whose "event" is |event|; false when none comes.
  bool WaitEvent(const std::string& event, Json::Value* value = nullptr);

  // "quit", then the summary line and the exit status.
  bool Quit(Json::Value* summary);

  int video_port(size_t i = 0) const { return video_ports_[i]; }
  int audio_port() const { return audio_port_; }
  std::string File(const std::string& name) const;

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
  std::string dir_;
  std::vector<int> video_ports_;
  int audio_port_ = 0;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_QUENLOWSERVERPROCESS_H_
