/*
 * Fans one discovery report out to observers: each valid event reaches every OnScanEvent first,
 * then peer events become add or delete calls chosen by the record's state. The vector overload
 * wraps its list in an each-function so both share one dispatcher.
 */
#include "RERireza/BelongingsScanObserver.h"

#include "RERireza/BelongingsRecord.h"

void DispatchBelongingsScanReport(const BelongingsScanEach& each,
                                  int event,
                                  BelongingsRecord& record) {
  if (event < 0 || event > 5)
    return;
  each([event](BelongingsScanObserver* observer) { observer->OnScanEvent(event); });
  // Only events 1 and 4 describe a peer; codes 0, 2, 3 and 5 stop after OnScanEvent.
  if (event != BELONGINGS_SCAN_FOUND_BY_UDP && event != BELONGINGS_SCAN_FOUND_BY_PROBE)
    return;
  if (record.State == BELONGINGS_STATE_PRESENT) {
    each([&record](BelongingsScanObserver* observer) {
      observer->addDiscoverBelongingRecord(&record);
    });
  } else if (record.State == BELONGINGS_STATE_GONE) {
    each([&record](BelongingsScanObserver* observer) {
      observer->delDiscoverBelongingRecord(&record);
    });
  }
}

void DispatchBelongingsScanReport(const std::vector<BelongingsScanObserver*>& observers,
                                  int event,
                                  BelongingsRecord& record) {
  DispatchBelongingsScanReport(
      [&observers](const std::function<void(BelongingsScanObserver*)>& call) {
        for (BelongingsScanObserver* observer : observers)
          call(observer);
      },
      event, record);
}
