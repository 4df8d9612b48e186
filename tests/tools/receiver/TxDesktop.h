// The transmitter's stand-in desktop feature for tests against the receiver peer, and the factory
// that makes it under the desktop feature's name while it lives.
#ifndef TESTS_TOOLS_RECEIVER_TXDESKTOP_H_
#define TESTS_TOOLS_RECEIVER_TXDESKTOP_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "RERireza/PMComponentState.h"
#include "RERireza/RERirezaFeature.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "tests/support/e2e/EndToEndHarness.h"

namespace peertest {

const char kDesktop[] = "PM_Feature_Desktop";

// The transmitter's desktop feature: it asks for the channels of a desktop (video, video channel
// 0, pace control, HID, audio), runs once restarted, reports a suspension when asked, and records
// its steps as "desktop:<step>" ("restart:host", "channels:<the types set up>", "stop",
// "deleted").
class TxDesktop : public RERirezaFeature {
 public:
  static const uint32_t kChannels = PMSTREAM_TYPE_PACE_CONTROL | PMSTREAM_TYPE_VIDEO_CHANNEL0 |
                                    PMSTREAM_TYPE_HID | PMSTREAM_TYPE_AUDIO | PMSTREAM_TYPE_VIDEO;

  explicit TxDesktop(e2etest::Lines* lines) : lines_(lines) {
    Name = kDesktop;
    Category = 0;
  }
  ~TxDesktop() override { lines_->Add("desktop:deleted"); }
  void OnMessage(talk_base::Message* msg) override {
    delete msg->pdata;
    msg->pdata = nullptr;
  }
  bool Init(talk_base::Thread*, bool) override { return true; }
  void Play() override {}
  bool Start() override { return true; }
  bool Stop() override {
    lines_->Add("desktop:stop");
    return true;
  }
  bool Restart(talk_base::Thread*, bool host) override {
    lines_->Add(std::string("desktop:restart:") + (host ? "host" : "joiner"));
    SignalStatusChanged(this, PMCOMPONENT_STATE_RUNNING);
    return true;
  }
  // Any thread: the feature holds its streams, as a desktop does when its source goes away.
  void ReportSuspended() { SignalStatusChanged(this, PMCOMPONENT_STATE_SUSPENDED); }
  uint32_t GetSupportOptions() override { return 0; }
  uint32_t GetDefaultOptions() override { return 0; }
  uint32_t GetRequirement() override { return 0; }
  bool IsStarted() override { return false; }
  bool IsRunning() override { return false; }
  void OnChannelSetupStart(unsigned int* types) override { *types |= kChannels; }
  void OnChannelSetupDone(unsigned int types) override {
    lines_->Add("desktop:channels:" + std::to_string(types));
    used_ = types;
  }
  uint32_t GetUsedStreamType() override { return used_; }
  void OnComponentStateChanged(void*, int) override {}

 private:
  e2etest::Lines* lines_;
  uint32_t used_ = 0;
};

// Stands in for the desktop's factory while it lives (the shared builds load the real one).
class TxDesktopFactory : public FacilityFactory {
 public:
  explicit TxDesktopFactory(e2etest::Lines* lines) : lines_(lines) {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    previous_ = registry->GetFacilityFactory(kDesktop);
    if (previous_)
      registry->UnregisterFactory(0, kDesktop);
    registered = registry->RegisterFactory(0, kDesktop, this);
  }
  ~TxDesktopFactory() override {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    if (registered)
      registry->UnregisterFactory(0, kDesktop);
    if (previous_)
      registry->RegisterFactory(0, kDesktop, previous_);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != kDesktop)
      return nullptr;
    TxDesktop* desktop = new TxDesktop(lines_);
    last = desktop;
    return static_cast<RERirezaFeature*>(desktop);
  }
  bool registered;
  std::atomic<TxDesktop*> last{nullptr};  // the feature made last; valid while it runs

 private:
  e2etest::Lines* lines_;
  FacilityFactory* previous_;
};

}  // namespace peertest

#endif  // TESTS_TOOLS_RECEIVER_TXDESKTOP_H_
