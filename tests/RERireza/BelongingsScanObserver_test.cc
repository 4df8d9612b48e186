#include "RERireza/BelongingsScanObserver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RERireza/BelongingsRecord.h"

namespace belongings_scan_observer_test {

// Writes every call to a log shared by all observers, as "<name>:<call>".
class Recorder : public BelongingsScanObserver {
 public:
  Recorder(const std::string& name, std::vector<std::string>* log) : name_(name), log_(log) {}
  void addDiscoverBelongingRecord(BelongingsRecord* r) override {
    log_->push_back(name_ + ":add " + r->PeerName);
  }
  void delDiscoverBelongingRecord(BelongingsRecord* r) override {
    log_->push_back(name_ + ":del " + r->PeerName);
  }
  void OnScanEvent(int event) override {
    log_->push_back(name_ + ":event " + std::to_string(event));
  }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct Case {
  int event;
  uint32_t state;
  std::vector<std::string> calls;
};

TEST(BelongingsScanObserver, ReportReachesObserversInOrder) {
  const std::vector<std::string> none;
  const Case cases[] = {
      // Found by UDP or by a probe: the event first, then the add or delete, observer by observer.
      {1, 1, {"a:event 1", "b:event 1", "a:add rx", "b:add rx"}},
      {4, 1, {"a:event 4", "b:event 4", "a:add rx", "b:add rx"}},
      {1, 0, {"a:event 1", "b:event 1", "a:del rx", "b:del rx"}},
      {4, 0, {"a:event 4", "b:event 4", "a:del rx", "b:del rx"}},
      // Other states: the event alone.
      {1, 2, {"a:event 1", "b:event 1"}},
      // Sweep started and finished, and the codes in between: the event alone.
      {0, 1, {"a:event 0", "b:event 0"}},
      {2, 1, {"a:event 2", "b:event 2"}},
      {3, 1, {"a:event 3", "b:event 3"}},
      {5, 0, {"a:event 5", "b:event 5"}},
      // Outside 0 to 5: nothing.
      {6, 1, none},
      {-1, 1, none},
      {1000, 0, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("event " + std::to_string(c.event) + " state " + std::to_string(c.state));
    std::vector<std::string> log;
    Recorder a("a", &log);
    Recorder b("b", &log);
    BelongingsRecord record;
    record.PeerName = "rx";
    record.State = c.state;
    DispatchBelongingsScanReport({&a, &b}, c.event, record);
    EXPECT_EQ(c.calls, log);
  }
}

}  // namespace belongings_scan_observer_test
