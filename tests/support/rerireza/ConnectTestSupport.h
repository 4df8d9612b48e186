// The player's client-road tests share: a feature and a controller made by a test factory under
// the names the player asks for, which record their calls in one log, answer as the test says
// and report their end on demand; a look at the player's broker; a count of the process's
// threads.
#ifndef TESTS_SUPPORT_RERIREZA_CONNECTTESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_CONNECTTESTSUPPORT_H_

#include <dirent.h>

#include <atomic>
#include <string>

#include "RERireza/PMBroker.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/RERireza.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "tests/RERireza/AuthMsgTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

class RERirezaTestAccess {
 public:
  static PMBroker* Broker(RERireza* player) { return player->broker_; }
  // Makes |feature| (owned by the player from now on; null: none) the media feature.
  static void SetMediaFeature(RERireza* player, RERirezaFeature* feature, uint32_t id);
  static RERirezaFeature* MediaFeature(RERireza* player) { return player->media_feature_; }
  // True when none of the broker's client-road signals has a slot.
  static bool BrokerSignalsEmpty(RERireza* player);
};

namespace connecttest {

using featuretest::CallLog;

const char kFeatureName[] = "PM_Feature_ConferenceInfo";  // feature id 0x80
const char kControllerName[] = "Test_PBC_Connect";

// What the test factory's objects do; set before Connect.
struct Script {
  uint32_t required_services = 0;
  bool feature_init = true;
  bool controller_start = true;
  bool setup_feature = true;
  bool null_session_hub = false;
  bool refuse_feature = false;  // the GUI delegate refuses the feature
};

class ConnectFeature : public featuretest::RecordingFeature {
 public:
  ConnectFeature(CallLog* log, const Script& script)
      : RecordingFeature(log, kFeatureName), script_(script) {}
  uint32_t GetRequiredServices() override { return script_.required_services; }
  bool Init(talk_base::Thread*, bool host) override;
  bool SetServiceProvider(std::string name, void* provider) override;
  void SetStreamHub(PMStreamHub* hub) override;
  void OnChannelSetupStart(unsigned int* types) override;
  void OnChannelSetupDone(unsigned int) override;
  // Ends as a feature does: it reports 1007.
  bool Stop() override;
  // Ends by itself, as when the peer went away.
  void End();

 private:
  const Script& script_;
};

class ConnectController : public featuretest::TestController {
 public:
  ConnectController(CallLog* log, const Script& script, talk_base::Event* deleted);
  ~ConnectController() override;
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override;
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override;
  bool SetServiceProvider(std::string name, void* provider) override;
  bool Start() override;
  bool Stop() override;

 private:
  class OwnHub : public PMStreamHub {
   public:
    OwnHub() : PMStreamHub(nullptr) {}
    void Dispose() override {}
    PMStream* GetStream(PMStreamTypeFlag) override { return nullptr; }
    void ReturnConnectedStream(PMStream*) override {}
  };

  CallLog* log_;
  const Script& script_;
  talk_base::Event* deleted_;
  featuretest::RecordingDelegate delegate_;
  OwnHub own_hub_;
};

// Makes the feature and the controller while it exists; counts what it made.
class ConnectFactory : public FacilityFactory {
 public:
  explicit ConnectFactory(CallLog* log);
  ~ConnectFactory() override;
  void* CreateFacility(const std::string& name) override;
  // Waits until the last controller made has been deleted.
  bool WaitControllerDeleted(int ms = 20000);

  Script script;
  std::atomic<int> features_made{0};
  std::atomic<int> controllers_made{0};
  ConnectFeature* feature = nullptr;        // the last made; owned by its controller
  ConnectController* controller = nullptr;  // the last made; owned by the player

 private:
  CallLog* log_;
  talk_base::Event controller_deleted_;
};

// The peer's answer packet: |accept|, its channel service port and its acceptor token.
authtest::Bytes AnswerPacket(int accept, int port, int token);

}  // namespace connecttest

#endif  // TESTS_SUPPORT_RERIREZA_CONNECTTESTSUPPORT_H_
