// Video mode on the main road (ConferenceMainRoad_test.cc's two namespaces, transmitter and
// receiver process): once the receiver's start made the transmitter host the desktop feature, the
// transmitter's conference service changes the stream mode from 1 to 2. Its producer then takes
// the conference service's transmit adapter as main transmitter, with pace control 2, and the
// adapter's writer (the transport-stream writer over libavformat, with the SDK stand-in's AAC
// audio) muxes what the stand-in encodes; the receiver, in consumer stream mode 1, hands the
// slices to its frame render, which writes them to its TS file. ffprobe reads that file as an
// MPEG transport stream with one H.264 and one AAC stream, every muxed picture decoded. Back in
// mode 1, the framed H.264 units reach the frame render again byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>

#include "PMDesktop/PMDesktopConfiguration.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/digest.h"
#include "base/event.h"
#include "base/json.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/LogLines.h"
#include "tests/support/TestMain.h"
#include "tests/support/conference/ConferenceHostTestSupport.h"
#include "tests/support/e2e/EndToEndHarness.h"
#include "tests/support/e2e/EndToEndTransmitter.h"
#include "tests/support/media/HostRoad.h"
#include "tests/support/receiver/MainRoadReceiver.h"
#include "tests/support/rerireza/FeatureTestSupport.h"
#include "tests/support/rv1126/BoardTransmitter.h"
#include "tests/support/tswriter/TsAVWriter.h"

namespace conference_main_road_video_mode_test {

using boardtest::LinesAfter;
using boardtest::Sizes;
using e2etest::kWaitMs;
using e2etest::Lines;
using e2etest::RunWhilePumping;

const char kServiceName[] = "PBC_ConferenceService";
const uint32_t kConferenceInfo = 0x80;
const char kModeCommand[] = "PM_PBC_CMD_Set_StreamMode";
const int kVideoFrames = 30;   // stepped in video mode
const int kFrames = 12;        // stepped back in mode 1
const int kAudioBuffers = 47;  // about a second of AAC at 48 kHz
// The feature option of a feature that configures its own streams: without it in the desktop's
// support options the change takes the receiver through its steps, so that its joiner restarts
// in stream mode 1.
const uint32_t kOptionSelfConfigured = 0x800;

// What the adapter's writers muxed, over all writers made while it lives; any thread.
struct Muxed {
  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  int writers = 0;
  bool videoHeader = false;
  bool audioHeader = false;
  size_t video = 0;    // video packets muxed
  size_t audio = 0;    // audio packets muxed
  size_t buffers = 0;  // muxed buffers that held bytes, of both kinds
  uint64_t bytes = 0;
};

// The transport-stream writer, counting what it hands the adapter.
class CountingWriter : public pmtest::TsAVWriter {
 public:
  explicit CountingWriter(Muxed* muxed) : muxed_(muxed) {}
  void SetVideoHeader(const uint8_t* data, uint32_t length) override {
    pmtest::TsAVWriter::SetVideoHeader(data, length);
    Note(&Muxed::videoHeader);
  }
  void SetAudioHeader(const uint8_t* data, uint32_t length) override {
    pmtest::TsAVWriter::SetAudioHeader(data, length);
    Note(&Muxed::audioHeader);
  }
  uint32_t MuxVideoPacket(PMAVPacket* packet, uint8_t** out) override {
    return Count(pmtest::TsAVWriter::MuxVideoPacket(packet, out), true);
  }
  uint32_t MuxAudioPacket(PMAVPacket* packet, uint8_t** out) override {
    return Count(pmtest::TsAVWriter::MuxAudioPacket(packet, out), false);
  }

 private:
  void Note(bool Muxed::*header) {
    std::lock_guard<std::mutex> lock(muxed_->mutex);
    muxed_->*header = true;
    muxed_->changed.notify_all();
  }
  uint32_t Count(uint32_t length, bool video) {
    std::lock_guard<std::mutex> lock(muxed_->mutex);
    ++(video ? muxed_->video : muxed_->audio);
    if (length > 0) {
      ++muxed_->buffers;
      muxed_->bytes += length;
    }
    muxed_->changed.notify_all();
    return length;
  }
  Muxed* muxed_;
};

// Serves "VS_Utility_AVWriter_ffmpeg" with counting writers while it lives.
class CountingWriters : public pmtest::TsAVWriterFactory {
 public:
  void* CreateFacility(const std::string& name) override {
    void* made = pmtest::TsAVWriterFactory::CreateFacility(name);
    if (!made)
      return nullptr;
    delete static_cast<AVWriter*>(made);
    {
      std::lock_guard<std::mutex> lock(muxed.mutex);
      ++muxed.writers;
    }
    return static_cast<AVWriter*>(new CountingWriter(&muxed));
  }
  // Blocks until the writer was given the stream header of |header|.
  bool WaitHeader(bool Muxed::*header) {
    std::unique_lock<std::mutex> lock(muxed.mutex);
    return muxed.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return muxed.*header; });
  }
  // Blocks until |video| video and |audio| audio packets were muxed in all; then the count of
  // buffers with bytes and of video packets.
  bool WaitMuxed(size_t video, size_t audio, size_t* buffers, size_t* videoMuxed) {
    std::unique_lock<std::mutex> lock(muxed.mutex);
    const bool ok = muxed.changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      return muxed.video >= video && muxed.audio >= audio;
    });
    *buffers = muxed.buffers;
    *videoMuxed = muxed.video;
    return ok;
  }
  Muxed muxed;
};

