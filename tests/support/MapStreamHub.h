// A stream hub for tests and fuzz targets that holds streams by type; the
// streams stay the caller's.
#ifndef TESTS_SUPPORT_MAPSTREAMHUB_H_
#define TESTS_SUPPORT_MAPSTREAMHUB_H_

#include <map>

#include "common/PMStream.h"

namespace pmtest {

class MapStreamHub : public PMStreamHub {
 public:
  MapStreamHub();
  // The test's thread, before the hub is handed to a service.
  void Set(PMStreamTypeFlag type, PMStream* stream);
  void Dispose() override;
  PMStream* GetStream(PMStreamTypeFlag type) override;
  void ReturnConnectedStream(PMStream*) override;

 private:
  std::map<PMStreamTypeFlag, PMStream*> streams_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MAPSTREAMHUB_H_
