/*
 * Keeps the attached domains in attach order along with a scanning flag. Starting or stopping a
 * scan acts on the query tracer of every attached domain, and a domain attached while scanning
 * gets its tracer started at once. A sweep tracer is started per domain on request and is
 * disconnected when it reports the end of its sweep. Every tracer report passes through
 * OnScanReport and is re-emitted. Listen disconnects before it connects, so repeated calls leave a
 * single connection.
 */
#include "RERireza/BelongingsManager.h"

#include <algorithm>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/BelongingsScanObserver.h"
#include "RERireza/PMLiveDomain.h"
#include "RERireza/PMPeerTracer.h"
#include "base/logging.h"

namespace {

// Returns null after logging when the domain has no query tracer; callers then skip that domain.
PMPeerTracer* QueryTracer(PMLiveDomain* domain) {
  PMPeerTracer* tracer = domain->GetPeerTracer(PMLIVEDOMAIN_TRACER_QUERY);
  if (!tracer)
    LOG_F(LS_WARNING) << "domain without a query tracer: " << domain->GetDomainName();
  return tracer;
}

}  // namespace

BelongingsManager::BelongingsManager() : scanning_(false) {}

BelongingsManager::~BelongingsManager() {
  disconnect_all();
}

bool BelongingsManager::Init() {
  return true;
}

void BelongingsManager::Listen(PMPeerTracer* tracer) {
  // A second connection would relay every report twice.
  tracer->SignalStatusReport.disconnect(this);
  tracer->SignalStatusReport.connect(this, &BelongingsManager::OnScanReport);
}

void BelongingsManager::SetLiveDomain(PMLiveDomain* domain) {
  if (!domain)
    return;
  PMPeerTracer* tracer = QueryTracer(domain);
  // The domain is kept even without a query tracer. There is no duplicate check, so attaching
  // twice lists it twice, and each UnsetLiveDomain call removes one entry.
  domains_.push_back(domain);
  if (scanning_ && tracer) {
    Listen(tracer);
    tracer->StartScan();
  }
}

bool BelongingsManager::UnsetLiveDomain(PMLiveDomain* domain) {
  auto it = std::find(domains_.begin(), domains_.end(), domain);
  if (it == domains_.end())
    return false;
  PMPeerTracer* tracer = QueryTracer(domain);
  if (scanning_ && tracer) {
    tracer->StopScan();
    tracer->SignalStatusReport.disconnect(this);
  }
  domains_.erase(it);
  return true;
}

void BelongingsManager::StartScanBelongings() {
  for (PMLiveDomain* domain : domains_) {
    PMPeerTracer* tracer = QueryTracer(domain);
    if (!tracer)
      continue;
    Listen(tracer);
    tracer->StartScan();
  }
  // The flag is set even when no domain has a tracer or none is attached, so domains attached
  // later still start scanning.
  scanning_ = true;
}

void BelongingsManager::StopScanBelongings() {
  if (!scanning_)
    return;
  for (PMLiveDomain* domain : domains_) {
    PMPeerTracer* tracer = QueryTracer(domain);
    if (!tracer)
      continue;
    tracer->StopScan();
    tracer->SignalStatusReport.disconnect(this);
  }
  scanning_ = false;
}

bool BelongingsManager::ProbeBelonging(BelongingsRecord& peer) {
  bool result = false;
  // The loop does not stop at the first match, so with duplicate entries the last probe's result
  // is returned. An unattached domain yields false.
  for (PMLiveDomain* domain : domains_) {
    if (domain != peer.Domain)
      continue;
    PMPeerTracer* tracer = QueryTracer(domain);
    result = tracer ? tracer->DirectProbe(peer) : false;
  }
  return result;
}

// The domain may be unattached. A null domain, or one without a sweep tracer, gives false with a
// warning.
bool BelongingsManager::StartProbeDomain(void* domain) {
  PMLiveDomain* live = static_cast<PMLiveDomain*>(domain);
  PMPeerTracer* tracer = live ? live->GetPeerTracer(PMLIVEDOMAIN_TRACER_SWEEP) : nullptr;
  if (!tracer) {
    LOG_F(LS_WARNING) << "no sweep tracer";
    return false;
  }
  Listen(tracer);
  LOG_F(LS_INFO) << "StartProbeDomain - SignalStatusReport connected";
  return tracer->StartScan();
}

void BelongingsManager::StopProbeDomain(void* domain) {
  PMLiveDomain* live = static_cast<PMLiveDomain*>(domain);
  PMPeerTracer* tracer = live ? live->GetPeerTracer(PMLIVEDOMAIN_TRACER_SWEEP) : nullptr;
  // This only stops the sweep; the connection is dropped in OnScanReport when the end-of-sweep
  // report arrives.
  if (tracer)
    tracer->StopScan();
}

void BelongingsManager::OnScanReport(PMLiveDomain* domain, int event, BelongingsRecord& peer) {
  // Only the sweep tracer's connection is dropped; the query tracer stays connected. The end
  // report is still relayed below.
  if (event == BELONGINGS_SCAN_SWEEP_FINISHED && domain) {
    if (PMPeerTracer* tracer = domain->GetPeerTracer(PMLIVEDOMAIN_TRACER_SWEEP))
      tracer->SignalStatusReport.disconnect(this);
    LOG_F(LS_INFO) << "direct prober disconnects status report";
  }
  SignalStatusReport(domain, event, peer);
}
