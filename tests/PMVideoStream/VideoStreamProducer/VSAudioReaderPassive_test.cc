// The passive audio reader: packets forwarded on the source's thread unless suspended, the
// configuration copied at Init, reconfiguration events passed on unchanged, and one end for the
// source's 1007.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSAudioReaderPassive.h"
#include "PMVideoStream/VideoStreamProducer/VSReaderFactories.h"
#include "RERireza/PMComponentState.h"
#include "base/thread.h"

namespace vs_audio_reader_passive_test {

// Milliseconds the end test will pump messages while waiting for the end report before its
// assertion fails.
const int kWaitMs = 30000;

// A source that fills its configuration in Init and, on Push, forwards a string as one
// AudioPackage of kind 1 on the caller's thread. It counts Start and Stop calls so tests can see
// what the reader does to it.
class PushSource : public AudioReader {
 public:
  bool Init() override {
    m_AudioConfig.codec = 15;
    m_AudioConfig.sampleRate = 44100;
    m_AudioConfig.bitsPerSample = 16;
    m_AudioConfig.channels = 2;
    m_AudioConfig.frameSize = 1024;
    // The configuration above is set whether or not Init succeeds; initResult lets a test make the
    // source's Init fail.
    return initResult;
  }
  void Start() override { ++starts; }
  void Stop() override { ++stops; }
  void Suspend() override {}
  void Resume() override {}
  unsigned int GetBufferSize() override { return 4096; }
  int Read(void*) override { return 0; }
  unsigned int GetNextPacketSize() override { return 0; }
  void SelectSource(int, std::string) override {}
  void Push(const std::string& bytes) {
    AudioPackage p;
    p.length = static_cast<uint32_t>(bytes.size());
    // The package points into the caller's string without copying, so every slot must take the
    // bytes before Push returns, as Sink::OnData does.
    p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
    // The tests check sink_.packets straight after Push without pumping messages, so the reader
    // must forward within this emit.
    SignalAudioDataReady(1, &p);
  }
  bool initResult = true;
  int starts = 0;
  int stops = 0;
};

// Records each packet as "kind:bytes" and each reconfiguration pair, and counts ENDED reports.
// endedFlag is set by any status report, and it is the flag the end test pumps messages for.
struct Sink : public sigslot::has_slots<> {
  std::vector<std::string> packets;
  std::vector<std::pair<int, void*>> reconfigs;
  int ended = 0;
  bool endedFlag = false;
  void OnData(int kind, void* record) {
    const AudioPackage* p = static_cast<const AudioPackage*>(record);
    packets.push_back(std::to_string(kind) + ":" +
                      std::string(reinterpret_cast<const char*>(p->data), p->length));
  }
  void OnReconfig(int event, void* config) { reconfigs.push_back({event, config}); }
  void OnStatus(void*, int state) {
    ended += state == PMCOMPONENT_STATE_ENDED;
    endedFlag = true;
  }
};

class PassiveReaderTest : public testing::Test {
 protected:
  // main_ wraps the test thread so that messages the reader posts can be pumped here. The reader
  // comes from its factory by name, and all three signals reach sink_ before any test calls Init.
  void SetUp() override {
    main_ = talk_base::ThreadManager::WrapCurrentThread();
    reader_ = static_cast<VSAudioReaderPassive*>(static_cast<VSAudioReader*>(
        VSAudioReaderPassiveFactory::g_AudioReaderFactory.CreateFacility("VS_Audio_Reader_Passive")));
    reader_->SignalDataReady.connect(&sink_, &Sink::OnData);
    reader_->SignalAudioReconfig.connect(&sink_, &Sink::OnReconfig);
    reader_->SignalComponentStatus.connect(&sink_, &Sink::OnStatus);
  }
  void TearDown() override {
    // reader_ is null when a test has already destroyed it. Unwrapping comes after Destroy so the
    // reader's teardown still sees a wrapped thread.
    if (reader_)
      reader_->Destroy(true);
    talk_base::ThreadManager::UnwrapCurrentThread();
  }
  talk_base::Thread* main_ = nullptr;
  PushSource source_;
  Sink sink_;
  VSAudioReaderPassive* reader_ = nullptr;
};

// Packets pushed while suspended or held on are dropped. ResumeHoldOn alone lets "two" through
// even after Suspend, and Resume lets "three" through after a second HoldOn. The "1:" prefix is
// the kind PushSource emits.
TEST_F(PassiveReaderTest, ForwardsUnlessSuspended) {
  ASSERT_TRUE(reader_->Init(&source_));
  // These values are the ones PushSource::Init set, read back from the reader after its Init.
  EXPECT_EQ(44100u, reader_->GetAudioConfig()->sampleRate);
  EXPECT_EQ(1024u, reader_->GetAudioConfig()->frameSize);
  source_.Push("one");
  ASSERT_TRUE(reader_->Suspend());
  EXPECT_TRUE(reader_->IsSuspended());
  source_.Push("dropped");
  reader_->HoldOn();
  source_.Push("dropped too");
  reader_->ResumeHoldOn();
  source_.Push("two");
  reader_->HoldOn();
  ASSERT_TRUE(reader_->Resume());
  source_.Push("three");
  EXPECT_EQ(std::vector<std::string>({"1:one", "1:two", "1:three"}), sink_.packets);
}

TEST_F(PassiveReaderTest, PassesReconfigurationOnUnchanged) {
  ASSERT_TRUE(reader_->Init(&source_));
  VSAudioConfig config;
  source_.SignalAudioReconfig(5, &config);
  ASSERT_EQ(1u, sink_.reconfigs.size());
  EXPECT_EQ(5, sink_.reconfigs[0].first);
  // The same pointer arrives, not a copy of the configuration.
  EXPECT_EQ(&config, sink_.reconfigs[0].second);
}

TEST_F(PassiveReaderTest, InitFailsForNoSourceOrAFailingOne) {
  EXPECT_FALSE(reader_->Init(nullptr));
  source_.initResult = false;
  EXPECT_FALSE(reader_->Init(&source_));
}

// Two ENDED reports from the source give one end report. The report is posted to main_ and arrives
// only while its messages are processed.
TEST_F(PassiveReaderTest, TheSourcesEndEndsTheWorkerOnce) {
  ASSERT_TRUE(reader_->Init(&source_));
  reader_->Start();
  source_.SignalAudioReaderStatus(&source_, PMCOMPONENT_STATE_ENDED);
  source_.SignalAudioReaderStatus(&source_, PMCOMPONENT_STATE_ENDED);
  ASSERT_TRUE(main_->ProcessMessagesUntil(sink_.endedFlag, kWaitMs));
  EXPECT_EQ(1, sink_.ended);
  EXPECT_EQ(PMCOMPONENT_STATE_ENDED, reader_->State());
  EXPECT_EQ(1, source_.starts);
  EXPECT_EQ(1, source_.stops);
  // A later end of the source posts nothing more.
  source_.SignalAudioReaderStatus(&source_, PMCOMPONENT_STATE_ENDED);
  // Pumps for 50 ms so anything the third report posted would be delivered before the count is
  // checked.
  EXPECT_TRUE(main_->ProcessMessages(50));
  EXPECT_EQ(1, sink_.ended);
}

TEST_F(PassiveReaderTest, DestroyStopsTheSource) {
  ASSERT_TRUE(reader_->Init(&source_));
  reader_->Start();
  reader_->Destroy(true);
  // Nulled so TearDown does not destroy the reader a second time.
  reader_ = nullptr;
  EXPECT_EQ(1, source_.starts);
  EXPECT_EQ(1, source_.stops);
  EXPECT_EQ(0, sink_.ended) << "no end report after Destroy";
}

TEST(PassiveReaderFactoryTest, ItsNameOnly) {
  EXPECT_EQ(&VSAudioReaderPassiveFactory::g_AudioReaderFactory,
            FacilityManager::GetFacilityManager()->GetFacilityFactory("VS_Audio_Reader_Passive"));
  // The factory makes a reader only for its own name.
  EXPECT_EQ(nullptr, VSAudioReaderPassiveFactory::g_AudioReaderFactory.CreateFacility("Audio_Reader_Linux"));
}

}  // namespace vs_audio_reader_passive_test