// The "ErrorCode" of the mode change's reply; any thread.
class ModeReply : public PMCommandHandler {
 public:
  void OnCommand(const std::string& name, PMDictionary* values, PMDictionary*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = "reply named " + name;
    if (name == std::string(kModeCommand) + "Return" && values) {
      PMDictionary::const_iterator it = values->find("ErrorCode");
      code_ = it == values->end() ? "no ErrorCode" : std::to_string(static_cast<int>(it->second));
    }
    done_.Set();
  }
  void Reset() { done_.Reset(); }
  std::string Wait() {
    if (!done_.Wait(kWaitMs))
      return "no reply";
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
  }

 private:
  std::mutex mutex_;  // guards code_
  std::string code_;
  talk_base::Event done_{false, false};
};

std::string SheetText(PMPropertySheet* sheet, const char* key) {
  PMObj value;
  if (!sheet->GetProperty(key, value))
    return "none";
  if (value.GetType() == OT_STR)
    return value.GetStr();
  return std::to_string(static_cast<int>(value));
}

// ffprobe's view of a transport-stream file: the codec of each stream with the frames it decoded
// (-1 when ffprobe failed, with the reason in |error|).
std::map<std::string, int> ProbeTransportStream(const std::string& path, std::string* error) {
  std::map<std::string, int> streams;
  std::string out;
  if (!pmtest::RunCommand("ffprobe -v error -f mpegts -count_frames -show_streams -of json " +
                              pmtest::ShellQuote(path),
                          &out, false)) {
    *error = "ffprobe failed: " + out;
    return streams;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string parseError;
  if (!reader->parse(out.data(), out.data() + out.size(), &root, &parseError) ||
      !root["streams"].isArray()) {
    *error = "no streams: " + out;
    return streams;
  }
  for (const Json::Value& stream : root["streams"]) {
    int frames = -1;
    talk_base::GetIntFromJsonObject(stream, "nb_read_frames", &frames);
    streams[stream["codec_name"].asString()] = frames;
  }
  return streams;
}

class ConferenceMainRoadVideoMode : public boardtest::BoardTest {
 protected:
  void SetUp() override {
    if (!pmtest::OnPath("ffprobe"))
      GTEST_SKIP() << "ffprobe is needed";
    boardtest::BoardTest::SetUp();
    if (HasFatalFailure() || IsSkipped())
      return;
    // The adapter starts recording only on AAC audio.
    rkmedia_test::SetAudioFormat(rkmedia_test::AudioFormat::kAdtsAac);
    options_ = PMDesktopConfiguration::g_DesktopConfig.GetUInt(kPMDesktopSupportOptions);
    conferencetest::PostConferenceSetting(kPMDesktopSupportOptions,
                                          PMObj(options_ & ~kOptionSelfConfigured));
  }
  void TearDown() override {
    if (options_)
      conferencetest::PostConferenceSetting(kPMDesktopSupportOptions, PMObj(options_));
    boardtest::BoardTest::TearDown();
  }
  bool BeforeReceiver() override { return control_.Make(bridge_.root().root()); }
  bool Tell(const std::string& line) { return control_.Tell(line); }
  // The transmitter's main thread: the change to |mode| through the service's local command.
  std::string SetMode(talk_base::Thread* main, PBCConferenceService* service, int mode) {
    PMDictionary args;
    args["FeatureID"] = PMObj(mainroad::kDesktopFeatureID);
    args["Mode"] = PMObj(mode);
    reply_.Reset();
    if (!service->Command(kModeCommand, args, &reply_))
      return "refused";
    std::string code;
    RunWhilePumping(main, [&] { code = reply_.Wait(); });
    return code;
  }

  mainroad::ReceiverControl control_;
  ModeReply reply_;
  uint32_t options_ = 0;  // the desktop's support options before the test
};

TEST_F(ConferenceMainRoadVideoMode, VideoModeCarriesATransportStreamAndModeOneFramedH264Again) {
  Lines& rx = receiver_.lines;
  Lines tx;
  CountingWriters writers;
  tx_->RunInside([&] {
    talk_base::Thread* main = talk_base::ThreadManager::WrapCurrentThread();
    ASSERT_NE(nullptr, main);
    testsupport::LogLines logged(mainroad::kWatched,
                                 [&tx](const std::string& line) { tx.Add(line); });
    e2etest::DiscoveredReceiver receiver;
    ASSERT_TRUE(e2etest::FindReceiver(main, mainroad::kTxName, kConferenceInfo, &receiver));
    std::unique_ptr<PMSystem>& system = receiver.system;
    receiver.record.LocalName.clear();

    PMPlaybackController* pbc = nullptr;
    RERireza_Error error = -1;
    RunWhilePumping(
        main, [&] { error = system->Translator->Connect(&receiver.record, kServiceName, &pbc); });
    ASSERT_EQ(0, error) << tx.All() << rx.All();
    PBCConferenceService* service = dynamic_cast<PBCConferenceService*>(pbc);
    ASSERT_NE(nullptr, service);
    std::shared_ptr<void> ending(nullptr, [&](void*) {
      if (!service)
        return;
      system->Translator->Disconnect(service);
      RunWhilePumping(main, [&] { tx.WaitFor("log:PBC Conference Service exited!!!"); });
      featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs);
    });
    // The connect returns once the receiver has answered the handshake; its service registers
    // the transmitter as joiner only after that, on its own thread, and until then the host
    // refuses a start for that joiner: the start comes once the host announced the joiner.
    ASSERT_TRUE(rx.WaitForPrefix("event:1:DefaultFeature=1,JoinerID=E2E-Transmitter,")) << rx.All();
    EXPECT_TRUE(tx.WaitFor("log:PBC operation start"));
    ASSERT_NE(nullptr, service->GetBulletinBoard());
    PMPropertySheet* sheet = service->GetBulletinBoard()->PropertySheet;
    ASSERT_NE(nullptr, sheet);
    pmtest::SetHdmiRoadStages(sheet);

    // ---- The receiver's local start: the transmitter hosts the desktop feature in mode 1.
    ASSERT_TRUE(Tell("start"));
    RunWhilePumping(main, [&] { ASSERT_TRUE(rx.WaitFor("start done")) << rx.All(); });
    ASSERT_EQ(1u, rx.Count("started 0")) << rx.All() << tx.All();
    // The change holds the session's channels at the receiver before its joiner stops: a first
    // request of its consumer that met the hold would close the video channel for good, so the
    // change comes once the stream was asked for.
    ASSERT_EQ(1u, rx.Count("first request sent")) << rx.All();

    // ---- Mode 2: the producer's main transmitter is the conference service's adapter.
    ASSERT_EQ("0", SetMode(main, service, 2)) << tx.All() << rx.All();
    EXPECT_EQ("CS_VS_Transmitter_VR_Adapter", SheetText(sheet, "PM_VSP_VSMainTransmitter_Name"));
    EXPECT_EQ("2", SheetText(sheet, "PM_VS_PaceControl_Mode"));
    EXPECT_EQ("1", SheetText(sheet, "PM_VS_Config_Stream_Mode"));
    {
      std::lock_guard<std::mutex> lock(writers.muxed.mutex);
      EXPECT_EQ(1, writers.muxed.writers) << "the adapter made its writer";
    }
    ASSERT_TRUE(Tell("record"));
    RunWhilePumping(main, [&] { ASSERT_TRUE(rx.WaitFor("record done")) << rx.All(); });
    std::vector<std::string> recording = LinesAfter(rx.All(), "recording ");
    ASSERT_EQ(1u, recording.size());
    ASSERT_NE("none", recording.back()) << rx.All();
    const std::string tsFile = recording.back().substr(recording.back().find(' ') + 1);

    // The first picture (the key frame) gives the video header; the sound, let go once the
    // reader has asked for that picture (which lets the audio reader go), the audio header;
    // recording starts with that picture.
    rkmedia_test::ClearEmitted();
    rkmedia_test::StepFrames(1);
    RunWhilePumping(main, [&] {
      ASSERT_TRUE(writers.WaitHeader(&Muxed::videoHeader)) << tx.All();
      rkmedia_test::StepAudioBuffers(kAudioBuffers);
      ASSERT_TRUE(writers.WaitHeader(&Muxed::audioHeader)) << tx.All();
    });
    ASSERT_FALSE(HasFatalFailure());
    rkmedia_test::StepFrames(kVideoFrames - 1);
    size_t buffers = 0;
    size_t videoMuxed = 0;
    RunWhilePumping(main, [&] {
      ASSERT_TRUE(rkmedia_test::WaitEmitted(kVideoFrames, kWaitMs));
      ASSERT_TRUE(writers.WaitMuxed(kVideoFrames, kAudioBuffers, &buffers, &videoMuxed))
          << tx.All();
    });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(Tell("slices " + std::to_string(buffers)));
    RunWhilePumping(main, [&] { ASSERT_TRUE(rx.WaitFor("slices shown")) << rx.All(); });
    const std::vector<std::string> slices = LinesAfter(rx.All(), "slices ");
    ASSERT_FALSE(slices.empty());
    ASSERT_LE(buffers, Sizes(slices.front())[0]) << rx.All();
    // Every muxed picture reached the receiver and decodes; the sound is there as AAC.
    std::string probeError;
    const std::map<std::string, int> probed = ProbeTransportStream(tsFile, &probeError);
    ASSERT_EQ(2u, probed.size()) << probeError;
    ASSERT_EQ(1u, probed.count("h264")) << probeError;
    ASSERT_EQ(1u, probed.count("aac")) << probeError;
    EXPECT_EQ(static_cast<int>(videoMuxed), probed.at("h264"));
    // The muxer may still hold the last sound frames when the test stops looking.
    EXPECT_LT(0, probed.at("aac"));

    // ---- Back to mode 1: the framed H.264 units reach the frame render as the stand-in made
    // them.
    ASSERT_EQ("0", SetMode(main, service, 1)) << tx.All() << rx.All();
    EXPECT_EQ("none", SheetText(sheet, "PM_VSP_VSMainTransmitter_Name"));
    EXPECT_EQ("0", SheetText(sheet, "PM_VS_Config_Stream_Mode"));
    ASSERT_TRUE(Tell("record"));
    RunWhilePumping(main, [&] { ASSERT_TRUE(rx.WaitFor("record done", kWaitMs, 2)) << rx.All(); });
    recording = LinesAfter(rx.All(), "recording ");
    ASSERT_EQ(2u, recording.size()) << rx.All();
    ASSERT_NE("none", recording.back()) << rx.All();
    const std::string shownFile = recording.back().substr(0, recording.back().find(' '));
    rkmedia_test::ClearEmitted();
    rkmedia_test::StepFrames(kFrames);
    ASSERT_TRUE(Tell("frames " + std::to_string(kFrames)));
    RunWhilePumping(main, [&] {
      EXPECT_TRUE(rx.WaitFor("shown")) << rx.All();
      EXPECT_TRUE(rkmedia_test::WaitEmitted(kFrames, kWaitMs));
    });
    const std::vector<std::string> shown = LinesAfter(rx.All(), "sizes ");
    ASSERT_EQ(1u, shown.size()) << rx.All();
    const std::vector<size_t> sizes = Sizes(shown.back());
    ASSERT_LE(static_cast<size_t>(kFrames), sizes.size()) << rx.All();
    const std::vector<rkmedia_test::EmittedUnit> units = rkmedia_test::EmittedUnits();
    boardtest::ExpectFileHoldsUnits(shownFile, sizes, units);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(static_cast<int>(sizes.size()), boardtest::ProbedSourceFrames(shownFile));

    // ---- The receiver's stop and the end of the session.
    ASSERT_TRUE(Tell("stop"));
    RunWhilePumping(main, [&] {
      ASSERT_TRUE(rx.WaitFor("stop done")) << rx.All();
      EXPECT_TRUE(tx.WaitFor("log:execStopFeature - Feture stop success!!!"));
    });
    EXPECT_EQ(1u, rx.Count("stopped 0")) << rx.All();
    system->Translator->Disconnect(service);
    service = nullptr;
    RunWhilePumping(main, [&] {
      EXPECT_TRUE(tx.WaitFor("log:PBC Conference Service exited!!!"));
      EXPECT_TRUE(rx.WaitFor("log:PBC Conference Service exited!!!")) << rx.All();
    });
    ASSERT_TRUE(featuretest::Flush(system->Translator->GetPlayerThread(), kWaitMs));
    EXPECT_TRUE(rv1126test::NoChannels());
    system.reset();
    talk_base::ThreadManager::UnwrapCurrentThread();
  });
}

const pmtest::ProgramStart kStart(&boardtest::StartProgram);
const pmtest::ProgramStart kLan(&e2etest::LinkLanRegistrations);
const pmtest::HelperRole kReceiver(e2etest::kReceiverFlag, __FILE__,
                                   &e2etest::AsReceiver<&mainroad::RunReceiver>);

}  // namespace conference_main_road_video_mode_test
