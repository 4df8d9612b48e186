// The generic audio reader over a queued pull source: made for category 10, announces stereo,
// down-mixes each packet into its one buffer (cut to it), sends empty packets while the source
// has nothing, and stops on the source's failure.
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"
#include "PMVideoStream/VideoStreamProducer/VideoStreamProducerExFactory.h"
#include "RERireza/PMComponentState.h"
#include "base/event.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMThreadUtils.h"
#include "tests/support/media/QueuedAudioReader.h"
#include "tests/support/time/WaitUntil.h"
#include "tests/support/videostream/ProducerTestSupport.h"

namespace vs_audio_reader_gen_test {

const int kWaitMs = 30000;

// Records what the reader signals. Data packets keep their bytes and timestamps, packets with null
// data and length 0 count as empties, |kinds| counts packets not of kind 1, and |ended| counts
// ENDED statuses.
struct Sink : public sigslot::has_slots<> {
  std::mutex mu;
  std::vector<std::string> packets;  // the data packets' bytes
  std::vector<uint32_t> times;
  int empties = 0;
  int kinds = 0;  // packets of another kind than 1
  int ended = 0;
  bool endedFlag = false;  // the test's thread only
  talk_base::Event changed{false, false};

  void OnData(int kind, void* record) {
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    std::lock_guard<std::mutex> lock(mu);
    kinds += kind != 1;
    if (p->data) {
      packets.emplace_back(reinterpret_cast<const char*>(p->data), p->length);
      times.push_back(p->timestamp);
    } else {
      empties += p->length == 0;
    }
    changed.Set();
  }
  void OnStatus(void*, int state) {
    ended += state == PMCOMPONENT_STATE_ENDED;
    endedFlag = true;
  }
  // |pred| runs with |mu| held, since the reader's thread writes these fields. A predicate that
  // locked |mu| itself would deadlock, because std::mutex is not recursive.
  template <typename Pred>
  bool WaitFor(Pred pred) {
    return pmtest::WaitUntil(
        [&] {
          std::lock_guard<std::mutex> lock(mu);
          return pred();
        },
        kWaitMs, [this](int pause) { changed.Wait(pause); });
  }
};

// Frames of |channels| 16-bit samples, sample i of the packet holding i * 3 - 500.
std::string Samples16(int channels, int frames) {
  std::string s;
  for (int i = 0; i < channels * frames; ++i) {
    const int16_t v = static_cast<int16_t>(i * 3 - 500);
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
  }
  return s;
}

// The expected stereo comes from the same filter factory, so these tests check what the reader
// feeds the filter and sends on, not the mix values themselves.
std::string Mixed(int channels, int width, bool isFloat, const std::string& in) {
  std::unique_ptr<VSAudioFilter> filter(VSMakeAudioFilter(channels, width, isFloat));
  const unsigned int frames =
      static_cast<unsigned int>(in.size() / (channels * filter->BytesPerSample()));
  std::string out(frames * 2 * filter->BytesPerSample(), '\0');
  filter->ToStereo(&out[0], in.data(), frames);
  return out;
}

class GenericAudioReaderTest : public testing::Test {
 protected:
  // The test thread is wrapped so that ProcessMessagesUntil can later run its messages; TearDown
  // unwraps it.
  void SetUp() override { main_ = talk_base::ThreadManager::WrapCurrentThread(); }
  void TearDown() override {
    if (reader_)
      reader_->Destroy(true);
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  // A fresh source, and a reader made through the facility manager for the audio readers' category
  // and wired to the sink. Neither is initialised here.
  void Make(const QueuedAudioReader::Format& format) {
    source_.reset(new QueuedAudioReader(format));
    reader_ = static_cast<VSAudioReaderGen*>(static_cast<VSAudioReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility(VS_AUDIO_READER_CATEGORY)));
    ASSERT_NE(nullptr, reader_);
    reader_->SignalDataReady.connect(&sink_, &Sink::OnData);
    reader_->SignalComponentStatus.connect(&sink_, &Sink::OnStatus);
  }
  talk_base::Thread* main_ = nullptr;
  std::unique_ptr<QueuedAudioReader> source_;
  VSAudioReaderGen* reader_ = nullptr;
  Sink sink_;
};

TEST(GenVSAudioReaderFactoryTest, AnswersOnlyItsName) {
  // Asked directly for a name other than its own, the factory gives nothing.
  EXPECT_EQ(nullptr, GenVSAudioReaderFactory::g_Factory.CreateFacility("VS_Audio_Reader_Passive"));
  VSAudioReader* reader = static_cast<VSAudioReader*>(
      FacilityManager::GetFacilityManager()->CreateFacility("VS_Audio_ReaderGeneric"));
  ASSERT_NE(nullptr, dynamic_cast<VSAudioReaderGen*>(reader));
  reader->Destroy(true);
}

TEST_F(GenericAudioReaderTest, InitAnnouncesStereoOfTheSameSamples) {
  QueuedAudioReader::Format format;
  format.channels = 6;
  format.bytesPerSample = 3;
  Make(format);
  // Init needs a source.
  EXPECT_FALSE(reader_->Init(nullptr));
  ASSERT_TRUE(reader_->Init(source_.get()));
  EXPECT_EQ(PMCOMPONENT_STATE_INITIALISED, reader_->State());
  EXPECT_EQ(6, reader_->SourceChannels());
  const VSAudioConfig* c = reader_->GetAudioConfig();
  EXPECT_EQ(15u, c->codec);
  EXPECT_EQ(48000u, c->sampleRate);
  // 3-byte samples are announced as 24 bits. bytesPerSample 6 equals two channels of 3 bytes.
  EXPECT_EQ(24u, c->bitsPerSample);
  EXPECT_EQ(2u, c->channels);
  EXPECT_EQ(6u, c->bytesPerSample);
  EXPECT_EQ(1024u, c->frameSize);
  EXPECT_EQ(1u, c->integerSamples);

  // A source whose own Init fails makes the reader's Init fail.
  source_->initResult = false;
  EXPECT_FALSE(reader_->Init(source_.get()));
}

TEST_F(GenericAudioReaderTest, PacketsAreMixedAndCutToTheBuffer) {
  QueuedAudioReader::Format format;
  format.channels = 6;
  format.bufferFrames = 256;
  Make(format);
  ASSERT_TRUE(reader_->Init(source_.get()));
  const std::string first = Samples16(6, 100);
  // Cut to the 256-frame buffer: 6 channels of 2 bytes make 12 bytes a frame, so only the first
  // 256·12 = 3072 bytes are mixed and 44 frames are lost.
  const std::string longer = Samples16(6, 300);  // 44 frames past the buffer
  source_->Queue(first);
  source_->Queue(longer);
  reader_->Start();
  // 256 frames at 48 kHz, in 100-ns units.
  EXPECT_EQ(53333, reader_->Period());
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.packets.size() == 2; }));
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ(Mixed(6, 2, false, first), sink_.packets[0]);
  EXPECT_EQ(Mixed(6, 2, false, longer.substr(0, 256 * 12)), sink_.packets[1]);
  EXPECT_EQ(0, sink_.kinds);
}

