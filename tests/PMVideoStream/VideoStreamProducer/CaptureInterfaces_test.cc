// The capture interfaces: the defaults of their optional operations, the records' fields in their
// order with their initial values, and the signals.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSFrameBuffer.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "tests/support/media/QuietAudioSource.h"
#include "tests/support/videostream/BareFrameReader.h"

namespace capture_interfaces_test {

// Readers and a buffer that override nothing optional.
using vstest::BareFrameReader;

// Derives from VSFrameBuffer and overrides nothing, so each buffer call in these tests reaches the
// base class's default.
class BareFrameBuffer : public VSFrameBuffer {};

using BareAudioReader = QuietAudioSource;

// Each case is a named predicate run by the loop at the end, and a failure is reported with its
// name, so one failing default does not hide the others.
TEST(CaptureInterfacesTest, OptionalOperationsHaveTheirDefaults) {
  BareFrameReader reader;
  BareFrameBuffer buffer;
  BareAudioReader audio;
  // One rectangle fills every rectangle argument; the defaults are expected to give the same
  // result whatever it holds.
  const PMSRect rect{0, 0, 1920, 1080};
  unsigned char pixels[16] = {0};
  // Its address is a sentinel: an output pointer that still points here after a call shows the
  // default never wrote it.
  unsigned char marker = 0;

  struct Case {
    const char* what;
    std::function<bool()> holds;
  };
  const std::vector<Case> cases = {
      {"GetFrameBufferList is null", [&] { return reader.GetFrameBufferList() == nullptr; }},
      {"SetupBuffers is null", [&] { return reader.SetupBuffers(2, rect) == nullptr; }},
      {"CaptureFrameToPixelBuffer is false",
       [&] { return !reader.CaptureFrameToPixelBuffer(pixels, rect, rect, rect); }},
      {"scaling CaptureFrameToFrameBuffer is false",
       [&] { return !reader.CaptureFrameToFrameBuffer(&buffer, rect, rect, rect); }},
      {"CaptureFrameToFrameBuffer is false",
       [&] { return !reader.CaptureFrameToFrameBuffer(&buffer); }},
      {"the Reconfigure calls do nothing",
       [&] {
         // This case returns true unconditionally, so it fails only if a call crashes or throws.
         // The zero- and one-argument Reconfigure overloads are callable on BareFrameReader only
         // because of its using-declaration beside its override.
         reader.OnReconfigure(0, 100);
         reader.Reconfigure();
         reader.Reconfigure(101);
         return true;
       }},
      {"GetData is null", [&] { return buffer.GetData() == nullptr; }},
      {"GetData(out) is 0 and leaves out alone",
       [&] {
         unsigned char* out = &marker;
         return buffer.GetData(&out) == 0 && out == &marker;
       }},
      {"CopyData leaves its outputs alone",
       [&] {
         unsigned char* out = &marker;
         // Seven is a sentinel like marker; a default that wrote a length would change it.
         unsigned int length = 7;
         buffer.CopyData(&out, 0);
         buffer.CopyData(&out, &length, 0);
         // Freeing null must be harmless for the base default.
         buffer.FreeData(nullptr);
         return out == &marker && length == 7;
       }},
      {"GetPacketData is null", [&] { return buffer.GetPacketData() == nullptr; }},
      {"GetAudioConfig is the member",
       [&] { return audio.GetAudioConfig() == &audio.m_AudioConfig; }},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(c.holds()) << c.what;
}

// Default-constructed records must start zeroed. The offsetof comparisons check only the declared
// order of fields, not exact offsets, so padding between them may vary.
TEST(CaptureInterfacesTest, RecordsStartEmptyWithTheirFieldsInOrder) {
  const VideoPackage video;
  EXPECT_EQ(0u, video.length);
  EXPECT_EQ(nullptr, video.data);
  EXPECT_EQ(0, video.keyFrame);
  EXPECT_EQ(0u, video.timestamp);
  EXPECT_LT(offsetof(VideoPackage, channel), offsetof(VideoPackage, length));
  EXPECT_LT(offsetof(VideoPackage, length), offsetof(VideoPackage, data));
  EXPECT_LT(offsetof(VideoPackage, data), offsetof(VideoPackage, keyFrame));
  EXPECT_LT(offsetof(VideoPackage, keyFrame), offsetof(VideoPackage, timestamp));

  const AudioPackage audio;
  EXPECT_EQ(0u, audio.length);
  EXPECT_EQ(nullptr, audio.data);
  EXPECT_EQ(0u, audio.timestamp);
  EXPECT_LT(offsetof(AudioPackage, length), offsetof(AudioPackage, data));
  EXPECT_LT(offsetof(AudioPackage, data), offsetof(AudioPackage, timestamp));

  const VSFramePacketData packet;
  EXPECT_EQ(0u, packet.size);
  EXPECT_LT(offsetof(VSFramePacketData, size), offsetof(VSFramePacketData, data));
  EXPECT_LT(offsetof(VSFramePacketData, data), offsetof(VSFramePacketData, timestamp));

  // The eight words of VSAudioConfig, one 32-bit word each in this order.
  EXPECT_EQ(0u, offsetof(VSAudioConfig, codec));
  // These exact offsets, four bytes apart from zero, require eight consecutive 32-bit fields with
  // no padding between them.
  EXPECT_EQ(4u, offsetof(VSAudioConfig, sampleRate));
  EXPECT_EQ(8u, offsetof(VSAudioConfig, bitsPerSample));
  EXPECT_EQ(12u, offsetof(VSAudioConfig, channels));
  EXPECT_EQ(16u, offsetof(VSAudioConfig, bytesPerSample));
  EXPECT_EQ(20u, offsetof(VSAudioConfig, frameSize));
  EXPECT_EQ(24u, offsetof(VSAudioConfig, integerSamples));
  EXPECT_EQ(28u, offsetof(VSAudioConfig, reserved));

  // x, y, width, height.
  const PMSRect rect{1, 2, 3, 4};
  // Reading the rectangle as a float array gives y at index 1 and height at index 3, which holds
  // only if the four fields are consecutive floats in x, y, width, height order.
  const float* f = &rect.x;
  EXPECT_EQ(2.0f, f[1]);
  EXPECT_EQ(4.0f, f[3]);
}

// Records every emission of the readers' signals.
class SignalLog : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  void OnKindRecord(int kind, void* record) { events.push_back({kind, record}); }
  // Stores the state first and the source second, so both signal shapes fit the same (int, void*)
  // pair. The expected list below depends on this swap.
  void OnSourceState(void* source, int state) { events.push_back({state, source}); }
  std::vector<std::pair<int, void*>> events;
};

TEST(CaptureInterfacesTest, SignalsCarryTheirArguments) {
  BareFrameReader reader;
  BareAudioReader audio;
  SignalLog log;
  reader.SignalFrameReaderReconfig.connect(&log, &SignalLog::OnKindRecord);
  audio.SignalAudioDataReady.connect(&log, &SignalLog::OnKindRecord);
  audio.SignalAudioReaderStatus.connect(&log, &SignalLog::OnSourceState);
  audio.SignalAudioReconfig.connect(&log, &SignalLog::OnKindRecord);

  // Each emission runs the connected slot before returning, so the log is complete by the
  // comparison below, in emission order.
  reader.SignalFrameReaderReconfig(101, nullptr);
  audio.SignalAudioDataReady(1, &audio.m_AudioPackage);
  audio.SignalAudioReaderStatus(&audio, 1007);
  audio.SignalAudioReconfig(5, nullptr);

  const std::vector<std::pair<int, void*>> expected = {
      {101, nullptr}, {1, &audio.m_AudioPackage}, {1007, &audio}, {5, nullptr}};
  // Compares the kinds and pointers in order, so a slot connected to the wrong signal or an
  // argument passed through wrongly both show up here.
  EXPECT_EQ(expected, log.events);
}

}  // namespace capture_interfaces_test
