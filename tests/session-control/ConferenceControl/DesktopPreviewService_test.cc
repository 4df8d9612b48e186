// The preview service's commands: replies, the requests it makes of the snapshoter, encoder and
// data service, and the ends of one-packet and serialized deliveries.
#include "session-control/ConferenceControl/DesktopPreviewService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/event.h"
#include "common/FacilityManager.h"
#include "session-control/ConferenceControl/DesktopPreviewServiceFactory.h"
#include "session-control/ConferenceControl/PMDesktopSnapshoter.h"
#include "session-control/ConferenceControl/PMImageEncoder.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/preview/PreviewTestSupport.h"

using previewtest::Flush;
using previewtest::HandlerTable;
using previewtest::RunOn;
using previewtest::ScriptedDataService;

namespace desktop_preview_service_test {

// What the doubles were asked, on the preview thread; read by the test after a flush.
struct Record {
  int snapshotersMade = 0;
  int snapshotersLive = 0;
  int encodersMade = 0;
  int encodersLive = 0;
  std::vector<std::string> snapshots;  // "WxH"
  std::vector<std::string> encodings;  // "WxH q<quality> bpp<n>"
  uint32_t encodedLength = 100;        // what the encoder hands out
  bool encoderInit = true;
};
Record* g_record = nullptr;

class FakeSnapshoter : public PMDesktopSnapshoter {
 public:
  FakeSnapshoter() {
    ++g_record->snapshotersMade;
    ++g_record->snapshotersLive;
  }
  ~FakeSnapshoter() override { --g_record->snapshotersLive; }
  bool Init() override { return true; }
  void Start() override {}
  void Stop() override {}
  bool Snapshot(unsigned char** data, uint32_t* size, PMSRect& rect) override {
    g_record->snapshots.push_back(std::to_string(static_cast<int>(rect.width)) + "x" +
                                  std::to_string(static_cast<int>(rect.height)));
    *size = static_cast<uint32_t>(rect.width * rect.height * 4);
    *data = static_cast<unsigned char*>(calloc(*size, 1));
    return true;
  }
};

// Registered under "PM_Image_MJPEG_Encoder" while it lives.
class FakeEncoder : public PMImageEncoder {
 public:
  FakeEncoder() {
    ++g_record->encodersMade;
    ++g_record->encodersLive;
  }
  ~FakeEncoder() override { --g_record->encodersLive; }
  bool Init() override { return g_record->encoderInit; }
  int Encode(unsigned char*,
             unsigned char** out,
             uint32_t* outLength,
             int bpp,
             int w,
             int h,
             int quality) override {
    g_record->encodings.push_back(std::to_string(w) + "x" + std::to_string(h) + " q" +
                                  std::to_string(quality) + " bpp" + std::to_string(bpp));
    *outLength = g_record->encodedLength;
    *out = static_cast<unsigned char*>(malloc(*outLength ? *outLength : 1));
    memset(*out, 0xAB, *outLength);
    return 0;
  }
};

class EncoderRegistration : public FacilityFactory {
 public:
  EncoderRegistration() {
    FacilityManager::GetFacilityManager()->RegisterFactory(kPMImageMJPEGEncoderName, this);
  }
  ~EncoderRegistration() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kPMImageMJPEGEncoderName);
  }
  void* CreateFacility(const std::string&) override {
    return static_cast<PMImageEncoder*>(new FakeEncoder);
  }
};

class TestPreviewService : public DesktopPreviewService {
 protected:
  PMDesktopSnapshoter* NewSnapshoter() override { return new FakeSnapshoter; }
};

class PreviewServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_record = &record_;
    worker_.Start();
    RunOn(&worker_, [this] {
      service_.reset(new TestPreviewService);
      EXPECT_TRUE(service_->Init(&worker_, &commands_, &data_));
      EXPECT_TRUE(service_->Start());
    });
  }
  void TearDown() override {
    RunOn(&worker_, [this] {
      service_->Stop();
      service_.reset();
    });
    worker_.Stop();
    EXPECT_EQ(0, record_.snapshotersLive);
    EXPECT_EQ(0, record_.encodersLive);
    g_record = nullptr;
  }
  // Dispatches from the test's thread (the receiving thread) and waits for the preview.
  int Request(const std::string& name, PMDictionary args) {
    int code = commands_.Dispatch(name, args);
    EXPECT_TRUE(Flush(&worker_));
    return code;
  }
  static PMDictionary Args(std::initializer_list<std::pair<const char*, int>> entries) {
    PMDictionary args;
    for (const auto& e : entries)
      args[e.first] = PMObj(e.second);
    return args;
  }
  // The data service tells the service of the admission's packet, on the preview thread.
  void DataEvent(unsigned int admission, unsigned int event) {
    RunOn(&worker_, [&] { data_.Tell(admission, event); });
    EXPECT_TRUE(Flush(&worker_));
  }

  Record record_;
  talk_base::Thread worker_;
  HandlerTable commands_;
  ScriptedDataService data_;
  std::unique_ptr<TestPreviewService> service_;
};

