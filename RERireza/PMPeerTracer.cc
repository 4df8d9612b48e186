/*
 * Stores the owner domain and scan interval; the base DirectProbe reports no answer.
 */
#include "RERireza/PMPeerTracer.h"

PMPeerTracer::PMPeerTracer(PMLiveDomain* owner, int scan_interval_ms)
    : owner_domain_(owner), scan_interval_ms_(scan_interval_ms) {}

PMPeerTracer::~PMPeerTracer() {}

bool PMPeerTracer::DirectProbe(BelongingsRecord& /*peer*/) {
  return false;
}
