// The HDMI bridge's two attributes and the side switch as device files under a temporary root,
// read by the real readers: each reader either takes values that all lie in range or leaves every
// one of the caller's fallbacks as it was, and the switch means video mode exactly when its first
// byte is '0'.
//
// Input: byte 0 says what each of the three paths is, two bits each (video attribute bits 0-1,
// audio attribute bits 2-3, switch bits 4-5): 0 nothing, 1 a folder (it opens and reading it
// fails), 2 or 3 a file. Bytes 1 and 2 are the lengths of the video and the audio text (cut to
// what is left); the texts follow in that order, and the rest is the switch's content.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/logging.h"
#include "fuzz/FuzzSupport.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"

namespace {

// The caller's fallbacks: values no accepted bridge text can give.
const int kFallbackWidth = -7;
const int kFallbackHeight = -8;
const float kFallbackFps = -9.5f;
const int kFallbackRate = -10;

enum Kind { kNothing = 0, kFolder = 1, kFile = 2 };

std::string g_root;

std::string Under(const char* path) {
  return g_root + path;
}

// Makes every folder above the device path |path| in the root.
bool MakeParents(const char* path) {
  const std::string full = Under(path);
  for (size_t slash = full.find('/', g_root.size() + 1); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    if (mkdir(full.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
      return false;
  }
  return true;
}

void RemoveEntry(const char* path) {
  const std::string full = Under(path);
  unlink(full.c_str());
  rmdir(full.c_str());
}

// Removes the three entries and the folders above them.
void RemoveRoot() {
  const char* paths[] = {kRV1126BridgeVideoAttribute, kRV1126BridgeAudioAttribute,
                         kRV1126SideSwitch};
  for (const char* path : paths) {
    RemoveEntry(path);
    std::string full = Under(path);
    for (size_t slash = full.rfind('/'); slash != std::string::npos && slash > g_root.size();
         slash = full.rfind('/', slash - 1)) {
      full.resize(slash);
      rmdir(full.c_str());  // fails, harmlessly, while another path still uses the folder
    }
  }
  rmdir(g_root.c_str());
}

// Once per process: quiet logs, a temporary root named by PM_ROOT with the folders of the three
// paths.
bool SetUp() {
  g_root = pmfuzz::QuietDeviceRoot("pm_bridge");
  if (g_root.empty())
    return false;
  atexit(RemoveRoot);
  return MakeParents(kRV1126BridgeVideoAttribute) && MakeParents(kRV1126BridgeAudioAttribute) &&
         MakeParents(kRV1126SideSwitch);
}

// Puts |kind| at the device path |path|, a file holding |size| bytes of |text|. False when the
// system would not.
bool Put(const char* path, Kind kind, const uint8_t* text, size_t size) {
  RemoveEntry(path);
  const std::string full = Under(path);
  if (kind == kNothing)
    return true;
  if (kind == kFolder)
    return mkdir(full.c_str(), 0755) == 0;
  const int fd = open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  size_t off = 0;
  while (off < size) {
    const ssize_t n = write(fd, text + off, size - off);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  close(fd);
  return off == size;
}

Kind KindOf(uint8_t bits) {
  return bits == 0 ? kNothing : bits == 1 ? kFolder : kFile;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = SetUp();
  if (!ready || size < 3 || size > 4096)
    return 0;
  const Kind video_kind = KindOf(data[0] & 3);
  const Kind audio_kind = KindOf((data[0] >> 2) & 3);
  const Kind switch_kind = KindOf((data[0] >> 4) & 3);
  const uint8_t* p = data + 3;
  size_t left = size - 3;
  const size_t video_size = data[1] < left ? data[1] : left;
  const uint8_t* video = p;
  p += video_size;
  left -= video_size;
  const size_t audio_size = data[2] < left ? data[2] : left;
  const uint8_t* audio = p;
  p += audio_size;
  left -= audio_size;
  const uint8_t* side = p;
  const size_t side_size = left;

  if (!Put(kRV1126BridgeVideoAttribute, video_kind, video, video_size) ||
      !Put(kRV1126BridgeAudioAttribute, audio_kind, audio, audio_size) ||
      !Put(kRV1126SideSwitch, switch_kind, side, side_size))
    return 0;

  int width = kFallbackWidth, height = kFallbackHeight;
  float fps = kFallbackFps;
  RV1126_Get_Src_Resolution_FPS(width, height, fps);
  const bool video_kept =
      width == kFallbackWidth && height == kFallbackHeight && fps == kFallbackFps;
  const bool video_taken = width >= 1 && width <= kRV1126SourceSideMax && height >= 1 &&
                           height <= kRV1126SourceSideMax && fps > 0.0f &&
                           fps <= kRV1126SourceFpsMax;
  pmfuzz::Check(video_kept || video_taken);
  // Nothing to read leaves the fallbacks.
  pmfuzz::Check(video_kind == kFile || video_kept);

  int rate = kFallbackRate;
  Get_Src_Sampling_Rate(&rate);
  const bool rate_kept = rate == kFallbackRate;
  pmfuzz::Check(rate_kept || (rate >= 1 && rate <= kRV1126SamplingRateMax));
  pmfuzz::Check(audio_kind == kFile || rate_kept);

  const bool video_mode = check_if_video_mode();
  pmfuzz::Check(video_mode == (switch_kind == kFile && side_size > 0 && side[0] == '0'));
  return 0;
}
