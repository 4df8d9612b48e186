// The update client's reply parser on any text (the input up to its first NUL, as one receive
// terminated). Checked on every input: a reply taken (0 or 1) has a size of 1 to the cap and 32
// hex characters of MD5; a refused one (-1) leaves the record as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture-server/ota.h"
#include "capture-server/quenlow_log.h"

namespace {

void Check(bool ok) {
  if (!ok)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    quenlow::SetLogSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string reply(reinterpret_cast<const char*>(data),
                          size < kOtaReplyBytes ? size : kOtaReplyBytes);
  g_OTAinfo = OTAInfo();
  const int result = parse_ota_reply(reply.c_str());
  Check(result >= -1 && result <= 1);
  if (result < 0) {
    Check(g_OTAinfo.file_len == 0 && g_OTAinfo.md5[0] == '\0');
    return 0;
  }
  Check(g_OTAinfo.file_len > 0 && g_OTAinfo.file_len <= kMaxOtaFileBytes);
  Check(strlen(g_OTAinfo.md5) == 32);
  for (int i = 0; i < 32; ++i)
    Check(strchr("0123456789abcdefABCDEF", g_OTAinfo.md5[i]) != nullptr);
  return 0;
}
