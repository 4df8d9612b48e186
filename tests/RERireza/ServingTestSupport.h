// The player's media and service tests share: features made by a test factory under any of the
// names the player asks for, recording their calls in one log; a controller that records its
// own; a domain that hands out an acceptor token and may hold the host set-up until the test
// lets it go.
#ifndef TESTS_RERIREZA_SERVINGTESTSUPPORT_H_
#define TESTS_RERIREZA_SERVINGTESTSUPPORT_H_

#include <atomic>
#include <string>
#include <vector>

#include "RERireza/PMComponentState.h"
#include "base/event.h"
#include "common/FacilityManager.h"
#include "tests/support/rerireza/BrokerTestSupport.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace servingtest {

using featuretest::CallLog;

const char kControllerName[] = "Test_Serving_PBC";

struct Script {
  bool feature_init = true;
  uint32_t required_services = 0;
};

class ServingFeature : public featuretest::RecordingFeature {
 public:
  ServingFeature(CallLog* log, const std::string& name, const Script& script)
      : RecordingFeature(log, name), script_(script) {}
  bool Init(talk_base::Thread*, bool host) override {
    Record(Name + ".Init:" + (host ? "host" : "client"));
    return script_.feature_init;
  }
  void Play() override { Record(Name + ".Play"); }
  void Suspend() override { Record(Name + ".Suspend"); }
  void Resume() override { Record(Name + ".Resume"); }
  uint32_t GetRequiredServices() override { return script_.required_services; }
  void SetStreamHub(PMStreamHub* hub) override {
    Record(Name + ".SetStreamHub:" + (hub ? "hub" : "null"));
    RecordingFeature::SetStreamHub(hub);
  }
  bool Start() override {
    Record(Name + ".Start");
    return true;
  }
  bool Stop() override {
    Record(Name + ".Stop");
    return true;
  }
  // Ends by itself, as when the peer went away.
  void End() { SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED); }

 private:
  const Script& script_;
};

class ServingController : public featuretest::TestController {
 public:
  ServingController(CallLog* log, talk_base::Event* deleted) : log_(log), deleted_(deleted) {}
  ~ServingController() override {
    log_->Add("controller.deleted");
    deleted_->Set();
  }
  bool Init(talk_base::Thread* thread,
            RERirezaFeature* feature,
            unsigned int id,
            RERirezaBulletinBoard* board,
            bool host) override {
    log_->Add("controller.Init:" + std::to_string(id) + (host ? ":host" : ":client"));
    return TestController::Init(thread, feature, id, board, host);
  }
  bool Start() override {
    log_->Add("controller.Start");
    return TestController::Start();
  }
  // Ends the session as a controller does: the feature reports its end.
  bool Stop() override {
    log_->Add("controller.Stop");
    TestController::Stop();
    OnFeatureStatusChanged(Feature, PMCOMPONENT_STATE_ENDED);
    return true;
  }

 private:
  CallLog* log_;
  talk_base::Event* deleted_;
};

// Makes a ServingFeature under each of |names| and ServingController under kControllerName.
class ServingFactory : public FacilityFactory {
 public:
  ServingFactory(CallLog* log, std::vector<std::string> names)
      : controller_deleted(true, false), log_(log), names_(std::move(names)) {
    for (const std::string& name : names_)
      FacilityManager::GetFacilityManager()->RegisterFactory(name, this);
    FacilityManager::GetFacilityManager()->RegisterFactory(kControllerName, this);
  }
  ~ServingFactory() override {
    for (const std::string& name : names_)
      FacilityManager::GetFacilityManager()->UnregisterFactory(name);
    FacilityManager::GetFacilityManager()->UnregisterFactory(kControllerName);
  }
  void* CreateFacility(const std::string& name) override {
    log_->Add("made:" + name);
    if (name == kControllerName) {
      controller_deleted.Reset();
      controller = new ServingController(log_, &controller_deleted);
      return static_cast<PMPlaybackController*>(controller);
    }
    feature = new ServingFeature(log_, name, script);
    return static_cast<RERirezaFeature*>(feature);
  }

  Script script;
  ServingFeature* feature = nullptr;        // the last made
  ServingController* controller = nullptr;  // the last made
  talk_base::Event controller_deleted;

 private:
  CallLog* log_;
  std::vector<std::string> names_;
};

// A domain that answers with acceptor token 4242, logs "registered:<types>:<token>" when a host
// set-up takes the token (before it lets the answer go) and, while |hold| is set, keeps the host
// set-up waiting until |gate| is set.
class HostDomain : public brokertest::BrokerDomain {
 public:
  explicit HostDomain(CallLog* log) : BrokerDomain(log), gate(true, false), log_(log) {}
  int GetChannelAcceptorToken() override { return 4242; }
  PMStreamHub* OpenHostChannelsAnswering(PMStreamTypeFlag wanted,
                                         PMStreamTypeFlag& got,
                                         int token,
                                         const std::function<bool()>& answer) override {
    if (fail_before_token)
      return nullptr;  // as a domain that cannot take the token at all
    log_->Add("registered:" + brokertest::Hex32(wanted) + ":" + std::to_string(token));
    if (answer && !answer())
      return nullptr;
    return OpenHostChannels(wanted, got, token);
  }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag wanted,
                                PMStreamTypeFlag& got,
                                int token) override {
    if (hold)
      gate.Wait(brokertest::kWaitMs);
    return BrokerDomain::OpenHostChannels(wanted, got, token);
  }

  std::atomic<bool> hold{false};
  bool fail_before_token = false;
  talk_base::Event gate;

 private:
  CallLog* log_;
};

}  // namespace servingtest

#endif  // TESTS_RERIREZA_SERVINGTESTSUPPORT_H_
