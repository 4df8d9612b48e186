/*
 * Stands in for the device's platform desktop and display controller while a
 * DesktopDoubleRegistration lives, registering one factory for each. Each desktop asks the
 * facility manager for a display controller when it is built, and that controller makes its frame
 * reader through category 31 the first time one is asked for. A desktop's answers come from the
 * registration's DesktopFacts. Its HID event processor is made on Init and is given the hub's HID
 * stream later. Each call is written to the registration's log as "desktop<n>.<call>", and the
 * registration keeps count of the desktops made and still alive.
 */
#include "tests/support/DesktopDouble.h"

#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "common/PMStream.h"
#include "platform/native_render/native_frame_render.h"

namespace pmtest {

namespace {

const char kDesktopName[] = "Desktop_Linux";
const char kControllerName[] = "Display_Controller_Linux";
const int kFrameReaderCategory = 31;
const char kAudioReaderName[] = "Audio_Reader_Linux";

// The frame render the joiner's consumer is given: the platform's stand-in, one for the process.
native_render::NativeFrameRender& FrameRender() {
  // A function-local static: built on the first call and shared by every desktop for the rest of
  // the process.
  static native_render::NativeFrameRender render;
  return render;
}

// Hands out the frame reader of category 31, made on first use; owns it.
class ControllerDouble : public DisplayController {
 public:
  // The controller owns the reader it made, so the reader goes when the desktop deletes its
  // controller.
  ~ControllerDouble() override { delete m_pVideoFrameReader; }
  bool Init() override { return true; }
  bool Deinit() override { return true; }
  VideoFrameReader* GetVideoFrameReader() override {
    // The reader is made on the first ask; if category 31 has no factory the pointer stays null,
    // and each later call asks again.
    if (!m_pVideoFrameReader) {
      m_pVideoFrameReader = static_cast<VideoFrameReader*>(
          FacilityManager::GetFacilityManager()->CreateFacility(kFrameReaderCategory));
      // Init is only called on a reader that was actually made.
      if (m_pVideoFrameReader)
        m_pVideoFrameReader->Init();
    }
    return m_pVideoFrameReader;
  }
  // Every type gets the same single reader.
  VideoFrameReader* GetVideoFrameReaderWithType(int) override { return GetVideoFrameReader(); }
  bool ChangeResolution() override { return false; }
  PMSRect GetResolution(unsigned int) override { return PMSRect(); }
  void SetRender(VideoFrameRender* render) { m_pVideoFrameRender = render; }
};

}  // namespace

VideoFrameRender* DesktopDoubleRender() {
  return &FrameRender();
}

DesktopDouble::DesktopDouble(DesktopDoubleRegistration* owner)
    : owner_(owner), id_(++owner->made_) {
  ++owner_->live_;
  // The two casts undo ControllerFactory's cast through DisplayController*, so the void* is read
  // back as the same base before narrowing to ControllerDouble.
  ControllerDouble* controller = static_cast<ControllerDouble*>(static_cast<DisplayController*>(
      FacilityManager::GetFacilityManager()->CreateFacility(PM_DISPLAY_CONTROLLER_CATEGORY)));
  // Without facts.render, or without a controller, no render is set.
  if (controller && owner_->facts.render)
    controller->SetRender(DesktopDoubleRender());
  // The desktop keeps the controller and deletes it in its destructor.
  m_pDisplayController = controller;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  owner_->last_ = this;
}

DesktopDouble::~DesktopDouble() {
  // The processor is stopped before it is released, and the audio reader and controller go after
  // it; only then is "deleted" logged and the live count lowered.
  if (processor_)
    processor_->Stop();
  processor_.reset();
  audio_.reset();
  delete m_pDisplayController;
  Log("deleted");
  --owner_->live_;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  if (owner_->last_ == this)
    owner_->last_ = nullptr;
}

void DesktopDouble::Log(const std::string& call) {
  owner_->Add("desktop" + std::to_string(id_) + "." + call);
}

bool DesktopDouble::Init(bool hidSend) {
  Log(std::string("Init(") + (hidSend ? "true" : "false") + ")");
  // With facts.initResult false, the call is still logged but no processor is made.
  if (!owner_->facts.initResult)
    return false;
  // The processor and its link to hid_ are set up only once; a repeated Init just runs the
  // processor's Init again with the new hidSend.
  if (!processor_) {
    processor_.reset(new PMHIDEventProcessor());
    hid_.Connect(processor_.get());
  }
  processor_->Init(hidSend);
  return Desktop::Init();
}

bool DesktopDouble::Start() {
  Log("Start");
  // If Init never made a processor, Start and Stop only log.
  if (processor_)
    processor_->Start();
  return true;
}

bool DesktopDouble::Stop() {
  Log("Stop");
  if (processor_)
    processor_->Stop();
  return true;
}

bool DesktopDouble::SuspendHIDProcess() {
  Log("SuspendHIDProcess");
  return true;
}

bool DesktopDouble::ResumeHIDProcess() {
  Log("ResumeHIDProcess");
  return true;
}

void DesktopDouble::AddStreamHub(PMStreamHub* hub) {
  Log("AddStreamHub");
  Desktop::AddStreamHub(hub);
  // The HID channel is handed over only if a processor exists and the hub has an HID stream, so a
  // hub added before Init gives the processor no channel.
  if (processor_ && hub && hub->GetStream(PMSTREAM_TYPE_HID))
    processor_->SetHIDChannel(hub->GetStream(PMSTREAM_TYPE_HID));
}

VideoFrameRender* DesktopDouble::GetVideoFrameRender() {
  return Desktop::GetVideoFrameRender();
}

AudioReader* DesktopDouble::GetAudioReader() {
  // The reader is asked for at most once: audio_asked_ is set even if the manager answers null, so
  // a null answer stays; with facts.audioReader false nothing is asked and null is returned.
  if (!audio_asked_ && owner_->facts.audioReader) {
    audio_asked_ = true;
    audio_.reset(static_cast<AudioReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility(kAudioReaderName)));
  }
  return audio_.get();
}