TEST_F(PreviewServiceTest, WithoutRxTicketAnswersMinus2AndTakesNoPicture) {
  EncoderRegistration encoder;
  for (const char* name : {kGetPreviewCommand, kGetPreview2Command}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-2, Request(name, Args({{"Width", 320}})));
  }
  EXPECT_EQ(0, record_.snapshotersMade);
  EXPECT_TRUE(data_.Sends().empty());
}

TEST_F(PreviewServiceTest, SizesOutsideTheBoundsAnswerMinus1AndMakeNothing) {
  EncoderRegistration encoder;
  struct Case {
    int width, height, code;
  };
  const Case cases[] = {
      {0, 480, -1},    {-640, 480, -1},     {640, 0, -1},    {640, -1, -1}, {3841, 480, -1},
      {640, 2161, -1}, {0x7FFFFFFF, 1, -1}, {3840, 2160, 0}, {1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const int before = record_.snapshotersMade;
    EXPECT_EQ(c.code, Request(kGetPreviewCommand,
                              Args({{"RxTicket", 9}, {"Width", c.width}, {"Height", c.height}})));
    EXPECT_EQ(before + (c.code == 0 ? 1 : 0), record_.snapshotersMade);
  }
  // A size of another kind than a number is refused as well.
  PMDictionary args = Args({{"RxTicket", 9}});
  args["Width"] = PMObj("640");
  EXPECT_EQ(-1, Request(kGetPreview2Command, args));
}

TEST_F(PreviewServiceTest, GetPreview2DefaultsAndAnswersBeforeThePicture) {
  EncoderRegistration encoder;
  // Hold the preview thread, so the reply is seen before any picture is taken.
  talk_base::Event release(false, false), held(false, false);
  struct Hold : talk_base::MessageHandler {
    talk_base::Event* held;
    talk_base::Event* release;
    void OnMessage(talk_base::Message*) override {
      held->Set();
      release->Wait(10000);
    }
  } hold;
  hold.held = &held;
  hold.release = &release;
  worker_.Post(&hold);
  ASSERT_TRUE(held.Wait(10000));
  EXPECT_EQ(0, commands_.Dispatch(kGetPreview2Command, Args({{"RxTicket", 21}})));
  EXPECT_EQ(0, record_.snapshotersMade);
  release.Set();
  ASSERT_TRUE(Flush(&worker_));
  EXPECT_EQ(std::vector<std::string>{"640x480"}, record_.snapshots);
  EXPECT_EQ(std::vector<std::string>{"640x480 q15 bpp4"}, record_.encodings);
  ASSERT_EQ(1u, data_.admissions.size());
  EXPECT_EQ(21u, data_.admissions[0].receiver_ticket);
  EXPECT_EQ(0u, data_.admissions[0].exchange_id);
  // The length unit went out; the transfer waits for its delivery.
  ASSERT_EQ(1u, data_.Sends().size());
  EXPECT_EQ(8u, data_.Sends()[0].bytes.size());
  EXPECT_EQ(1u, service_->serializer_count());
}

TEST_F(PreviewServiceTest, WithoutAnEncoderBothCommandsAnswer0AndSendNothing) {
  for (bool registered : {false, true}) {
    SCOPED_TRACE(registered);
    std::unique_ptr<EncoderRegistration> encoder(registered ? new EncoderRegistration : nullptr);
    record_.encoderInit = false;  // with the facility there, its Init fails
    for (const char* name : {kGetPreviewCommand, kGetPreview2Command})
      EXPECT_EQ(0, Request(name, Args({{"RxTicket", 5}})));
    EXPECT_TRUE(data_.Sends().empty());
    EXPECT_TRUE(data_.admissions.empty());
  }
}

TEST_F(PreviewServiceTest, AfterStopTheCommandsAreNotHandled) {
  EncoderRegistration encoder;
  RunOn(&worker_, [this] { service_->Stop(); });
  EXPECT_EQ(99, commands_.Dispatch(kGetPreviewCommand, Args({{"RxTicket", 5}})));
  EXPECT_EQ(99, commands_.Dispatch(kGetPreview2Command, Args({{"RxTicket", 5}})));
}

// One packet each: the admission goes back after its delivery or error event, or at once when
// the send could not start; a picture larger than one packet is not sent.
TEST_F(PreviewServiceTest, OnePacketPreviewsReturnTheirAdmission) {
  EncoderRegistration encoder;
  struct Case {
    const char* name;
    uint32_t encodedLength;
    int sendResult;
    unsigned int event;  // 0: none
    size_t sends;
  };
  const Case cases[] = {
      {"delivered", 100, 100, PMDATA_EVENT_COMPLETE, 1},
      {"failed", 100, 100, PMDATA_EVENT_FAILED, 1},
      {"not started", 100, -1, 0, 1},
      {"too large", 65532, 0, 0, 0},
      {"largest", 65531, 65531, PMDATA_EVENT_COMPLETE, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data_.sent.clear();
    data_.returned.clear();
    data_.admissions.clear();
    record_.encodedLength = c.encodedLength;
    if (c.sends)
      data_.results.push_back(c.sendResult);
    EXPECT_EQ(0, Request(kGetPreviewCommand, Args({{"RxTicket", 33}, {"ExchangeID", 4}})));
    std::vector<previewtest::Sent> sent = data_.Sends();
    ASSERT_EQ(c.sends, sent.size());
    if (!c.sends)
      continue;
    EXPECT_EQ(std::string(c.encodedLength, '\xAB'), sent[0].bytes);
    EXPECT_EQ(4u, data_.admissions.at(0).exchange_id);
    const unsigned int admission = data_.admissions.at(0).admission;
    if (c.event) {
      EXPECT_TRUE(data_.returned.empty());
      DataEvent(admission, c.event);
    }
    EXPECT_EQ(std::vector<unsigned int>{admission}, data_.returned);
    // A second event for it returns nothing more.
    DataEvent(admission, PMDATA_EVENT_COMPLETE);
    EXPECT_EQ(1u, data_.returned.size());
  }
  // The one-packet path makes its snapshoter and encoder for each request.
  EXPECT_EQ(5, record_.snapshotersMade);
  EXPECT_EQ(5, record_.encodersMade);
}

// Serialized transfers: a finished or failed one is deleted (LSan sees the picture otherwise);
// one whose length unit did not go out is deleted at once and reported.
TEST_F(PreviewServiceTest, SerializedTransfersEnd) {
  EncoderRegistration encoder;
  sockettest::LogCapture log;
  record_.encodedLength = 40000;

  EXPECT_EQ(0, Request(kGetPreview2Command, Args({{"RxTicket", 7}})));
  ASSERT_EQ(1u, service_->serializer_count());
  unsigned int admission = data_.admissions.back().admission;
  DataEvent(admission, PMDATA_EVENT_COMPLETE);  // first piece
  DataEvent(admission, PMDATA_EVENT_COMPLETE);  // last piece
  DataEvent(admission, PMDATA_EVENT_COMPLETE);  // done
  EXPECT_EQ(3u, data_.Sends().size());
  EXPECT_EQ(0u, service_->serializer_count());

  EXPECT_EQ(0, Request(kGetPreview2Command, Args({{"RxTicket", 7}})));
  admission = data_.admissions.back().admission;
  DataEvent(admission, PMDATA_EVENT_FAILED);
  EXPECT_EQ(0u, service_->serializer_count());

  data_.results.push_back(0);  // the length unit fails through the error event
  EXPECT_EQ(0, Request(kGetPreview2Command, Args({{"RxTicket", 7}})));
  EXPECT_EQ(0u, service_->serializer_count());
  EXPECT_EQ(1, log.Count("SendPreviewData - serializer sends failed!!!"));
  EXPECT_EQ(1, log.Count("Send desktop preview data failed!!!"));

  // The serialized path keeps one snapshoter and one encoder for all its requests.
  EXPECT_EQ(1, record_.snapshotersMade);
  EXPECT_EQ(1, record_.encodersMade);
  EXPECT_EQ(3u, data_.returned.size());
}

TEST_F(PreviewServiceTest, DeletedWithATransferUnderWay) {
  EncoderRegistration encoder;
  EXPECT_EQ(0, Request(kGetPreview2Command, Args({{"RxTicket", 7}})));
  EXPECT_EQ(0, Request(kGetPreviewCommand, Args({{"RxTicket", 8}})));
  EXPECT_EQ(1u, service_->serializer_count());
  EXPECT_EQ(1u, service_->pending_admission_count());
  RunOn(&worker_, [this] { service_.reset(new TestPreviewService); });
  // Both admissions went back; the picture held by the transfer is freed (LSan).
  EXPECT_EQ(2u, data_.returned.size());
  RunOn(&worker_, [this] { service_->Init(&worker_, &commands_, &data_); });
}

TEST(DesktopPreviewServiceFactory, MakesTheServiceByCategoryAndName) {
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  void* made = facilities->CreateFacility(static_cast<int>(PM_DESKTOP_PREVIEW_SERVICE_CATEGORY));
  ASSERT_NE(nullptr, made);
  EXPECT_NE(nullptr,
            dynamic_cast<DesktopPreviewService*>(static_cast<DesktopPreviewServiceCommon*>(made)));
  delete static_cast<DesktopPreviewServiceCommon*>(made);
  EXPECT_EQ(nullptr, DesktopPreviewServiceFactory::g_DesktopPreviewService.CreateFacility("Other"));
}

}  // namespace desktop_preview_service_test
