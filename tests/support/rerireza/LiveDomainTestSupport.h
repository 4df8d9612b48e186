// Fake live domains and peer tracers for the tests of the player core: a domain that overrides
// only what it must, with tracers that record what they were asked and report on demand.
#ifndef TESTS_SUPPORT_RERIREZA_LIVEDOMAINTESTSUPPORT_H_
#define TESTS_SUPPORT_RERIREZA_LIVEDOMAINTESTSUPPORT_H_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMPeerReception.h"
#include "RERireza/PMPeerTracer.h"
#include "common/FacilityManager.h"

namespace pmtest {

// What the fakes were asked, in order, as "<domain>.<tracer mode>:<call>". Any thread.
class CallLog {
 public:
  void Add(const std::string& call);
  std::vector<std::string> Take();

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

// A tracer that overrides only the pure operations; Report emits as the domain's tracer would.
class FakeTracer : public PMPeerTracer {
 public:
  FakeTracer(PMLiveDomain* owner, const std::string& name, CallLog* log);

  bool Init() override { return true; }
  bool StartScan() override;
  void StopScan() override;
  void SetScanInterval(int ms) override { scan_interval_ms_ = ms; }

  // Emits a report on the calling thread, as the tracer's own thread does.
  void Report(int event, BelongingsRecord& peer);

  PMLiveDomain* owner() const { return owner_domain_; }
  int interval() const { return scan_interval_ms_; }

  bool start_result = true;

 protected:
  std::string name_;
  CallLog* log_;
};

// A tracer that probes: completes the record with a name and answers |probe_result|.
class ProbingTracer : public FakeTracer {
 public:
  using FakeTracer::FakeTracer;
  bool DirectProbe(BelongingsRecord& peer) override;
  bool probe_result = true;
};

// A domain that overrides only the pure operations; its tracers are made on first request, as
// the LAN domain makes them, unless |has_tracers| is false.
class FakeDomain : public PMLiveDomain {
 public:
  FakeDomain(const std::string& name, CallLog* log, bool has_tracers = true);

  bool Init() override { return true; }
  bool Login(std::string, std::string) override { return true; }
  PMPeerTracer* GetPeerTracer(int mode) override;
  PMPeerReception* GetPeerReception() override { return nullptr; }
  std::string GetDomainName() override { return name_; }
  PMStream* GetPeerAuthChannel(BelongingsRecord&, int) override { return nullptr; }
  PMStreamHub* SetupChannels(PMStreamTypeFlag, PMStreamTypeFlag&) override { return nullptr; }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag, PMStreamTypeFlag&) override { return nullptr; }
  PMStreamHub* SetupChannels(uint32_t, PMStreamTypeFlag, PMStreamTypeFlag&, int, int*) override {
    return nullptr;
  }
  PMStreamHub* OpenHostChannels(PMStreamTypeFlag, PMStreamTypeFlag&, int) override {
    return nullptr;
  }
  void ReturnStreamHub(PMStreamHub*) override {}
  PMLiveDomainGroup* NewGroup(std::string) override { return nullptr; }

  // The tracer of |mode| (made now if need be).
  ProbingTracer* Query();
  FakeTracer* Sweep();

 private:
  std::string name_;
  CallLog* log_;
  bool has_tracers_;
  std::unique_ptr<FakeTracer> tracers_[2];
};

// A reception that overrides only the pure operations.
class FakeReception : public PMPeerReception {
 public:
  explicit FakeReception(PMLiveDomain* owner) : PMPeerReception(owner) {}
  void Start() override {}
  void Stop() override {}
  PMLiveDomain* owner() const { return owner_domain_; }
};

// Stands in for the LAN domain while it lives, for tests whose system facade logs in but must
// not discover anything: the domain accepts the login and never answers. When a LAN domain
// factory is registered already (a program that links the real one), that one stays.
class SilentLanFactory : public FacilityFactory {
 public:
  static constexpr const char* kName = "LiveDomain_Lan";
  SilentLanFactory();
  ~SilentLanFactory() override;
  void* CreateFacility(const std::string& name) override;

 private:
  class Silent : public FakeDomain {
   public:
    explicit Silent(CallLog* log) : FakeDomain(kName, log) {}
    bool Login(std::string, std::string) override { return true; }
  };

  bool registered_;
  CallLog log_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RERIREZA_LIVEDOMAINTESTSUPPORT_H_
