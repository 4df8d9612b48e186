#include "tests/support/media/TestVideoEncoderStage.h"

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReaderVideoPacket.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/VSConfigKeys.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/h264_encoder.h"

const char kTestVideoEncoderName[] = "VS_Video_Encoder_Test";

// Width and height are left for Open to fill from the stream's size.
TestVideoEncoderStage::TestVideoEncoderStage() {
  settings_.fps = 30;
  settings_.gop = 30;
  settings_.profile = 100;
  settings_.bitRate = 2000000;
}

TestVideoEncoderStage::~TestVideoEncoderStage() {}

bool TestVideoEncoderStage::SetFilter(VSPipelineStage*) {
  return true;
}

bool TestVideoEncoderStage::Open(int width, int height) {
  settings_.width = width;
  settings_.height = height;
  std::string error;
  // Open replaces any previous encoder; if it fails, encoder_ is null, so OnDataReady drops
  // pictures until a later size opens successfully.
  encoder_ = rkmedia_standin::H264Encoder::Open(settings_, &error);
  return encoder_ != nullptr;
}

bool TestVideoEncoderStage::Init() {
  VSBulletinBoard* board = VSBulletinBoard::FromThread();
  uint32_t width = 0, height = 0;
  if (board && board->m_FeatureBoard) {
    width = board->m_FeatureBoard->VideoWidth;
    height = board->m_FeatureBoard->VideoHeight;
  }
  PMPropertySheet* sheet = VSFeatureSheet(board);
  // Sheet values override the board's only when both width and height are present; with neither
  // source, the stage asks to open at 0x0.
  uint32_t sheetWidth = 0, sheetHeight = 0;
  if (VSNumericProperty(sheet, kVSConfigVideoWidth, &sheetWidth) &&
      VSNumericProperty(sheet, kVSConfigVideoHeight, &sheetHeight)) {
    width = sheetWidth;
    height = sheetHeight;
  }
  std::lock_guard<std::mutex> lock(mu_);
  return Open(static_cast<int>(width), static_cast<int>(height));
}

void TestVideoEncoderStage::Destroy(bool) {
  // Destroy ends the object's life, so the caller must not touch the stage after it returns.
  delete this;
}

bool TestVideoEncoderStage::Suspend() {
  std::lock_guard<std::mutex> lock(mu_);
  suspended_ = true;
  return true;
}

bool TestVideoEncoderStage::Resume() {
  std::lock_guard<std::mutex> lock(mu_);
  suspended_ = false;
  return true;
}

bool TestVideoEncoderStage::IsSuspended() {
  std::lock_guard<std::mutex> lock(mu_);
  return suspended_;
}

bool TestVideoEncoderStage::IsCurrentConfig(PMDictionary& config) {
  std::lock_guard<std::mutex> lock(mu_);
  return VSConfigUnsigned(config, kVSConfigVideoWidth) == static_cast<uint32_t>(settings_.width) &&
         VSConfigUnsigned(config, kVSConfigVideoHeight) == static_cast<uint32_t>(settings_.height);
}

bool TestVideoEncoderStage::CanAdoptConfig(PMDictionary&) {
  return true;
}

bool TestVideoEncoderStage::AdoptConfig(PMDictionary& config) {
  std::lock_guard<std::mutex> lock(mu_);
  return Open(static_cast<int>(VSConfigUnsigned(config, kVSConfigVideoWidth)),
              static_cast<int>(VSConfigUnsigned(config, kVSConfigVideoHeight)));
}

void TestVideoEncoderStage::OnDataReady(int, void* record) {
  bool emit = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A failed encode or an empty unit emits nothing, but the request below still goes out, so the
    // reader keeps delivering pictures.
    if (!suspended_ && encoder_ && record &&
        encoder_->Encode(static_cast<const uint8_t*>(record), &unit_) && !unit_.empty()) {
      package_.channel = 0;
      package_.length = static_cast<uint32_t>(unit_.size());
      package_.data = unit_.data();
      package_.keyFrame = VSAccessUnitIsKeyFrame(unit_.data(), package_.length) ? 1 : 0;
      package_.timestamp = getTimestamp();
      ++encoded_;
      emit = true;
    }
  }
  // The package stays valid: the next picture comes only after the request below.
  if (emit)
    SignalDataReady(VS_MEDIA_VIDEO, &package_);
  // The request is sent even while the stage is suspended, so the reader keeps handing pictures
  // in.
  SignalDataRequest(VS_MEDIA_VIDEO, nullptr);
}

void TestVideoEncoderStage::OnDataRequest(int kind, void* request) {
  SignalDataRequest(kind, request);
}

int TestVideoEncoderStage::Encoded() {
  std::lock_guard<std::mutex> lock(mu_);
  return encoded_;
}

TestVideoEncoderRegistration::TestVideoEncoderRegistration() {
  FacilityManager::GetFacilityManager()->RegisterFactory(VS_VIDEO_ENCODER_CATEGORY,
                                                         kTestVideoEncoderName, this);
}

TestVideoEncoderRegistration::~TestVideoEncoderRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(VS_VIDEO_ENCODER_CATEGORY,
                                                           kTestVideoEncoderName);
}

void* TestVideoEncoderRegistration::CreateFacility(const std::string& name) {
  if (name != kTestVideoEncoderName)
    return nullptr;
  // The void* is cast from VSVideoEncoder*, so a caller must cast it back to VSVideoEncoder*, not
  // to TestVideoEncoderStage*.
  return static_cast<VSVideoEncoder*>(new TestVideoEncoderStage());
}
