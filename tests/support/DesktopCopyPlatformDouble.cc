/*
 * Stands in for the desktop-copy platform while a DesktopCopyPlatformRegistration lives, by
 * registering it as a factory under the copy-platform category and name. Each double the factory
 * makes takes a number from the registration, counts itself as live and becomes the registration's
 * last double. Every call a double receives is written to the registration's log, which a mutex
 * guards. GetPlatformInfo is forwarded to the original desktop given to AttachOriginalDesktop.
 */
#include "tests/support/DesktopCopyPlatformDouble.h"

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"

namespace pmtest {

namespace {
const char kCopyPlatformName[] = "Desktop_Copy_Double";
}  // namespace

DesktopCopyPlatformDouble::DesktopCopyPlatformDouble(DesktopCopyPlatformRegistration* owner)
    : owner_(owner), id_(++owner->made_) {
  ++owner_->live_;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  // last_ is read by Last() under mu_, so it is written under the same lock.
  owner_->last_ = this;
}

DesktopCopyPlatformDouble::~DesktopCopyPlatformDouble() {
  Log("deleted");
  --owner_->live_;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  // A double clears last_ only while it still holds it, so deleting an older double leaves a newer
  // one reachable.
  if (owner_->last_ == this)
    owner_->last_ = nullptr;
}

void DesktopCopyPlatformDouble::Log(const std::string& call) {
  owner_->Add("copyplatform" + std::to_string(id_) + "." + call);
}

bool DesktopCopyPlatformDouble::AttachOriginalDesktop(Desktop* originalDesktop) {
  Log(std::string("AttachOriginalDesktop(") + (originalDesktop ? "desktop" : "null") + ")");
  original_ = originalDesktop;
  // The pointer is stored and the call logged even when the answer is false; the answer is false
  // if the test set attachResult to false or no desktop was given.
  return owner_->attachResult && originalDesktop != nullptr;
}

bool DesktopCopyPlatformDouble::Start() {
  Log("Start");
  return true;
}

bool DesktopCopyPlatformDouble::Stop() {
  Log("Stop");
  return true;
}

bool DesktopCopyPlatformDouble::SuspendHIDProcess() {
  Log("SuspendHIDProcess");
  return true;
}

bool DesktopCopyPlatformDouble::ResumeHIDProcess() {
  Log("ResumeHIDProcess");
  return true;
}

void DesktopCopyPlatformDouble::AddStreamHub(PMStreamHub* hub) {
  Log("AddStreamHub");
  Desktop::AddStreamHub(hub);
}

void DesktopCopyPlatformDouble::GetPlatformInfo(std::string key, void* out, bool flag) {
  Log("GetPlatformInfo(" + key + "," + (flag ? "true" : "false") + ")");
  // The copy sends what the original captures.
  if (original_)
    original_->GetPlatformInfo(key, out, flag);
}

void DesktopCopyPlatformDouble::EnableRestoreResolution(bool enable) {
  Log(std::string("EnableRestoreResolution(") + (enable ? "true" : "false") + ")");
}

DesktopCopyPlatformRegistration::DesktopCopyPlatformRegistration() {
  FacilityManager::GetFacilityManager()->RegisterFactory(PM_DESKTOP_COPY_PLATFORM_CATEGORY,
                                                         kCopyPlatformName, this);
}

DesktopCopyPlatformRegistration::~DesktopCopyPlatformRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(PM_DESKTOP_COPY_PLATFORM_CATEGORY,
                                                           kCopyPlatformName);
}

void* DesktopCopyPlatformRegistration::CreateFacility(const std::string& name) {
  // Any other name yields null from this factory.
  if (name != kCopyPlatformName)
    return nullptr;
  // Casting to Desktop* first makes the void* hold the Desktop base address, which is what a
  // caller casting back to Desktop* expects.
  return static_cast<Desktop*>(new DesktopCopyPlatformDouble(this));
}

std::vector<std::string> DesktopCopyPlatformRegistration::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  // The caller gets a copy taken under the lock, so it can walk it while doubles keep logging.
  return calls_;
}

void DesktopCopyPlatformRegistration::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}

DesktopCopyPlatformDouble* DesktopCopyPlatformRegistration::Last() {
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

}  // namespace pmtest
