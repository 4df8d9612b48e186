// The application's view of discovery: peers found or gone, and scan events.
#ifndef RERIREZA_BELONGINGSSCANOBSERVER_H_
#define RERIREZA_BELONGINGSSCANOBSERVER_H_

#include <functional>
#include <vector>

class BelongingsRecord;

// Scan events, the event codes of discovery reports.
enum {
  BELONGINGS_SCAN_FOUND_BY_UDP = 1,    // a peer answered the UDP query; the record describes it
  BELONGINGS_SCAN_SWEEP_STARTED = 3,   // a TCP sweep started; the record carries nothing
  BELONGINGS_SCAN_FOUND_BY_PROBE = 4,  // a peer answered a TCP probe; the record describes it
  BELONGINGS_SCAN_SWEEP_FINISHED = 5,  // a TCP sweep finished; the record carries nothing
};

// Implemented by the application. Every call comes on the thread that discovered (a LAN
// discovery thread), must not block for long, and must not wait for the thread that starts or
// stops scanning. The record passed is the reporter's and valid only during the call; an
// observer that keeps a peer keeps a copy.
class BelongingsScanObserver {
 public:
  BelongingsScanObserver() {}

  // A peer was found or is still present.
  virtual void addDiscoverBelongingRecord(BelongingsRecord* record) = 0;
  // A peer is gone.
  virtual void delDiscoverBelongingRecord(BelongingsRecord* record) = 0;
  // A scan event (BELONGINGS_SCAN_*).
  virtual void OnScanEvent(int event) = 0;

 protected:
  // Observers are not deleted through this interface.
  ~BelongingsScanObserver() {}
};

// How a report reaches a list of observers: calls its argument once with each observer, in the
// list's order, and returns when the last call has returned.
typedef std::function<void(const std::function<void(BelongingsScanObserver*)>&)> BelongingsScanEach;

// Passes one discovery report to the observers |each| goes through: codes outside 0 to 5 reach
// none; the others first reach every OnScanEvent; then, for events 1 and 4 only, every
// observer's addDiscoverBelongingRecord when the record's State is present (1), or
// delDiscoverBelongingRecord when it is gone (0), and nothing for other states. Each of these
// rounds is one pass of |each|. Runs on the reporting thread and returns when every observer has
// returned. Neither the observers nor the record are owned.
void DispatchBelongingsScanReport(const BelongingsScanEach& each,
                                  int event,
                                  BelongingsRecord& record);
// The same for a fixed list.
void DispatchBelongingsScanReport(const std::vector<BelongingsScanObserver*>& observers,
                                  int event,
                                  BelongingsRecord& record);

#endif  // RERIREZA_BELONGINGSSCANOBSERVER_H_
