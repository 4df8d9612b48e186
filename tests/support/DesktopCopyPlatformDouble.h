// The desktop-copy platform for tests, registered under facility category 34 for the life of a
// DesktopCopyPlatformRegistration. It takes the original's platform desktop and answers the
// source size from it; its readers are none, since a copy's producer reads the original's frame
// pool. What each platform is asked goes to a call log.
#ifndef TESTS_SUPPORT_DESKTOPCOPYPLATFORMDOUBLE_H_
#define TESTS_SUPPORT_DESKTOPCOPYPLATFORMDOUBLE_H_

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "PMDesktop/DesktopCopyPlatform.h"
#include "common/FacilityManager.h"

namespace pmtest {

class DesktopCopyPlatformRegistration;

// Made by the registration's factory; used on the test's threads.
class DesktopCopyPlatformDouble : public DesktopCopyPlatform {
 public:
  explicit DesktopCopyPlatformDouble(DesktopCopyPlatformRegistration* owner);
  ~DesktopCopyPlatformDouble() override;

  bool AttachOriginalDesktop(Desktop* originalDesktop) override;
  bool Start() override;
  bool Stop() override;
  bool SuspendHIDProcess() override;
  bool ResumeHIDProcess() override;
  void AddStreamHub(PMStreamHub* hub) override;
  void GetPlatformInfo(std::string key, void* out, bool flag) override;
  void EnableRestoreResolution(bool enable) override;

  Desktop* original() const { return original_; }
  // The platform goes away: its status signal reports 1007 on the calling thread.
  void Leave() { SignalComponentStatus(this, 1007); }

 private:
  void Log(const std::string& call);
  DesktopCopyPlatformRegistration* owner_;
  int id_;
  Desktop* original_ = nullptr;
};

// Made and destroyed on the test's main thread while no copy holds a platform.
class DesktopCopyPlatformRegistration : public FacilityFactory {
 public:
  DesktopCopyPlatformRegistration();
  ~DesktopCopyPlatformRegistration() override;
  void* CreateFacility(const std::string& name) override;

  bool attachResult = true;
  // "copyplatform<n>.<call>", n counting the platforms made from 1; AttachOriginalDesktop is
  // written with "null" or "desktop".
  std::vector<std::string> Calls();
  void Add(const std::string& call);
  int Live() const { return live_; }
  DesktopCopyPlatformDouble* Last();

 private:
  friend class DesktopCopyPlatformDouble;
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::atomic<int> made_{0};
  std::atomic<int> live_{0};
  DesktopCopyPlatformDouble* last_ = nullptr;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_DESKTOPCOPYPLATFORMDOUBLE_H_
