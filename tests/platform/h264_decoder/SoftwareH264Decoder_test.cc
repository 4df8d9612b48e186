// The software H.264 decoder stage between a stage that delivers access units as the video
// receiver does and a stage that keeps the pictures: pictures and time stamps, damage and repair,
// suspension, the bounded queue, and stopping while something is stuck.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/FacilityManager.h"
#include "tests/platform/h264_decoder/DecoderTestSupport.h"

using dectest::StampOf;
using dectest::Unit;
using h264_decoder::SoftwareH264Decoder;

namespace software_h264_decoder_test {

const int kWidth = 320;
const int kHeight = 240;
const int kFrames = 25;
const int kGop = 10;  // IDR units at 0, 10 and 20
const float kPictureBytes = kWidth * kHeight * 3 / 2;

class Decoder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    units_ = new std::vector<Unit>(dectest::MakeUnits(kWidth, kHeight, kFrames, kGop, &path_));
  }
  static void TearDownTestSuite() {
    delete units_;
    units_ = nullptr;
  }

  Decoder() { Make(); }
  ~Decoder() override { Drop(); }

  void Make() {
    decoder = new SoftwareH264Decoder();
    feeder.reset(new dectest::Feeder());
    sink.reset(new dectest::PictureSink());
    feeder->Attach(decoder);
    sink->Attach(decoder);
  }
  void Drop() {
    if (decoder)
      decoder->Destroy(true);
    decoder = nullptr;
  }
  void Start() {
    ASSERT_TRUE(decoder->Init(nullptr));
    decoder->Start();
  }
  const std::vector<Unit>& units() { return *units_; }
  void FeedPaced(size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
      ASSERT_TRUE(feeder->DeliverPaced(units(), i)) << "no request after unit " << i;
  }
  // The time stamps of the pictures seen so far.
  std::vector<int64_t> Stamps() {
    std::vector<int64_t> stamps;
    for (const dectest::Seen& s : sink->seen())
      stamps.push_back(s.image.timestamp);
    return stamps;
  }
  std::vector<int64_t> StampsOf(const std::vector<size_t>& indices) {
    std::vector<int64_t> stamps;
    for (size_t i : indices)
      stamps.push_back(static_cast<int64_t>(StampOf(i, units()[i].idr)));
    return stamps;
  }
  static std::vector<size_t> Range(size_t from, size_t to) {
    std::vector<size_t> r;
    for (size_t i = from; i < to; ++i)
      r.push_back(i);
    return r;
  }
  static std::vector<size_t> Join(std::vector<size_t> a, const std::vector<size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  static std::vector<Unit>* units_;
  static std::string path_;
  std::unique_ptr<dectest::Feeder> feeder;
  std::unique_ptr<dectest::PictureSink> sink;
  SoftwareH264Decoder* decoder = nullptr;
};

std::vector<Unit>* Decoder::units_ = nullptr;
std::string Decoder::path_;

TEST_F(Decoder, FactoryMakesItByCategoryAndName) {
  (void)&h264_decoder::SoftwareH264DecoderFactory::g_Factory;
  FacilityManager* fm = FacilityManager::GetFacilityManager();
  for (void* made : {fm->CreateFacility(kVSVideoDecoderCategory),
                     fm->CreateFacility("VIDEO_DECODER_Software_h264")}) {
    ASSERT_NE(nullptr, made);
    VSVideoDecoder* made_decoder = static_cast<VSVideoDecoder*>(made);
    EXPECT_TRUE(made_decoder->Init(nullptr));
    made_decoder->Destroy(true);
  }
  EXPECT_EQ(nullptr,
            h264_decoder::SoftwareH264DecoderFactory::g_Factory.CreateFacility("VS_Video_Render"));
}

