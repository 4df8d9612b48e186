/*
 * Implements the gate tests' external receiver and file helpers. Start launches a Python receiver
 * script through popen and reads a first line of JSON naming its ports. Connect opens a TCP
 * connection to a loopback port and wraps it in a LAN stream. Finish reads the rest of the
 * script's output as a JSON summary and reaps the process, so it needs a successful Start before
 * it. TempDir makes a unique directory and removes it on destruction, and ReadFile reads a whole
 * file.
 */
#include "tests/support/videostream/TestReceiver.h"

namespace gatetest {

bool ParseJson(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  // Returns false on any parse error; the reader's message is discarded.
  return reader->parse(text.data(), text.data() + text.size(), out, &error);
}

std::string TestReceiver::Script() {
  const char* tools = getenv("PM_TEST_TOOLS");
  // An unset or empty PM_TEST_TOOLS falls back to the relative "tools" directory, which then
  // depends on the working directory.
  return std::string(tools && *tools ? tools : "tools") + "/vs_test_receiver.py";
}

bool TestReceiver::Start(const std::string& arguments, std::string* error) {
  const std::string python = pmtest::FindPython3();
  if (python.empty()) {
    *error = "no python3";
    return false;
  }
  // |arguments| is appended unquoted, so callers must pass it ready for the shell.
  pipe_ = popen(
      (python + " " + pmtest::ShellQuote(Script()) + " --accept-timeout 30 " + arguments).c_str(),
      "r");
  if (!pipe_) {
    *error = "popen failed";
    return false;
  }
  char line[4096];
  // Only the first line is read here, up to 4095 bytes; the pipe stays open for Finish.
  if (!fgets(line, sizeof(line), pipe_) || !ParseJson(line, &ports_)) {
    *error = "the receiver printed no ports";
    return false;
  }
  return true;
}

TestReceiver::~TestReceiver() {
  if (pipe_)
    pclose(pipe_);
}

PMLanStream* TestReceiver::Connect(PMSocketManager* manager,
                                   int port,
                                   int timeoutSeconds,
                                   int* fdOut) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = sockettest::Loopback(port);
  // On failure the descriptor is closed, null is returned, and fdOut is left untouched.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    if (fd >= 0)
      close(fd);
    return nullptr;
  }
  sockettest::SetNoDelay(fd);
  // The caller's copy of fd and the returned stream share the same descriptor.
  if (fdOut)
    *fdOut = fd;
  PMLanStream* stream = new PMLanStream(new PMSocket(manager, fd));
  stream->SetTimeoutInterval(timeoutSeconds);
  return stream;
}

bool TestReceiver::Finish(Json::Value* summary, std::string* error) {
  std::string out;
  char chunk[4096];
  size_t n;
  // Reading continues until the script closes its output.
  while ((n = fread(chunk, 1, sizeof(chunk), pipe_)) > 0)
    out.append(chunk, n);
  const int status = pclose(pipe_);
  // Cleared so the destructor does not close the pipe a second time.
  pipe_ = nullptr;
  // A nonzero exit fails even when the output parses, and the error then carries the raw output.
  if (status != 0 || !ParseJson(out, summary)) {
    *error = "receiver exit " + std::to_string(status) + ": " + out;
    return false;
  }
  return true;
}

TempDir::TempDir() {
  const char* dir = getenv("TMPDIR");
  path_ = std::string(dir && *dir ? dir : "/tmp") + "/pm_gate_XXXXXX";
  // mkdtemp fills in the XXXXXX in place. On failure path_ is cleared, and the destructor skips
  // removal.
  if (!mkdtemp(&path_[0]))
    path_.clear();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::string out;
    pmtest::RunCommand("rm -rf " + pmtest::ShellQuote(path_), &out);
  }
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  // A missing file reads as an empty string, the same as an empty file.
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
