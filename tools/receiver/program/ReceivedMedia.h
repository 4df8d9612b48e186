// What the receiver program keeps of what it is shown. The joiner's platform desktop makes its
// frame render and audio output by the facility names below (the device's platform would make
// its own): the native render stand-ins, set up to write every access unit to
// <dir>/received.h264 (Annex B) and the sound to <dir>/received.pcm, both continued across the
// feature's starts; each rendered access unit is recorded as one line of <dir>/render.log,
// "<index> <md5> <monotonic us>" (the index from 0 over the program's life, the microseconds
// those of the render call), and counted for the per-second line.
#ifndef TOOLS_RECEIVER_PROGRAM_RECEIVEDMEDIA_H_
#define TOOLS_RECEIVER_PROGRAM_RECEIVEDMEDIA_H_

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "common/FacilityManager.h"
#include "platform/native_render/native_frame_render.h"

namespace receiverprogram {

extern const char kReceivedFrameRenderName[];  // "VideoFrameRender_ReceivedFiles"
extern const char kReceivedAudioRenderName[];  // "Audio_Render_ReceivedFiles"

// The per-second line: "rx: frames <total> last-second <n> fps <f> video <x.xx> Mbit/s
// audio-packets <n>", the rate and the bit rate over |seconds| (none when it is not positive).
std::string StatusLine(uint64_t frames,
                       uint64_t last_frames,
                       uint64_t last_bytes,
                       double seconds,
                       uint64_t audio_packets);

class ReceivedMedia {
 public:
  // |dir|: the folder of the three files.
  explicit ReceivedMedia(const std::string& dir);
  // Unregisters the factories and closes render.log; the renders they made must be gone.
  ~ReceivedMedia();

  // The owner's thread, before anything can render. Starts the three files empty and registers
  // the two factories; false, with the reason in |error|, when a file cannot be made.
  bool Open(std::string* error);

  // Any thread: the per-second line for what came since the last call |seconds| ago.
  std::string NextStatusLine(double seconds);

  // Any thread: the counts so far.
  uint64_t frames();
  uint64_t audio_packets();

 private:
  class FrameRenderFactory;
  class AudioRenderFactory;

  // The render's thread.
  void OnFrame(const native_render::RenderCall& call);
  void OnAudio(size_t bytes);

  const std::string dir_;
  std::mutex lock_;  // guards the counts and the log
  FILE* log_ = nullptr;
  uint64_t frames_ = 0;
  uint64_t last_frames_ = 0;  // since the last status line
  uint64_t last_bytes_ = 0;
  uint64_t audio_packets_ = 0;
  FacilityFactory* frame_factory_ = nullptr;  // owned; registered while Open succeeded
  FacilityFactory* audio_factory_ = nullptr;  // owned
};

}  // namespace receiverprogram

#endif  // TOOLS_RECEIVER_PROGRAM_RECEIVEDMEDIA_H_
