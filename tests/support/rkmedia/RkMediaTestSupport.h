// Drives the media SDK stand-in's video road the way the capture code does, and records what its
// output callback receives.
#ifndef TESTS_SUPPORT_RKMEDIA_RKMEDIATESTSUPPORT_H_
#define TESTS_SUPPORT_RKMEDIA_RKMEDIATESTSUPPORT_H_

#include <time.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/x264_settings.h"

namespace rktest {

int64_t MonotonicUs();

// What the output callback received. Guarded by |mu|: the callback runs on the SDK's thread.
struct Recorder {
  std::mutex mu;
  std::vector<std::string> units;
  // Keep the buffers (in |kept|) instead of releasing them at once.
  bool keep = false;
  std::vector<RkMediaBuffer*> kept;
  // Acknowledge each frame from inside the callback.
  bool ack = false;
};

Recorder& TheRecorder();

void ResetRecorder();

std::vector<std::string> RecordedUnits();

// The output callback: copies each unit and releases (or keeps) its buffer.
void RecordUnit(RkMediaBuffer* buffer);

const RkChannel kVi = {RK_MODULE_VI, 0, 0};
const RkChannel kRga = {RK_MODULE_RGA, 0, 0};
const RkChannel kVenc = {RK_MODULE_VENC, 0, 0};

RkVencAttr VencAttr(const rkmedia_standin::H264Settings& s);

// Builds video input (|sourceWidth| x |sourceHeight|) -> scaler -> encoder (|s|) with |callback|
// as the output callback, in the capture code's order. Returns the first non-zero result, or 0.
int BuildPipeline(const rkmedia_standin::H264Settings& s,
                  int sourceWidth,
                  int sourceHeight,
                  RkOutCallback callback = RecordUnit);

// Tears the road down in the capture code's order; the first non-zero result, or 0.
int TearDownPipeline();

// Tears down every channel a half-done build may have left, whatever each call answers.
void TearDownWhatIsThere();

std::string Joined(const std::vector<std::string>& units);

}  // namespace rktest

#endif  // TESTS_SUPPORT_RKMEDIA_RKMEDIATESTSUPPORT_H_
