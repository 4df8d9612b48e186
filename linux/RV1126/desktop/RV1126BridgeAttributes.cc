#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "base/logging.h"
#include "common/PMRootPath.h"

const char kRV1126BridgeVideoAttribute[] =
    "/sys/devices/platform/ff400000.i2c/i2c-2/2-002b/lt6911c_video";
const char kRV1126BridgeAudioAttribute[] =
    "/sys/devices/platform/ff400000.i2c/i2c-2/2-002b/lt6911c_audio";
const char kRV1126SideSwitch[] = "/sys/class/gpio/gpio111/value";

namespace {

// The attributes are one short line; more than this is not an attribute the driver wrote.
const size_t kAttributeBytes = 64;

// The start of the file at |path| under the device root, NUL-terminated; false when it cannot
// be opened or read.
bool ReadAttribute(const char* path, char (&text)[kAttributeBytes + 1]) {
  FILE* file = fopen(PMRootPath(path).c_str(), "re");
  if (!file)
    return false;
  const size_t n = fread(text, 1, kAttributeBytes, file);
  const bool failed = ferror(file) != 0;
  fclose(file);
  text[n] = '\0';
  return !failed;
}

// A decimal integer at |*p| (leading blanks and a sign allowed, as "%d" reads it) within
// [low, high]; on success |*p| moves past it.
bool TakeInt(const char** p, long low, long high, int* value) {
  char* end = nullptr;
  errno = 0;
  const long v = strtol(*p, &end, 10);
  if (end == *p || errno == ERANGE || v < low || v > high)
    return false;
  *value = static_cast<int>(v);
  *p = end;
  return true;
}

bool TakeChar(const char** p, char c) {
  if (**p != c)
    return false;
  ++*p;
  return true;
}

}  // namespace

void RV1126_Get_Src_Resolution_FPS(int& width, int& height, float& fps) {
  char text[kAttributeBytes + 1];
  if (!ReadAttribute(kRV1126BridgeVideoAttribute, text))
    return;
  const char* p = text;
  int w = 0, h = 0;
  bool usable = TakeInt(&p, 1, kRV1126SourceSideMax, &w) && TakeChar(&p, 'x') &&
                TakeInt(&p, 1, kRV1126SourceSideMax, &h) && TakeChar(&p, '@');
  float f = 0;
  if (usable) {
    char* end = nullptr;
    f = strtof(p, &end);
    // Written so that a value that is not a number fails too.
    usable = end != p && f > 0.0f && f <= kRV1126SourceFpsMax;
  }
  if (usable) {
    width = w;
    height = h;
    fps = f;
  } else {
    LOG(LS_WARNING) << "RV1126_Get_Src_Resolution_FPS: unusable bridge text, fallback kept";
  }
  LOG(LS_INFO) << "RV1126_Get_Src_Resolution_FPS " << width << "x" << height << "@" << fps;
}

void Get_Src_Sampling_Rate(int* rate) {
  char text[kAttributeBytes + 1];
  if (!rate || !ReadAttribute(kRV1126BridgeAudioAttribute, text))
    return;
  const char* p = text;
  int r = 0;
  if (TakeInt(&p, 1, kRV1126SamplingRateMax, &r))
    *rate = r;
  else
    LOG(LS_WARNING) << "Get_Src_Sampling_Rate: unusable bridge text, fallback kept";
  LOG(LS_INFO) << "Get_Src_Sampling_Rate " << *rate;
}

bool check_if_video_mode() {
  const int fd = open(PMRootPath(kRV1126SideSwitch).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char value = 0;
  ssize_t n;
  do {
    n = read(fd, &value, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    LOG(LS_ERROR) << "bool check_if_video_mode()"
                  << ": "
                  << "failed to read value from the side switch.\r\n";
  }
  close(fd);
  return n == 1 && value == '0';
}