// One picture per unit, in order, with the unit's time stamp, the stream's size and the bytes
// ffmpeg itself decodes.
TEST_F(Decoder, EveryUnitBecomesOnePictureWithItsSizeAndTimeStamp) {
  const std::vector<std::string> digests = dectest::FfmpegPictureDigests(path_);
  ASSERT_EQ(static_cast<size_t>(kFrames), digests.size());
  EXPECT_EQ(nullptr, decoder->GetRenderingImage());
  Start();
  FeedPaced(0, kFrames);
  ASSERT_TRUE(sink->WaitPictures(kFrames));
  const std::vector<dectest::Seen> seen = sink->seen();
  ASSERT_EQ(static_cast<size_t>(kFrames), seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    // Only the first picture comes with a new size.
    EXPECT_EQ(i == 0 ? (VS_MEDIA_VIDEO | VS_MEDIA_RECONFIGURED) : VS_MEDIA_VIDEO, seen[i].kind);
    EXPECT_EQ(kWidth, seen[i].image.width);
    EXPECT_EQ(kHeight, seen[i].image.height);
    EXPECT_EQ(static_cast<uint32_t>(VS_IMAGE_KIND_PICTURE), seen[i].image.kind);
    EXPECT_EQ(4u, seen[i].image.pixelFormat);
    EXPECT_EQ(kPictureBytes, seen[i].image.size);
    EXPECT_EQ(static_cast<int64_t>(StampOf(i, units()[i].idr)), seen[i].image.timestamp);
    EXPECT_EQ(digests[i], seen[i].digest);
  }
  EXPECT_EQ(static_cast<uint64_t>(kFrames), decoder->pictures());
  EXPECT_EQ(0u, decoder->dropped() + decoder->damaged() + decoder->skipped());
  EXPECT_TRUE(sink->statuses().empty());
  const ImageData* described = decoder->GetRenderingImage();
  ASSERT_NE(nullptr, described);
  EXPECT_EQ(kWidth, described->width);
  EXPECT_EQ(kHeight, described->height);
  EXPECT_EQ(static_cast<uint32_t>(VS_IMAGE_KIND_PICTURE), described->kind);
  EXPECT_EQ(4u, described->pixelFormat);
  EXPECT_EQ(nullptr, described->data);
}

TEST_F(Decoder, NewSizeInTheStreamMarksItsFirstPictureAndTheDescription) {
  std::string otherPath;
  const std::vector<Unit> small = dectest::MakeUnits(176, 144, 6, 6, &otherPath);
  ASSERT_EQ(6u, small.size());
  Start();
  FeedPaced(0, 5);
  for (size_t i = 0; i < small.size(); ++i) {
    const int before = feeder->requests();
    feeder->Deliver(small[i].bytes, StampOf(100 + i, small[i].idr));
    ASSERT_TRUE(feeder->WaitRequests(before + 1));
  }
  ASSERT_TRUE(sink->WaitPictures(11));
  const std::vector<dectest::Seen> seen = sink->seen();
  ASSERT_EQ(11u, seen.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    const bool first = i == 0 || i == 5;
    EXPECT_EQ(first ? (VS_MEDIA_VIDEO | VS_MEDIA_RECONFIGURED) : VS_MEDIA_VIDEO, seen[i].kind);
    EXPECT_EQ(i < 5 ? kWidth : 176, seen[i].image.width);
    EXPECT_EQ(i < 5 ? kHeight : 144, seen[i].image.height);
    EXPECT_EQ(seen[i].image.width * seen[i].image.height * 3 / 2, seen[i].image.size);
  }
  const ImageData* described = decoder->GetRenderingImage();
  ASSERT_NE(nullptr, described);
  EXPECT_EQ(176, described->width);
  EXPECT_EQ(144, described->height);
}

// Damage the decoder must notice rather than conceal. (Not every damage can be noticed: bytes
// overwritten inside the slice data may still parse.)
struct Damage {
  const char* name;
  void (*apply)(std::string* unit);
};

const Damage kDamages[] = {
    {"cut in half", [](std::string* u) { u->resize(u->size() / 2); }},
    {"bits flipped after the NAL header",
     [](std::string* u) {
       for (size_t k = 8; k < u->size(); ++k)
         (*u)[k] = static_cast<char>((*u)[k] ^ 0x5A);
     }},
    {"slice header only", [](std::string* u) { u->resize(12); }},
};

// A damaged unit asks the owner for a repair (a key frame) once; the units that depend on it are
// passed over, and decoding goes on at the next IDR unit.
TEST_F(Decoder, DamagedUnitAsksForARepairAndDecodingResumesAtTheNextKeyFrame) {
  for (const Damage& damage : kDamages) {
    SCOPED_TRACE(damage.name);
    Drop();
    Make();
    Start();
    FeedPaced(0, 5);
    std::string broken = units()[5].bytes;
    damage.apply(&broken);
    const int before = feeder->requests();
    feeder->Deliver(broken, StampOf(5, false));
    ASSERT_TRUE(feeder->WaitRequests(before + 1));
    FeedPaced(6, kFrames);
    ASSERT_TRUE(sink->WaitPictures(20));
    EXPECT_EQ(StampsOf(Join(Range(0, 5), Range(10, kFrames))), Stamps());
    const std::vector<std::pair<void*, int>> statuses = sink->statuses();
    ASSERT_EQ(1u, statuses.size());
    EXPECT_EQ(static_cast<void*>(static_cast<VSVideoDecoder*>(decoder)), statuses[0].first);
    EXPECT_EQ(1006, statuses[0].second);
    EXPECT_EQ(1u, decoder->damaged());
    EXPECT_EQ(4u, decoder->skipped());
  }
}

