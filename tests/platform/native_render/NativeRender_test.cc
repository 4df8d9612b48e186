// The native render stand-ins: what they record and write, how they refuse, their clocks, and
// their registration by facility.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "base/sigslot.h"
#include "common/FacilityManager.h"
#include "gtest/gtest.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"
#include "platform/native_render/native_render_factories.h"

namespace native_render_test {

using native_render::NativeAudioOutput;
using native_render::NativeFrameRender;
using native_render::RenderCall;

// Falls back to /tmp when TMPDIR is unset or empty, and adds the process id so that parallel test
// processes do not share files, for example "/tmp/nfr.h264_42".
std::string TempPath(const std::string& stem) {
  const char* tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "_" + std::to_string(getpid());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The descriptor points into |bytes| without copying, so the string must outlive every use of it;
// the size is stored through a cast to float.
ImageData Descriptor(std::string& bytes, uint32_t kind, int64_t ts) {
  ImageData d;
  d.data = reinterpret_cast<unsigned char*>(&bytes[0]);
  d.size = static_cast<float>(bytes.size());
  d.kind = kind;
  d.timestamp = ts;
  return d;
}

TEST(NativeRenderFactoriesTest, FrameRenderByCategoryAndAudioOutputByName) {
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  (void)&native_render::NativeFrameRenderFactory::g_Factory;
  (void)&native_render::NativeAudioOutputFactory::g_Factory;
  std::unique_ptr<VideoFrameRender> frame(
      static_cast<VideoFrameRender*>(fm->CreateFacility(kVideoFrameRenderCategory)));
  ASSERT_NE(nullptr, frame);
  EXPECT_NE(nullptr, dynamic_cast<NativeFrameRender*>(frame.get()));
  std::unique_ptr<AudioRender> audio(
      static_cast<AudioRender*>(fm->CreateFacility("Audio_Render_Rv1126")));
  ASSERT_NE(nullptr, audio);
  EXPECT_NE(nullptr, dynamic_cast<NativeAudioOutput*>(audio.get()));
  // The audio factory answers only the name it serves and gives null for any other.
  EXPECT_EQ(nullptr, native_render::NativeAudioOutputFactory::g_Factory.CreateFacility("Other"));
}

TEST(NativeFrameRenderTest, WritesAccessUnitsAndSlicesInOrderAndRecordsEachCall) {
  const std::string annexB = TempPath("nfr.h264"), ts = TempPath("nfr.ts");
  NativeFrameRender render;
  ASSERT_TRUE(render.SetOutputFiles(annexB, ts));
  std::string au1("\x00\x00\x00\x01\x65\x88", 6), au2("\x00\x00\x01\x41\x9a", 5);
  std::string slice(11280, '\x11');
  slice[0] = 0x47;
  std::string audio("\xff\xf1\x50", 3);
  // A timestamp above 32 bits here and a negative one below check that the recorded timestamp
  // keeps its full 64-bit signed value.
  ImageData d1 = Descriptor(au1, VS_IMAGE_KIND_VIDEO_PACKET, 0x100000000LL);
  ImageData d2 = Descriptor(audio, VS_IMAGE_KIND_AUDIO_PACKET, 7);
  ImageData d3 = Descriptor(au2, VS_IMAGE_KIND_VIDEO_PACKET, -5);
  ImageData d4 = Descriptor(slice, VS_IMAGE_KIND_VIDEO_PACKET, 0);
  for (ImageData* d : {&d1, &d2, &d3, &d4})
    EXPECT_TRUE(render.RenderFrame(d));
  // A forced false result still records the call and still writes its bytes, which is why there
  // are 5 calls and the file ends with a second copy of au1.
  render.SetRenderResult(false);
  EXPECT_FALSE(render.RenderFrame(&d1));

  const std::vector<RenderCall> calls = render.Calls();
  ASSERT_EQ(5u, calls.size());
  EXPECT_EQ(0x100000000LL, calls[0].timestamp);
  EXPECT_EQ(6u, calls[0].size);
  EXPECT_EQ(1u, calls[1].kind);
  EXPECT_EQ(-5, calls[2].timestamp);
  EXPECT_TRUE(calls[3].slice);
  EXPECT_EQ(11280u, calls[3].size);
  // Each call carries a monotonic stamp, and the stamps never go backwards across calls.
  for (size_t i = 1; i < calls.size(); ++i)
    EXPECT_LE(calls[i - 1].monotonicUs, calls[i].monotonicUs);
  EXPECT_EQ(au1 + au2 + au1, ReadFile(annexB));
  EXPECT_EQ(slice, ReadFile(ts));
  unlink(annexB.c_str());
  unlink(ts.c_str());
}

// A program that runs for hours keeps no record: each call goes to its sink, with the digest of
// the bytes handed over when asked for, and a second render continues the first one's file.
TEST(NativeFrameRenderTest, DigestsEachCallIntoItsSinkAndContinuesAFileWhenAppending) {
  const std::string annexB = TempPath("nfr_sink.h264");
  std::string au1("\x00\x00\x00\x01\x65\x88", 6), au2("\x00\x00\x01\x41\x9a", 5);
  // MD5 of the two units, as `md5sum` gives them.
  const char kMd5Au1[] = "3ca3a92b7b746823bb1a677a338c2749";
  const char kMd5Au2[] = "0fdbf26ac2d60c886b87d9a0be37e5b3";
  ImageData d1 = Descriptor(au1, VS_IMAGE_KIND_VIDEO_PACKET, 1);
  ImageData d2 = Descriptor(au2, VS_IMAGE_KIND_VIDEO_PACKET, 2);
  std::vector<RenderCall> sunk;
  {
    NativeFrameRender plain;
    // Without SetDigests the md5 field stays empty.
    ASSERT_TRUE(plain.SetOutputFiles(annexB, ""));
    EXPECT_TRUE(plain.RenderFrame(&d1));
    ASSERT_EQ(1u, plain.Calls().size());
    EXPECT_EQ("", plain.Calls()[0].md5) << "no digest unless asked for";
  }
  {
    NativeFrameRender render;
    // The third argument appends to the existing file; with a sink set, calls go only to the sink,
    // so Calls stays empty and WaitCalls with a zero wait returns false at once.
    ASSERT_TRUE(render.SetOutputFiles(annexB, "", true));
    render.SetDigests(true);
    render.SetCallSink([&sunk](const RenderCall& call) { sunk.push_back(call); });
    EXPECT_TRUE(render.RenderFrame(&d2));
    EXPECT_TRUE(render.RenderFrame(&d1));
    EXPECT_TRUE(render.Calls().empty());
    EXPECT_FALSE(render.WaitCalls(1, 0));
  }
  ASSERT_EQ(2u, sunk.size());
  EXPECT_EQ(kMd5Au2, sunk[0].md5);
  EXPECT_EQ(5u, sunk[0].size);
  EXPECT_EQ(2, sunk[0].timestamp);
  EXPECT_EQ(kMd5Au1, sunk[1].md5);
  EXPECT_LE(sunk[0].monotonicUs, sunk[1].monotonicUs);
  // The file holds au1 from the first render and then au2 and au1 appended by the second, in the
  // order they were rendered.
  EXPECT_EQ(au1 + au2 + au1, ReadFile(annexB));
  // Without appending, the file starts again.
  {
    NativeFrameRender render;
    ASSERT_TRUE(render.SetOutputFiles(annexB, ""));
    EXPECT_TRUE(render.RenderFrame(&d2));
  }
  EXPECT_EQ(au2, ReadFile(annexB));
  unlink(annexB.c_str());
}

TEST(NativeFrameRenderTest, TakesVideoDataFramesWhenToldAndReportsRepairAndDisplayChanges) {
  const std::string annexB = TempPath("nfr_vd.h264");
  NativeFrameRender render;
  ASSERT_TRUE(render.SetOutputFiles(annexB, ""));
  // With kVideoData, RenderFrame reads its argument as a VideoData and takes the call's timestamp
  // from wideTimestamp.
  render.SetRecordType(NativeFrameRender::kVideoData);
  VideoData* frame = new VideoData();
  frame->AddRef();
  memcpy(frame->AllocBuffer(5), "\x00\x00\x01\x65\x01", 5);
  frame->wideTimestamp = 1234;
  EXPECT_TRUE(render.RenderFrame(frame));
  frame->Release();
  ASSERT_EQ(1u, render.Calls().size());
  EXPECT_EQ(1234, render.Calls()[0].timestamp);
  EXPECT_EQ(std::string("\x00\x00\x01\x65\x01", 5), ReadFile(annexB));
  unlink(annexB.c_str());

  EXPECT_TRUE(render.Repair());
  render.SetRepairResult(false);
  EXPECT_FALSE(render.Repair());
  // Repair returns whatever result was set, and repairs counts every call, the failing one
  // included.
  EXPECT_EQ(2, render.repairs());

  struct Listener : sigslot::has_slots<> {
    float width = 0, height = 0;
    void On(PMDictionary* map) {
      PMDictionary* rect = (*map)["NewRect"].GetDic();
      width = (*rect)["Width"];
      height = (*rect)["Height"];
    }
  } listener;
  render.SignalDisplayReconfig.connect(&listener, &Listener::On);
  // The slot has run by the time EmitDisplayReconfig returns, since the listener's values are
  // checked straight afterwards; it reads Width and Height out of the NewRect dictionary.
  render.EmitDisplayReconfig(1280, 720);
  EXPECT_EQ(1280.0f, listener.width);
  EXPECT_EQ(720.0f, listener.height);
}

// The packet is returned with one reference taken, which the caller must Release; the timestamp is
// stored as an unsigned 64-bit value.
VS_PipelineData* Packet(const std::string& bytes, int64_t ts) {
  VS_PipelineData* p = new VS_PipelineData();
  p->AddRef();
  memcpy(p->AllocBuffer(static_cast<int>(bytes.size())), bytes.data(), bytes.size());
  p->wideTimestamp = static_cast<uint64_t>(ts);
  return p;
}

TEST(NativeAudioOutputTest, PushModeQueueIsBoundedAndItsClocksCountPeriods) {
  const std::string pcm = TempPath("nao.pcm");
  NativeAudioOutput out(true);
  ASSERT_TRUE(out.SetOutputFile(pcm));
  // In push mode, packets are refused before Start and whenever two are already queued.
  out.SetQueueCapacity(2);
  ASSERT_TRUE(out.Init(48000, 1024));
  VS_PipelineData* a = Packet("AAAA", 1);
  VS_PipelineData* b = Packet("BB", 2);
  VS_PipelineData* c = Packet("C", 3);
  EXPECT_FALSE(out.WritePacket(a));  // not started
  out.Start();
  EXPECT_TRUE(out.WritePacket(a));
  EXPECT_TRUE(out.WritePacket(b));
  EXPECT_FALSE(out.WritePacket(c));  // full
  // 1024 frames at 48 kHz: 21.33 ms a period.
  EXPECT_EQ(21u, out.GetFrameDuration());
  // 1024 frames at 48000 Hz is 21.33 ms, shown as 21; two queued periods give 42, and each Tick
  // plays one packet, so latency drops to 21.
  EXPECT_EQ(42u, out.GetLatency());
  EXPECT_EQ(42u, out.GetWrittenTime());
  EXPECT_EQ(0u, out.GetPlayedTime());
  out.Tick();
  EXPECT_EQ(21u, out.GetLatency());
  EXPECT_TRUE(out.WritePacket(c));
  out.Tick();
  out.Tick();
  out.Tick();                           // an empty queue plays nothing
  // Played time comes from the whole number of frames played (3 × 1024 at 48 kHz = 64.0 ms), not
  // from adding up the rounded periods (63), and the empty fourth Tick adds nothing.
  EXPECT_EQ(64u, out.GetPlayedTime());  // 3 periods: 64.0 ms
  EXPECT_EQ(0u, out.GetLatency());
  EXPECT_EQ((std::vector<int64_t>{1, 2, 3}), out.WrittenTimestamps());
  for (VS_PipelineData* p : {a, b, c})
    p->Release();
  out.Stop();
  EXPECT_EQ("AAAABBC", ReadFile(pcm));
  unlink(pcm.c_str());
}

TEST(NativeAudioOutputTest, ReportsEachPlayedPacketAndContinuesAFileWhenAppending) {
  const std::string pcm = TempPath("nao_sink.pcm");
  {
    NativeAudioOutput first(true);
    ASSERT_TRUE(first.SetOutputFile(pcm));
    ASSERT_TRUE(first.Init(48000, 1024));
    first.Start();
    VS_PipelineData* a = Packet("AAAA", 1);
    EXPECT_TRUE(first.WritePacket(a));
    a->Release();
    first.Tick();
    first.Stop();
  }
  std::vector<size_t> played;
  NativeAudioOutput out(true);
  ASSERT_TRUE(out.SetOutputFile(pcm, true));
  // The sink gets the byte count of each played packet (2, then 3) and is not called for a Tick on
  // an empty queue; appending keeps the first output's "AAAA" at the start of the file.
  out.SetPlaySink([&played](size_t bytes) { played.push_back(bytes); });
  ASSERT_TRUE(out.Init(48000, 1024));
  out.Start();
  VS_PipelineData* b = Packet("BB", 2);
  VS_PipelineData* c = Packet("CCC", 3);
  EXPECT_TRUE(out.WritePacket(b));
  EXPECT_TRUE(out.WritePacket(c));
  out.Tick();
  out.Tick();
  out.Tick();  // an empty queue plays nothing, and nothing is reported
  b->Release();
  c->Release();
  out.Stop();
  EXPECT_EQ((std::vector<size_t>{2, 3}), played);
  EXPECT_EQ("AAAABBCCC", ReadFile(pcm));
  unlink(pcm.c_str());
}

TEST(NativeAudioOutputTest, FailuresCanBeInjected) {
  NativeAudioOutput out(true);
  out.SetInitResult(false);
  EXPECT_FALSE(out.Init(48000, 1024));
  out.SetInitResult(true);
  VSAudioConfig config;
  config.sampleRate = 44100;
  config.reserved = 1;
  // Init with a config is recorded in LastConfig, and inits counts both Init calls, the one that
  // failed included.
  EXPECT_TRUE(out.Init(config));
  EXPECT_EQ(44100u, out.LastConfig().sampleRate);
  out.SetDeinitResult(false);
  EXPECT_FALSE(out.Deinit());
  EXPECT_EQ(2, out.inits());
}

TEST(NativeAudioOutputTest, PullModeAsksOnItsOwnClockAndPlaysWhatItWasGiven) {
  const std::string pcm = TempPath("nao_pull.pcm");
  NativeAudioOutput out;
  ASSERT_TRUE(out.SetOutputFile(pcm));
  // The default constructor gives pull mode: after Start the output's own clock raises
  // SignalDataRequest with kind 1 and a record for the source to fill.
  ASSERT_TRUE(out.Init(48000, 1024, true));
  struct Source : sigslot::has_slots<> {
    // The counter is atomic because requests may arrive on a thread other than the test's.
    std::atomic<int> n{0};
    void Fill(int kind, void* request) {
      EXPECT_EQ(1, kind);
      VS_PipelineData* record = static_cast<VS_PipelineData*>(request);
      const char c = static_cast<char>('a' + n++ % 26);
      memset(record->AllocBuffer(3), c, 3);
    }
  } source;
  out.SignalDataRequest.connect(&source, &Source::Fill);
  out.Start();
  ASSERT_TRUE(out.WaitPlayed(3, 10000));
  out.Stop();
  const std::string played = ReadFile(pcm);
  ASSERT_GE(played.size(), 9u);
  EXPECT_EQ("aaabbbccc", played.substr(0, 9));
  // The clock may ask again before Stop takes effect, so only the first nine bytes are fixed, and
  // the total size must equal three bytes for each request made.
  EXPECT_EQ(static_cast<size_t>(source.n.load()) * 3, played.size());
  unlink(pcm.c_str());
}

}  // namespace native_render_test