// Every packet gets the clock the video frames are stamped with, whether the source gave it no
// time, a time of its own clock or a time on some packets only: the stamps never go back.
TEST_F(GenericAudioReaderTest, EveryPacketGetsTheVideoClock) {
  QueuedAudioReader::Format format;
  Make(format);
  ASSERT_TRUE(reader_->Init(source_.get()));
  // Stamps are compared as offsets from |before| in unsigned arithmetic, so the checks still hold
  // if the 32-bit clock wraps between the two readings.
  const uint32_t before = getTimestamp();
  // Zero, the source's own clock, and a time that goes backwards (4300 after 4322).
  const uint32_t sourceTimes[] = {0, 4321, 0, 4322, 4300};
  for (uint32_t time : sourceTimes)
    source_->Queue(Samples16(2, 10), time);
  reader_->Start();
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.packets.size() == 5; }));
  const uint32_t after = getTimestamp();
  std::lock_guard<std::mutex> lock(sink_.mu);
  for (size_t k = 0; k < sink_.times.size(); ++k) {
    EXPECT_LE(sink_.times[k] - before, after - before) << k << ": " << sink_.times[k];
    if (k > 0) {
      EXPECT_LE(sink_.times[k - 1] - before, sink_.times[k] - before) << k;
    }
  }
}

