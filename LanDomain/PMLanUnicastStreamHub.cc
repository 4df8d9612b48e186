/*
 * Keeps one fan-out stream per carrier stream type. Each is built on first request from the
 * group's member streams of that type and stays cached until it is returned or the hub is
 * destroyed. While cached, it is connected to the group's channel-change signal.
 */
#include "LanDomain/PMLanUnicastStreamHub.h"

#include "LanDomain/PMLanUnicastGroup.h"
#include "LanDomain/PMLanUnicastStream.h"
#include "base/logging.h"

PMLanUnicastStreamHub::PMLanUnicastStreamHub(PMLanUnicastGroup* group)
    : PMStreamHub(group), group_(group) {}

PMLanUnicastStreamHub::~PMLanUnicastStreamHub() {
  for (auto& entry : cache_)
    delete entry.second;
  cache_.clear();
}

void PMLanUnicastStreamHub::Dispose() {
  group_->ReturnStreamHub(this);
}

PMStream* PMLanUnicastStreamHub::GetStream(PMStreamTypeFlag type) {
  const PMStreamTypeFlag key = PMCarrierStreamType(type);
  auto it = cache_.find(key);
  if (it != cache_.end()) {
    LOG(LS_VERBOSE) << "Providing cached stream";
    return it->second;
  }
  PMStreamList* members = group_->GetStreams(key);
  if (!members)
    return NULL;
  // Not counted, so the member streams get no reference and must outlive this stream; the list
  // from the group becomes the stream's.
  PMLanUnicastStream* stream = new PMLanUnicastStream(members, false);
  cache_[key] = stream;
  group_->SignalChannelChange.connect(stream, &PMLanUnicastStream::OnChannelChange);
  return stream;
}

void PMLanUnicastStreamHub::ReturnConnectedStream(PMStream* stream) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->second != stream)
      continue;
    LOG_F(LS_VERBOSE) << "(" << static_cast<void*>(stream) << ")"
                      << "Returning closed stream";
    // Disconnected before the delete, so the group's signal keeps no slot on the freed stream; the
    // function returns right after erase, because the iterator is then invalid.
    group_->SignalChannelChange.disconnect(it->second);
    delete it->second;
    cache_.erase(it);
    return;
  }
}

void PMLanUnicastStreamHub::CloseAll() {
  for (auto& entry : cache_)
    entry.second->Close();
}
