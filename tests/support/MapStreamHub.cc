/*
 * Maps each stream type to a stream the test set; unknown types give NULL, and disposing or
 * returning a stream does nothing.
 */
#include "tests/support/MapStreamHub.h"

namespace pmtest {

MapStreamHub::MapStreamHub() : PMStreamHub(NULL) {}

void MapStreamHub::Set(PMStreamTypeFlag type, PMStream* stream) {
  streams_[type] = stream;
}

void MapStreamHub::Dispose() {}

PMStream* MapStreamHub::GetStream(PMStreamTypeFlag type) {
  auto it = streams_.find(type);
  return it == streams_.end() ? NULL : it->second;
}

void MapStreamHub::ReturnConnectedStream(PMStream*) {}

}  // namespace pmtest