// After the damage has been repaired, new damage asks again.
TEST_F(Decoder, DamageAfterARepairAsksAgain) {
  Start();
  FeedPaced(0, 3);
  std::string broken = units()[3].bytes;
  broken.resize(broken.size() / 2);
  feeder->Deliver(broken, StampOf(3, false));
  ASSERT_TRUE(sink->WaitStatuses(1));
  // What the owner does on 1006.
  ASSERT_TRUE(decoder->Suspend());
  EXPECT_TRUE(decoder->Repair());
  ASSERT_TRUE(decoder->Resume());
  FeedPaced(4, 13);
  broken = units()[13].bytes;
  broken.resize(broken.size() / 2);
  feeder->Deliver(broken, StampOf(13, false));
  ASSERT_TRUE(sink->WaitStatuses(2));
  FeedPaced(14, kFrames);
  ASSERT_TRUE(sink->WaitPictures(11));
  EXPECT_EQ(StampsOf(Join(Join(Range(0, 3), Range(10, 13)), Range(20, kFrames))), Stamps());
  EXPECT_EQ(2u, sink->statuses().size());
}

// A repair without damage seen by the decoder (the render asked) also restarts at an IDR unit.
TEST_F(Decoder, RepairRestartsAtTheNextKeyFrame) {
  Start();
  FeedPaced(0, 3);
  ASSERT_TRUE(sink->WaitPictures(3));
  ASSERT_TRUE(decoder->Suspend());
  EXPECT_TRUE(decoder->Repair());
  ASSERT_TRUE(decoder->Resume());
  FeedPaced(3, 13);
  ASSERT_TRUE(sink->WaitPictures(6));
  EXPECT_EQ(StampsOf(Join(Range(0, 3), Range(10, 13))), Stamps());
  EXPECT_EQ(7u, decoder->skipped());
  EXPECT_TRUE(sink->statuses().empty());
}

TEST_F(Decoder, SuspendHoldsThePicturesBackUntilResume) {
  Start();
  FeedPaced(0, 3);
  ASSERT_TRUE(sink->WaitPictures(3));
  ASSERT_TRUE(decoder->Suspend());
  EXPECT_TRUE(decoder->IsSuspended());
  // Units still come in while there is room for them.
  FeedPaced(3, 6);
  EXPECT_FALSE(sink->WaitPictures(4, 200));
  ASSERT_TRUE(decoder->Resume());
  EXPECT_FALSE(decoder->IsSuspended());
  ASSERT_TRUE(sink->WaitPictures(6));
  EXPECT_EQ(StampsOf(Range(0, 6)), Stamps());
}

// A full queue holds the request back; a unit that comes anyway (from a stage in front that does
// not wait to be asked) is dropped and counted, and the units after it wait for an IDR unit.
TEST_F(Decoder, FullQueueHoldsTheRequestBackAndDropsWhatComesAnyway) {
  struct Case {
    std::vector<size_t> dropped;  // delivered to the full queue
    size_t next;                  // the first unit delivered after the drops
    size_t repairs;               // 1006 reports
    uint64_t skipped;
  };
  const Case cases[] = {
      {{8}, 9, 1, 1},      // a P unit follows the gap: wait for the IDR, ask for it
      {{8, 9}, 10, 0, 0},  // the IDR unit follows the gap: nothing is missing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.next);
    Drop();
    Make();
    Start();
    ASSERT_TRUE(decoder->Suspend());
    for (size_t i = 0; i < SoftwareH264Decoder::kQueueUnits; ++i)
      feeder->Deliver(units()[i].bytes, StampOf(i, units()[i].idr));
    EXPECT_EQ(static_cast<int>(SoftwareH264Decoder::kQueueUnits) - 1, feeder->requests());
    for (size_t i : c.dropped)
      feeder->Deliver(units()[i].bytes, StampOf(i, units()[i].idr));
    EXPECT_EQ(static_cast<int>(SoftwareH264Decoder::kQueueUnits) - 1, feeder->requests());
    EXPECT_EQ(c.dropped.size(), decoder->dropped());
    ASSERT_TRUE(decoder->Resume());
    // The worker takes a unit and sends the request it held back.
    ASSERT_TRUE(feeder->WaitRequests(static_cast<int>(SoftwareH264Decoder::kQueueUnits)));
    FeedPaced(c.next, kFrames);
    ASSERT_TRUE(sink->WaitPictures(8 + kFrames - 10));
    EXPECT_EQ(StampsOf(Join(Range(0, 8), Range(10, kFrames))), Stamps());
    EXPECT_EQ(c.repairs, sink->statuses().size());
    EXPECT_EQ(c.skipped, decoder->skipped());
    EXPECT_EQ(0u, decoder->damaged());
  }
}