void DesktopDouble::GetPlatformInfo(std::string key, void* out, bool flag) {
  Log("GetPlatformInfo(" + key + "," + (flag ? "true" : "false") + ")");
  const DesktopFacts& f = owner_->facts;
  // The two resolution keys always answer, by zeroing the rect and then setting the size (1920 by
  // 1080 with default facts); the audio-source and multiple-of-16 keys answer only when their
  // facts allow, and any other key leaves |out| untouched.
  if (key == kDesktopInfoResolution) {
    PMSRect* r = static_cast<PMSRect*>(out);
    *r = PMSRect();
    r->width = f.width;
    r->height = f.height;
  } else if (key == kDesktopInfoPresetResolution) {
    PMSRect* r = static_cast<PMSRect*>(out);
    *r = PMSRect();
    r->width = f.presetWidth;
    r->height = f.presetHeight;
  } else if (key == kDesktopInfoAudioSourceCode && f.answerAudioSource) {
    *static_cast<int*>(out) = f.audioSource;
  } else if (key == kDesktopInfoNeedMultipledOf16 && f.answerMultipleOf16) {
    *static_cast<bool*>(out) = f.multipleOf16;
  }
}

int DesktopDouble::CheckUpperBoundRes() {
  Log("CheckUpperBoundRes");
  return 0;
}

void DesktopDouble::EnableRestoreResolution(bool enable) {
  Log(std::string("EnableRestoreResolution(") + (enable ? "true" : "false") + ")");
}

int DesktopDouble::Command(const std::string& name, PMDictionary&, PMCommandHandler*) {
  Log("Command(" + name + ")");
  // Every command name gets the same answer, -1 unless the test changed commandAnswer.
  return owner_->facts.commandAnswer;
}

DesktopDoubleRegistration::DesktopDoubleRegistration(const DesktopFacts& f)
    : facts(f), desktops_(this) {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterFactory(PM_DESKTOP_CATEGORY, kDesktopName, &desktops_);
  registry->RegisterFactory(PM_DISPLAY_CONTROLLER_CATEGORY, kControllerName, &controllers_);
}

DesktopDoubleRegistration::~DesktopDoubleRegistration() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(PM_DESKTOP_CATEGORY, kDesktopName);
  registry->UnregisterFactory(PM_DISPLAY_CONTROLLER_CATEGORY, kControllerName);
}

std::vector<std::string> DesktopDoubleRegistration::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void DesktopDoubleRegistration::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

DesktopDouble* DesktopDoubleRegistration::Last() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

void* DesktopDoubleRegistration::DesktopFactory::CreateFacility(const std::string& name) {
  if (name != kDesktopName)
    return nullptr;
  // Cast to Desktop* before becoming void*, for callers that cast back to Desktop*.
  return static_cast<Desktop*>(new DesktopDouble(owner_));
}

void* DesktopDoubleRegistration::ControllerFactory::CreateFacility(const std::string& name) {
  if (name != kControllerName)
    return nullptr;
  return static_cast<DisplayController*>(new ControllerDouble());
}

}  // namespace pmtest
