// The transmitter's stand-in desktop feature for tests against the receiver peer, and the factory
// that makes it under the desktop feature's name while it lives.
#ifndef TESTS_SUPPORT_RECEIVER_TXDESKTOP_H_
#define TESTS_SUPPORT_RECEIVER_TXDESKTOP_H_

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

  explicit TxDesktop(e2etest::Lines* lines);
  ~TxDesktop() override;
  void OnMessage(talk_base::Message* msg) override;
  bool Init(talk_base::Thread*, bool) override { return true; }
  void Play() override {}
  bool Start() override { return true; }
  bool Stop() override;
  bool Restart(talk_base::Thread*, bool host) override;
  // Any thread: the feature holds its streams, as a desktop does when its source goes away.
  void ReportSuspended();
  uint32_t GetSupportOptions() override { return 0; }
  uint32_t GetDefaultOptions() override { return 0; }
  uint32_t GetRequirement() override { return 0; }
  bool IsStarted() override { return false; }
  bool IsRunning() override { return false; }
  void OnChannelSetupStart(unsigned int* types) override;
  void OnChannelSetupDone(unsigned int types) override;
  uint32_t GetUsedStreamType() override { return used_; }
  void OnComponentStateChanged(void*, int) override {}

 private:
  e2etest::Lines* lines_;
  uint32_t used_ = 0;
};

// Stands in for the desktop's factory while it lives (the shared builds load the real one).
class TxDesktopFactory : public FacilityFactory {
 public:
  explicit TxDesktopFactory(e2etest::Lines* lines);
  ~TxDesktopFactory() override;
  void* CreateFacility(const std::string& name) override;
  bool registered;
  std::atomic<TxDesktop*> last{nullptr};  // the feature made last; valid while it runs

 private:
  e2etest::Lines* lines_;
  FacilityFactory* previous_;
};

}  // namespace peertest

#endif  // TESTS_SUPPORT_RECEIVER_TXDESKTOP_H_
