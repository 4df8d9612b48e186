/*
 * Runs a Python script as a child process and talks to it over two pipes. Start builds the command
 * line, spawns it with its standard input and output rewired, and reads the first JSON line to
 * learn the ports. After that, Command writes one text line to the script, and NextLine splits its
 * output into newline-ended JSON lines through a buffer that keeps any partial line for the next
 * call. WaitEvent skips lines until a named event, and Quit sends "quit", waits for the summary
 * and reaps the process. The destructor kills and reaps whatever is still running, closes both
 * pipe ends and deletes the temporary output folder.
 */
#include "tests/support/QuenlowServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/MediaFixtures.h"
#include "tests/support/python3.h"

extern char** environ;

namespace pmtest {

std::string ReadAll(const std::string& path) {
  // In one piece: read byte by byte, a received stream cost the sanitizer builds over a second.
  std::ifstream file(path, std::ios::binary);
  std::ostringstream all;
  // When the file cannot be opened, nothing is extracted and the result is an empty string.
  all << file.rdbuf();
  return all.str();
}

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // The error text is dropped; the caller learns only success or failure.
  return reader->parse(text.data(), text.data() + text.size(), out, &error);
}

QuenlowServer::~QuenlowServer() {
  if (pid_ > 0) {
    // SIGKILL followed by waitpid leaves no zombie when a test never called Quit; Quit sets pid_
    // to -1, so this is skipped after it reaped the script.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (in_ >= 0)
    close(in_);
  if (out_ >= 0)
    close(out_);
  std::string ignored;
  // The folder holds the files that File names and is removed together with this object.
  if (!dir_.empty())
    pmtest::RunCommand("rm -rf " + pmtest::ShellQuote(dir_), &ignored);
}

bool QuenlowServer::Start(const std::vector<std::string>& arguments, std::string* error) {
  const std::string python = pmtest::FindPython3();
  if (python.empty()) {
    *error = "no python3";
    return false;
  }
  const char* tmp = getenv("TMPDIR");
  // mkdtemp replaces the trailing XXXXXX in place, so dir_ holds the real folder name afterwards;
  // with TMPDIR unset or empty it becomes /tmp/pm_quenlow_ followed by six characters.
  dir_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/pm_quenlow_XXXXXX";
  if (!mkdtemp(&dir_[0])) {
    *error = "no temporary folder";
    return false;
  }
  const char* tools = getenv("PM_TEST_TOOLS");
  std::vector<std::string> argv = {
      python, std::string(tools && *tools ? tools : "tools") + "/quenlow_server.py", "--out", dir_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> args;
  // posix_spawn takes non-const char pointers, so these point into argv's own strings, which must
  // stay alive through the spawn.
  for (std::string& a : argv)
    args.push_back(&a[0]);
  args.push_back(nullptr);
  int to_child[2], from_child[2];
  // O_CLOEXEC keeps the parent's ends out of the child; the copies that dup2 makes onto 0 and 1 do
  // not carry the flag, so the child keeps only those.
  if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
    *error = "no pipe";
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // posix_spawn does not search PATH, so args[0] must be the full python path that FindPython3
  // returned.
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that, once the script exits, read on out_ sees end of
  // file instead of waiting on the parent's own open write end.
  close(to_child[0]);
  close(from_child[1]);
  in_ = to_child[1];
  out_ = from_child[0];
  // in_ and out_ are stored before this check, so the destructor closes them even when the spawn
  // failed.
  if (spawned != 0) {
    pid_ = -1;
    *error = "cannot start python3";
    return false;
  }
  Json::Value ports;
  // The first line must look like {"video": [...], "audio": n}, and it gets the longer start
  // time-out.
  if (!NextLine(&ports, kQuenlowServerStartMs) || !ports["video"].isArray() ||
      !ports["audio"].isInt()) {
    *error = "the server printed no ports";
    return false;
  }
  for (const Json::Value& p : ports["video"])
    video_ports_.push_back(p.asInt());
  audio_port_ = ports["audio"].asInt();
  return true;
}

void QuenlowServer::Command(const std::string& command) {
  const std::string line = command + "\n";
  // A short or failed write (-1) records a fatal failure and returns from this function.
  ASSERT_EQ(static_cast<ssize_t>(line.size()), write(in_, line.data(), line.size()));
}

bool QuenlowServer::NextLine(Json::Value* value, int ms) {
  // One deadline covers the whole call, so several partial reads together still take at most ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const size_t end = buffered_.find('\n');
    // A line that is already buffered is returned without touching the pipe; text after its
    // newline stays for later calls.
    if (end != std::string::npos) {
      const std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      // An unparsable line makes this call return false, which WaitEvent treats like the end of
      // output.
      return ParseJson(line, value);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p = {out_, POLLIN, 0};
    // poll returns 0 on time-out and -1 on error, and both end the wait.
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
      return false;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof(chunk));
    // 0 is end of file: the script closed its output or exited.
    if (n <= 0)
      return false;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
}

bool QuenlowServer::WaitEvent(const std::string& event, Json::Value* value) {
  Json::Value line;
  while (NextLine(&line)) {
    // Lines whose event does not match are dropped, not kept for later waits.
    if (line["event"].asString() == event) {
      if (value)
        *value = line;
      return true;
    }
  }
  return false;
}

bool QuenlowServer::Quit(Json::Value* summary) {
  Command("quit");
  if (!WaitEvent("summary", summary))
    return false;
  int status = -1;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  // True only for a normal exit with status 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string QuenlowServer::File(const std::string& name) const {
  // Names a file in the script's output folder; it is meaningful only after Start succeeded.
  return dir_ + "/" + name;
}

}  // namespace pmtest