TEST_F(GenericAudioReaderTest, FloatEightChannelsAndMonoAreMixed) {
  // Each pass makes a new source and reader. The reader is destroyed and nulled at the end of the
  // pass so TearDown does not destroy it twice.
  for (int channels : {8, 1}) {
    QueuedAudioReader::Format format;
    format.channels = channels;
    format.bytesPerSample = 4;
    format.floatSamples = true;
    Make(format);
    ASSERT_TRUE(reader_->Init(source_.get()));
    std::string in;
    for (int i = 0; i < channels * 32; ++i) {
      unsigned char b[4];
      VSAudioFilter::AUDIO_VALUE((i % 7) * 0.125 - 0.4).Store(b, 4);
      in.append(reinterpret_cast<char*>(b), 4);
    }
    source_->Queue(in);
    reader_->Start();
    ASSERT_TRUE(sink_.WaitFor([&] { return sink_.packets.size() == 1; }));
    {
      std::lock_guard<std::mutex> lock(sink_.mu);
      EXPECT_EQ(Mixed(channels, 4, true, in), sink_.packets[0]) << channels;
      sink_.packets.clear();
    }
    reader_->Destroy(true);
    reader_ = nullptr;
  }
}

TEST_F(GenericAudioReaderTest, NothingQueuedSendsEmptyPacketsAndSuspendDropsData) {
  QueuedAudioReader::Format format;
  Make(format);
  ASSERT_TRUE(reader_->Init(source_.get()));
  reader_->Start();
  // With nothing queued the reader keeps sending empty packets; three show it repeats.
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.empties >= 3; }));
  EXPECT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->IsSuspended());
  source_->Queue(Samples16(2, 10));
  // The source's packet is read and dropped.
  ASSERT_TRUE(pmtest::WaitUntil([&] { return source_->Pending() == 0; }, kWaitMs,
                                [&](int pause) { sink_.changed.Wait(pause); }));
  EXPECT_TRUE(reader_->Resume());
  // Unlike the frame-pool reader, this reader's HoldOn and ResumeHoldOn have taken effect by the
  // time they return.
  reader_->HoldOn();
  EXPECT_TRUE(reader_->IsSuspended());
  reader_->ResumeHoldOn();
  EXPECT_FALSE(reader_->IsSuspended());
  const std::string stereo = Samples16(2, 10);
  source_->Queue(stereo);
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.packets.size() == 1; }));
  std::lock_guard<std::mutex> lock(sink_.mu);
  EXPECT_EQ(stereo, sink_.packets[0]) << "stereo is copied unchanged";
}

TEST_F(GenericAudioReaderTest, TheSourcesFailureEndsTheReader) {
  // Captures log lines so the exit message can be checked.
  producertest::LogLines log;
  QueuedAudioReader::Format format;
  Make(format);
  ASSERT_TRUE(reader_->Init(source_.get()));
  reader_->Start();
  ASSERT_TRUE(sink_.WaitFor([&] { return sink_.empties >= 1; }));
  source_->Fail();
  // Runs the test thread's messages until OnStatus has set |endedFlag|, for at most kWaitMs.
  ASSERT_TRUE(main_->ProcessMessagesUntil(sink_.endedFlag, kWaitMs));
  EXPECT_EQ(1, sink_.ended);
  EXPECT_EQ(PMCOMPONENT_STATE_STOPPED, reader_->State());
  EXPECT_TRUE(log.Has("Audio stage request exit"));
  // The source was started once and stopped at least once.
  EXPECT_EQ(1, source_->Starts());
  EXPECT_GE(source_->Stops(), 1);
}

// "Default" in the audio readers' category is this reader.
TEST(GenericAudioReaderProducerTest, DefaultAudioReaderIsTheGenericOne) {
  producertest::FeatureBoards boards;
  // Empty names for the other stages, and pacing mode 0. The audio reader's name is left unset, so
  // the producer picks the category's default.
  boards.sheet()->SetProperty("PM_VSP_VSVideoReader_Name", PMObj(""));
  boards.sheet()->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  boards.sheet()->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  boards.sheet()->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
  QueuedAudioReader::Format format;
  format.channels = 8;
  QueuedAudioReader source(format);
  VideoStreamProducerEx* producer =
      static_cast<VideoStreamProducerEx*>(static_cast<PMVideoStreamer*>(
          VideoStreamProducerExFactory::g_VSProducerFactory.CreateFacility(
              "VideoStreamer_Producer")));
  ASSERT_TRUE(producer->Init(nullptr, &source));
  VSAudioReaderGen* reader = dynamic_cast<VSAudioReaderGen*>(
      static_cast<VSAudioReader*>(producer->GetComponent("PM_VSP_VSAudioReader_Name")));
  ASSERT_NE(nullptr, reader);
  // The 8-channel source is announced downstream as stereo.
  EXPECT_EQ(8, reader->SourceChannels());
  EXPECT_EQ(2u, reader->GetAudioConfig()->channels);
  producer->Stop();
}

}  // namespace vs_audio_reader_gen_test
