/*
 * Fakes a camera platform object for tests and logs every call as "camera<id>.<call>" through its
 * registration. The registration is a facility factory: it registers itself under the camera
 * category and makes a CameraDouble per request. It hands each camera an increasing id, counts
 * made and live cameras, remembers the newest, and keeps a render pair per id. Each camera reads
 * its answers from the registration's facts and gets its readers from the facility registry when
 * first asked.
 */
#include "tests/support/media/CameraDouble.h"

#include "PMFeature/Desktop.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"

namespace pmtest {

namespace {

const char kCameraName[] = "Camera_Double";
const int kFrameReaderCategory = 31;
const char kAudioReaderName[] = "Audio_Reader_Linux";

}  // namespace

// made_ is atomic, so ids run 1, 2, 3… even when cameras are made on several threads.
CameraDouble::CameraDouble(CameraDoubleRegistration* owner) : owner_(owner), id_(++owner->made_) {
  ++owner_->live_;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  owner_->last_ = this;
}

CameraDouble::~CameraDouble() {
  // The readers go first, so they are destroyed while the camera is still counted live.
  audio_.reset();
  video_.reset();
  Log("deleted");
  --owner_->live_;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  // A newer camera may already be last; only this camera's own entry is cleared.
  if (owner_->last_ == this)
    owner_->last_ = nullptr;
}

void CameraDouble::Log(const std::string& call) {
  // With id 3 and "Start" this logs "camera3.Start".
  owner_->Add("camera" + std::to_string(id_) + "." + call);
}

bool CameraDouble::Init() {
  Log("Init()");
  return owner_->facts.initResult;
}

bool CameraDouble::Init(bool sendMode) {
  Log(std::string("Init(") + (sendMode ? "true" : "false") + ")");
  return owner_->facts.initResult;
}

bool CameraDouble::Start() {
  Log("Start");
  return true;
}

bool CameraDouble::Stop() {
  Log("Stop");
  return true;
}

void CameraDouble::AddStreamHub(PMStreamHub*) {
  Log("AddStreamHub");
}

VideoFrameReader* CameraDouble::GetVideoFrameReader() {
  // A null result is not kept, so the next call asks the registry again.
  if (!video_) {
    video_.reset(static_cast<VideoFrameReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility(kFrameReaderCategory)));
    if (video_)
      video_->Init();
  }
  return video_.get();
}

VideoFrameRender* CameraDouble::GetVideoFrameRender() {
  return owner_->facts.renders ? owner_->VideoRenderOf(id_) : nullptr;
}

AudioRender* CameraDouble::GetAudioRender() {
  return owner_->facts.renders ? owner_->AudioRenderOf(id_) : nullptr;
}

AudioReader* CameraDouble::GetAudioReader() {
  // The registry is asked at most once per camera; a null answer stays null for good.
  if (!audio_asked_ && owner_->facts.audioReader) {
    audio_asked_ = true;
    audio_.reset(static_cast<AudioReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility(kAudioReaderName)));
  }
  return audio_.get();
}

void CameraDouble::GetPlatformInfo(std::string key, void* out) {
  Log("GetPlatformInfo(" + key + ")");
  // Other keys are only logged; |out| is then left untouched.
  if (key != kDesktopInfoResolution)
    return;
  // For the resolution key, |out| must point at a PMSRect; it is reset before width and height are
  // set.
  PMSRect* r = static_cast<PMSRect*>(out);
  *r = PMSRect();
  r->width = owner_->facts.width;
  r->height = owner_->facts.height;
}

CameraDoubleRegistration::CameraDoubleRegistration(const CameraFacts& f) : facts(f) {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_CAMERA_CATEGORY, kCameraName, this);
}

CameraDoubleRegistration::~CameraDoubleRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_CAMERA_CATEGORY, kCameraName);
}

void* CameraDoubleRegistration::CreateFacility(const std::string& name) {
  if (name != kCameraName)
    return nullptr;
  // The cast makes the void* point at the Camera base, which is what the caller casts it back to.
  return static_cast<Camera*>(new CameraDouble(this));
}

std::vector<std::string> CameraDoubleRegistration::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void CameraDoubleRegistration::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

CameraDouble* CameraDoubleRegistration::Last() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

VideoFrameRender* CameraDoubleRegistration::VideoRenderOf(int id) {
  // Ids 1 to 16 get their own slot; any other id (0, negatives, or 17 and up, such as 20) maps to
  // slot 0.
  const int slot = id > 0 && id < kRenderSlots ? id : 0;
  return &videoRenders_[slot];
}

AudioRender* CameraDoubleRegistration::AudioRenderOf(int id) {
  const int slot = id > 0 && id < kRenderSlots ? id : 0;
  return &audioRenders_[slot];
}

}  // namespace pmtest
