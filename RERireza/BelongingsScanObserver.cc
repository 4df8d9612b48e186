#include "RERireza/BelongingsScanObserver.h"

#include "RERireza/BelongingsRecord.h"

void DispatchBelongingsScanReport(const std::vector<BelongingsScanObserver*>& observers,
                                  int event,
                                  BelongingsRecord& record) {
  if (event < 0 || event > 5)
    return;
  for (BelongingsScanObserver* observer : observers)
    observer->OnScanEvent(event);
  if (event != BELONGINGS_SCAN_FOUND_BY_UDP && event != BELONGINGS_SCAN_FOUND_BY_PROBE)
    return;
  if (record.State == BELONGINGS_STATE_PRESENT) {
    for (BelongingsScanObserver* observer : observers)
      observer->addDiscoverBelongingRecord(&record);
  } else if (record.State == BELONGINGS_STATE_GONE) {
    for (BelongingsScanObserver* observer : observers)
      observer->delDiscoverBelongingRecord(&record);
  }
}
