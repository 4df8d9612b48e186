/*
 * Implements the call log and the fake live-domain pieces. CallLog guards its list with a mutex,
 * and Take hands over everything recorded so far. FakeDomain makes its two tracers on first
 * request and owns them: mode 0 is a ProbingTracer and mode 1 a FakeTracer. SilentLanFactory
 * registers itself under the LAN domain's name for as long as it lives and makes Silent domains
 * that log into its own log.
 */
#include "tests/support/rerireza/LiveDomainTestSupport.h"

namespace pmtest {

void CallLog::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
}

std::vector<std::string> CallLog::Take() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> calls;
  // The swap leaves calls_ empty, so the next Take returns only calls made after this one.
  calls.swap(calls_);
  return calls;
}

FakeTracer::FakeTracer(PMLiveDomain* owner, const std::string& name, CallLog* log)
    : PMPeerTracer(owner, 5000), name_(name), log_(log) {}

bool FakeTracer::StartScan() {
  log_->Add(name_ + ":StartScan");
  return start_result;
}

void FakeTracer::StopScan() {
  log_->Add(name_ + ":StopScan");
}

void FakeTracer::Report(int event, BelongingsRecord& peer) {
  // The report is emitted synchronously on the caller's thread.
  SignalStatusReport(owner_domain_, event, peer);
}

bool ProbingTracer::DirectProbe(BelongingsRecord& peer) {
  log_->Add(name_ + ":DirectProbe");
  // The name is filled in even when probe_result is false.
  peer.PeerName = "probed";
  return probe_result;
}

FakeDomain::FakeDomain(const std::string& name, CallLog* log, bool has_tracers)
    : name_(name), log_(log), has_tracers_(has_tracers) {}

PMPeerTracer* FakeDomain::GetPeerTracer(int mode) {
  // Modes other than 0 and 1, or a domain made without tracers, give null. For domain "d", mode 1
  // makes a tracer named "d.1" whose calls log as "d.1:StartScan".
  if (!has_tracers_ || mode < 0 || mode > 1)
    return nullptr;
  if (!tracers_[mode]) {
    const std::string tracer_name = name_ + "." + std::to_string(mode);
    if (mode == 0)
      tracers_[mode].reset(new ProbingTracer(this, tracer_name, log_));
    else
      tracers_[mode].reset(new FakeTracer(this, tracer_name, log_));
  }
  return tracers_[mode].get();
}

ProbingTracer* FakeDomain::Query() {
  // Slot 0 only ever holds a ProbingTracer, so the cast matches. The result is null when the
  // domain has no tracers.
  return static_cast<ProbingTracer*>(GetPeerTracer(0));
}

FakeTracer* FakeDomain::Sweep() {
  return static_cast<FakeTracer*>(GetPeerTracer(1));
}

SilentLanFactory::SilentLanFactory() {
  registered_ = FacilityManager::GetFacilityManager()->RegisterFactory(kName, this);
}

SilentLanFactory::~SilentLanFactory() {
  // Unregistering only after its own registration succeeded leaves a factory registered by someone
  // else in place.
  if (registered_)
    FacilityManager::GetFacilityManager()->UnregisterFactory(kName);
}

void* SilentLanFactory::CreateFacility(const std::string& name) {
  if (name != kName)
    return nullptr;
  // Only its own name is answered, and the caller receives the new domain. The cast to
  // PMLiveDomain* comes before the conversion to void*, so a caller casting back to PMLiveDomain*
  // gets the right pointer.
  return static_cast<PMLiveDomain*>(new Silent(&log_));
}

}  // namespace pmtest
