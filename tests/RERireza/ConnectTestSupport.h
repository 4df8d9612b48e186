// The player's client-road tests share: a feature and a controller made by a test factory under
// the names the player asks for, which record their calls in one log, answer as the test says
// and report their end on demand; a look at the player's broker; a count of the process's
// threads.
#ifndef TESTS_RERIREZA_CONNECTTESTSUPPORT_H_
#define TESTS_RERIREZA_CONNECTTESTSUPPORT_H_

#include <dirent.h>

#include <atomic>
#include <string>

#include "RERireza/PMBroker.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/RERireza.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "tests/RERireza/AuthMsgTestSupport.h"
#include "tests/RERireza/FeatureTestSupport.h"

class RERirezaTestAccess {
 public:
  static PMBroker* Broker(RERireza* player) { return player->broker_; }
  // Makes |feature| (owned by the player from now on; null: none) the media feature.
  static void SetMediaFeature(RERireza* player, RERirezaFeature* feature, uint32_t id) {
    delete player->media_feature_;
    player->media_feature_ = feature;
    player->media_feature_id_ = id;
  }
  static RERirezaFeature* MediaFeature(RERireza* player) { return player->media_feature_; }
  // True when none of the broker's client-road signals has a slot.
  static bool BrokerSignalsEmpty(RERireza* player) {
    PMBroker* b = player->broker_;
    return b->SignalAuthStart.is_empty() && b->SignalAuthDone.is_empty() &&
           b->SignalChannelSetupStart.is_empty() && b->SignalChannelSetupDone.is_empty();
  }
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
  bool Init(talk_base::Thread*, bool host) override {
    Record(std::string("feature.Init:") + (host ? "host" : "client"));
    return script_.feature_init;
  }
  bool SetServiceProvider(std::string name, void* provider) override {
    Record("feature.SetServiceProvider:" + name + (provider ? ":set" : ":null"));
    return true;
  }
  void SetStreamHub(PMStreamHub* hub) override {
    Record(std::string("feature.SetStreamHub:") + (hub ? "hub" : "null"));
    RecordingFeature::SetStreamHub(hub);
  }
  void OnChannelSetupStart(unsigned int* types) override {
    Record("feature.OnChannelSetupStart");
    (void)types;
  }
  void OnChannelSetupDone(unsigned int) override { Record("feature.OnChannelSetupDone"); }
  // Ends as a feature does: it reports 1007.
  bool Stop() override {
    RecordingFeature::Stop();
    SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
    return true;
  }
  // Ends by itself, as when the peer went away.
  void End() { SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED); }

 private:
  const Script& script_;
};

class ConnectController : public featuretest::TestController {
 public:
  ConnectController(CallLog* log, const Script& script, talk_base::Event* deleted)
      : log_(log), script_(script), deleted_(deleted), delegate_(log) {
    delegate_.allow = !script.refuse_feature;
    SetGUIDelegate(&delegate_);
  }
  ~ConnectController() override {
    log_->Add("controller.deleted");
    if (deleted_)
      deleted_->Set();
  }
  bool SetupFeature(BelongingsRecord*, RERirezaFeature*) override {
    log_->Add("controller.SetupFeature");
    return script_.setup_feature;
  }
  PMStreamHub* SetupStreamHub(PMStreamHub* hub) override {
    log_->Add(std::string("controller.SetupStreamHub:") + (hub ? "hub" : "null"));
    TestController::SetupStreamHub(hub);
    if (script_.null_session_hub)
      return nullptr;
    // Reached without authentication there is no set-up hub: the session runs on its own.
    return hub ? hub : &own_hub_;
  }
  bool SetServiceProvider(std::string name, void* provider) override {
    log_->Add("controller.SetServiceProvider:" + name + (provider ? ":set" : ":null"));
    return true;
  }
  bool Start() override {
    log_->Add("controller.Start");
    if (!script_.controller_start)
      return false;
    return TestController::Start();
  }
  bool Stop() override {
    log_->Add("controller.Stop");
    return TestController::Stop();
  }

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
  explicit ConnectFactory(CallLog* log) : log_(log), controller_deleted_(true, false) {
    FacilityManager::GetFacilityManager()->RegisterFactory(kFeatureName, this);
    FacilityManager::GetFacilityManager()->RegisterFactory(kControllerName, this);
  }
  ~ConnectFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kFeatureName);
    FacilityManager::GetFacilityManager()->UnregisterFactory(kControllerName);
  }
  void* CreateFacility(const std::string& name) override {
    if (name == kFeatureName) {
      ++features_made;
      feature = new ConnectFeature(log_, script);
      return static_cast<RERirezaFeature*>(feature);
    }
    ++controllers_made;
    controller_deleted_.Reset();
    controller = new ConnectController(log_, script, &controller_deleted_);
    return static_cast<PMPlaybackController*>(controller);
  }
  // Waits until the last controller made has been deleted.
  bool WaitControllerDeleted(int ms = 20000) { return controller_deleted_.Wait(ms); }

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
inline authtest::Bytes AnswerPacket(int accept, int port, int token) {
  const std::string doc =
      "<PMMsg version=\"1.0\"><AuthResponse><Payload Accept=\"" + std::to_string(accept) +
      "\" DeviceID=\"6\" VideoWidth=\"1920\" VideoHeight=\"1080\" AdminExist=\"0\""
      " BackChannelFlags=\"1\"><FeatureOptions Options=\"5\"/><AcceptorToken Token=\"" +
      std::to_string(token) + "\"/><ChannelInfo VideoPort=\"" + std::to_string(port) +
      "\" AudioPort=\"7001\"/></Payload></AuthResponse></PMMsg>";
  const uint16_t len = static_cast<uint16_t>(doc.size());
  const uint8_t header[] = {
      0,
      0,  // type 0: authentication answer
      0,
      0,  // version bytes: 0 in answers
      static_cast<uint8_t>(len >> 8),
      static_cast<uint8_t>(len),  // body length
  };
  // Sized once and filled by index: GCC 12 at -O2 misreads a range insert into the 6-byte
  // vector as a write past it (-Warray-bounds).
  authtest::Bytes packet(sizeof(header) + doc.size());
  for (size_t i = 0; i < sizeof(header); ++i)
    packet[i] = header[i];
  for (size_t i = 0; i < doc.size(); ++i)
    packet[sizeof(header) + i] = static_cast<uint8_t>(doc[i]);  // the XML body, no terminator
  return packet;
}

}  // namespace connecttest

#endif  // TESTS_RERIREZA_CONNECTTESTSUPPORT_H_
