// A host's data-stream block through one end of a stream socket pair into the USB pairing
// handler's block reader; the host's end is closed for writing after the bytes, so a short block
// ends at once instead of waiting. Checked on every input: the result follows from the length
// field alone (the cap included), the text is the block's text up to its first NUL, and the echo
// is the block's whole text, nothing for a refused or short block.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/common/PairHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static PairHandler* const handler = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    return new PairHandler();
  }();
  // More than the cap and its length field: the rest could never be read.
  if (size > kPairBlockMaxText + 64)
    return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return 0;
  // The socket buffers take the whole input and the whole echo.
  if (size > 0 && write(pair[1], data, size) != static_cast<ssize_t>(size)) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  shutdown(pair[1], SHUT_WR);

  std::string text = "unchanged";
  const int result = handler->ReadDataString(pair[0], text, 0, 0);

  std::string echo;
  fcntl(pair[1], F_SETFL, O_NONBLOCK);
  char buf[1024];
  for (;;) {
    const ssize_t n = read(pair[1], buf, sizeof(buf));
    if (n <= 0)
      break;
    echo.append(buf, static_cast<size_t>(n));
  }
  close(pair[0]);
  close(pair[1]);

  if (size < 4) {
    pmfuzz::Check(result == kPairBadSize);
    pmfuzz::Check(text == "unchanged" && echo.empty());
    return 0;
  }
  const uint32_t announced = (static_cast<uint32_t>(data[0]) << 24) |
                             (static_cast<uint32_t>(data[1]) << 16) |
                             (static_cast<uint32_t>(data[2]) << 8) | data[3];
  const std::string block(reinterpret_cast<const char*>(data) + 4, size - 4);
  if (announced == 0) {
    pmfuzz::Check(result == 0 && text.empty() && echo.empty());
  } else if (announced > kPairBlockMaxText || block.size() < announced) {
    pmfuzz::Check(result == kPairBadText);
    pmfuzz::Check(text == "unchanged" && echo.empty());
  } else {
    const std::string whole = block.substr(0, announced);
    pmfuzz::Check(result == static_cast<int>(announced));
    pmfuzz::Check(text == std::string(whole.c_str()));
    pmfuzz::Check(echo == whole);
  }
  return 0;
}