TEST_F(Decoder, OnlyVideoUnitsAreTakenAndAnEmptyOneIsAnsweredAtOnce) {
  Start();
  feeder->Deliver(units()[0].bytes, StampOf(0, true), VS_MEDIA_AUDIO);
  EXPECT_EQ(0, feeder->requests());
  feeder->Deliver("", 5);
  EXPECT_EQ(1, feeder->requests());
  FeedPaced(0, 2);
  ASSERT_TRUE(sink->WaitPictures(2));
  EXPECT_EQ(StampsOf(Range(0, 2)), Stamps());
}

TEST_F(Decoder, ConfigurationDescribesThePicturesToCome) {
  struct Case {
    bool hasWidth, hasHeight;
    unsigned width, height;
    bool adoptable;
  };
  const Case cases[] = {
      {true, true, 1280, 720, true},   {true, true, 0, 720, false},
      {true, true, 1280, 0, false},    {true, true, 20000, 720, false},
      {false, true, 1280, 720, false}, {true, false, 1280, 720, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    PMDictionary config;
    if (c.hasWidth)
      config["PM_VS_CONFIG_VideoWidth"] = PMObj(c.width);
    if (c.hasHeight)
      config["PM_VS_CONFIG_VideoHeight"] = PMObj(c.height);
    EXPECT_FALSE(decoder->IsCurrentConfig(config));
    EXPECT_EQ(c.adoptable, decoder->CanAdoptConfig(config));
    EXPECT_EQ(c.adoptable, decoder->AdoptConfig(config));
  }
  PMDictionary hd;
  hd["PM_VS_CONFIG_VideoWidth"] = PMObj(1280u);
  hd["PM_VS_CONFIG_VideoHeight"] = PMObj(720u);
  EXPECT_TRUE(decoder->IsCurrentConfig(hd));
  const ImageData* described = decoder->GetRenderingImage();
  ASSERT_NE(nullptr, described);
  EXPECT_EQ(1280, described->width);
  EXPECT_EQ(720, described->height);
  EXPECT_EQ(static_cast<uint32_t>(VS_IMAGE_KIND_PICTURE), described->kind);
  EXPECT_EQ(4u, described->pixelFormat);
  // The stream's own size wins once a picture comes.
  Start();
  FeedPaced(0, 1);
  ASSERT_TRUE(sink->WaitPictures(1));
  EXPECT_FALSE(decoder->IsCurrentConfig(hd));
  EXPECT_EQ(kWidth, decoder->GetRenderingImage()->width);
}

// PreStop returns at once and Destroy soon after, whatever the decoder is doing.
TEST_F(Decoder, PreStopAndDestroyAreBounded) {
  const int64_t kBoundMs = 2000;
  enum Situation { kNeverStarted, kIdle, kSuspendedFull, kSuspendWaitsOnAStalledRender };
  for (Situation s : {kNeverStarted, kIdle, kSuspendedFull, kSuspendWaitsOnAStalledRender}) {
    SCOPED_TRACE(s);
    Drop();
    Make();
    std::thread suspender;
    bool suspended = true;
    if (s == kNeverStarted) {
      ASSERT_TRUE(decoder->Init(nullptr));
    } else {
      Start();
    }
    if (s == kSuspendedFull) {
      ASSERT_TRUE(decoder->Suspend());
      for (size_t i = 0; i <= SoftwareH264Decoder::kQueueUnits; ++i)
        feeder->Deliver(units()[i].bytes, StampOf(i, units()[i].idr));
    }
    if (s == kSuspendWaitsOnAStalledRender) {
      sink->Close();
      feeder->Deliver(units()[0].bytes, StampOf(0, true));
      ASSERT_TRUE(sink->WaitInside());
      suspender = std::thread([this, &suspended] { suspended = decoder->Suspend(); });
    }
    auto t0 = std::chrono::steady_clock::now();
    decoder->PreStop();
    EXPECT_LT(dectest::ElapsedMs(t0), kBoundMs);
    if (suspender.joinable()) {
      suspender.join();
      EXPECT_LT(dectest::ElapsedMs(t0), kBoundMs);
      EXPECT_FALSE(suspended);
      sink->Open();
    }
    // Units after PreStop are ignored and not answered.
    const int requests = feeder->requests();
    feeder->Deliver(units()[0].bytes, StampOf(0, true));
    EXPECT_EQ(requests, feeder->requests());
    t0 = std::chrono::steady_clock::now();
    Drop();
    EXPECT_LT(dectest::ElapsedMs(t0), kBoundMs);
  }
}

}  // namespace software_h264_decoder_test
