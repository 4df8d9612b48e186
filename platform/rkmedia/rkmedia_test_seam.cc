#include "platform/rkmedia/rkmedia_test_seam.h"

#include <fstream>
#include <utility>

#include "platform/rkmedia/adts.h"
#include "platform/rkmedia/annexb.h"
#include "platform/rkmedia/audio_input.h"
#include "platform/rkmedia/call_hooks.h"
#include "platform/rkmedia/call_log.h"
#include "platform/rkmedia/media_buffer.h"
#include "platform/rkmedia/standin_environment.h"
#include "platform/rkmedia/standin_settings.h"
#include "platform/rkmedia/video_pipeline.h"

using rkmedia_standin::AudioInput;
using rkmedia_standin::SourceSettings;
using rkmedia_standin::UpdateSettings;
using rkmedia_standin::VideoPipeline;

namespace rkmedia_test {

namespace {

// A recorded stream the stand-in is willing to hold in memory (as the replay source's limit).
const std::streamoff kLargestFixture = 256 << 20;

// In one piece: read byte by byte, a recorded 1080p stream cost the sanitizer builds most of a
// second. A folder opens too, and may tell any size.
bool ReadFile(const std::string& path, std::vector<uint8_t>* bytes) {
  // Opening at the end makes tellg report the file's size without a second system call.
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  // A file that failed to open reads as size -1, which the bound below rejects.
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  if (size < 0 || size > kLargestFixture)
    return false;
  bytes->resize(static_cast<size_t>(size));
  file.seekg(0);
  // An empty file succeeds without reading, since there are no bytes to fill.
  return size == 0 || static_cast<bool>(file.read(reinterpret_cast<char*>(bytes->data()), size));
}

}  // namespace

void Reset() {
  // Read first, so that what a test sets wins over it.
  rkmedia_standin::ApplyEnvironmentOnce();
  // Channels are torn down before the failures are cleared.
  VideoPipeline::Get().Reset();
  AudioInput::Get().Reset();
  rkmedia_standin::ClearFailures();
  rkmedia_standin::ClearLoggedCalls();
  rkmedia_standin::ResetAckCount();
  rkmedia_standin::ResetMediaBufferDumps();
  // Defaults are put back last, so they replace whatever the environment supplied earlier.
  UpdateSettings([](SourceSettings& s) { s = rkmedia_standin::DefaultSettings(); });
}

bool HaveEncodeBackend() {
  return rkmedia_standin::EncodeBuilt();
}

bool SetBackend(Backend backend) {
  rkmedia_standin::ApplyEnvironmentOnce();
  // Checked before anything changes, so an unbuilt back end leaves the current one in force.
  if (backend == Backend::kEncode && !HaveEncodeBackend())
    return false;
  UpdateSettings([backend](SourceSettings& s) { s.backend = backend; });
  return true;
}

Backend GetBackend() {
  return rkmedia_standin::CurrentSettings().backend;
}

void SetSource(int width, int height, double fps) {
  rkmedia_standin::ApplyEnvironmentOnce();
  // Values are stored as given; nothing checks them here, and they take effect at the next
  // pipeline build.
  UpdateSettings([=](SourceSettings& s) {
    s.width = width;
    s.height = height;
    s.fps = fps;
  });
}

void SetUnitDigests(bool on) {
  rkmedia_standin::ApplyEnvironmentOnce();
  UpdateSettings([on](SourceSettings& s) { s.unitDigests = on; });
}

void SetVideoDelivery(Delivery delivery) {
  // Not a setting: it goes to the running pipeline at once and is not touched by UpdateSettings.
  VideoPipeline::Get().SetDelivery(delivery);
}

void StepFrames(int count) {
  VideoPipeline::Get().Step(count);
}

bool WaitEmitted(size_t count, int timeoutMs) {
  return VideoPipeline::Get().WaitEmitted(count, timeoutMs);
}

bool WaitHeldForAck(int timeoutMs) {
  return VideoPipeline::Get().WaitHeldForAck(timeoutMs);
}

bool WaitFlowControlled(int timeoutMs) {
  return VideoPipeline::Get().WaitFlowControlled(timeoutMs);
}

bool WaitOutputStopping(int timeoutMs) {
  return VideoPipeline::Get().WaitOutputStopping(timeoutMs);
}

std::vector<EmittedUnit> EmittedUnits() {
  return VideoPipeline::Get().Emitted();
}

void ClearEmitted() {
  VideoPipeline::Get().ClearEmitted();
}

int64_t VideoThreadCpuNs() {
  return VideoPipeline::Get().ThreadCpuNs();
}

void SetX265ThreadPool(bool on) {
  rkmedia_standin::ApplyEnvironmentOnce();
  UpdateSettings([on](SourceSettings& s) { s.x265ThreadPool = on; });
}

bool AddReplayFixture(int width, int height, const std::string& path) {
  rkmedia_standin::ApplyEnvironmentOnce();
  std::vector<uint8_t> stream;
  // The file is read only to check that it splits into units; the settings keep just the path.
  if (!ReadFile(path, &stream) ||
      rkmedia_standin::SplitAccessUnits(stream.data(), stream.size()).empty())
    return false;
  // Keyed by size, so a second file of the same width and height replaces the first.
  UpdateSettings([&](SourceSettings& s) { s.replayFiles[std::make_pair(width, height)] = path; });
  return true;
}

void SetAudioFormat(AudioFormat format) {
  rkmedia_standin::ApplyEnvironmentOnce();
  UpdateSettings([format](SourceSettings& s) { s.audioFormat = format; });
}

bool SetAacReplayFixture(const std::string& path) {
  rkmedia_standin::ApplyEnvironmentOnce();
  std::vector<uint8_t> stream;
  // As with the video fixture, only the path is stored once the file proves to hold ADTS frames.
  if (!ReadFile(path, &stream) ||
      rkmedia_standin::SplitAdtsFrames(stream.data(), stream.size()).empty())
    return false;
  UpdateSettings([&](SourceSettings& s) { s.aacReplayFile = path; });
  return true;
}

void SetAudioDelivery(Delivery delivery) {
  AudioInput::Get().SetDelivery(delivery);
}

void StepAudioBuffers(int count) {
  AudioInput::Get().Step(count);
}

bool WaitAudioFetchBlocked(int timeoutMs) {
  return AudioInput::Get().WaitFetchBlocked(timeoutMs);
}

bool WaitAudioFetchBlockedAfter(uint64_t buffers, int timeoutMs) {
  // The buffer count is given as WaitFetchBlocked's second argument, after the time-out.
  return AudioInput::Get().WaitFetchBlocked(timeoutMs, buffers);
}

int16_t ToneSample(uint64_t n, uint32_t rate) {
  return rkmedia_standin::ToneSampleAt(n, rate);
}

void FailCall(const std::string& call, int result, int times, int skip) {
  // The argument order changes here: SetFailure takes the result before the counts, as FailCall
  // does.
  rkmedia_standin::SetFailure(call, result, times, skip);
}

void FailCallWhen(const std::string& call,
                  std::function<bool(const CallRecord&)> when,
                  int result,
                  int times) {
  rkmedia_standin::SetConditionalFailure(call, std::move(when), result, times);
}

void ClearFailures() {
  rkmedia_standin::ClearFailures();
}

size_t OutstandingMediaBuffers() {
  return rkmedia_standin::OutstandingMediaBuffers();
}

BufferDumps MediaBufferDumps() {
  return rkmedia_standin::MediaBufferDumps();
}

std::vector<CallRecord> CallLog() {
  return rkmedia_standin::LoggedCalls();
}

void ClearCallLog() {
  rkmedia_standin::ClearLoggedCalls();
}

uint64_t ReceivedAckCount() {
  return rkmedia_standin::AckCount();
}

ChannelState Channels() {
  // A snapshot of the video channels taken now; it can change as soon as it is returned.
  return VideoPipeline::Get().Channels();
}

}  // namespace rkmedia_test
