// What the receivers' tests share: the boards a receiver finds on its thread, a scripted stream
// that records how it is read, a sink that keeps what a receiver delivers and answers its
// requests, and the pump that waits for a receiver's end on the creating thread.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_RECEIVERTESTSUPPORT_H_
#define TESTS_SUPPORT_VIDEOSTREAM_RECEIVERTESTSUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/sigslot.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMPropertyObserver.h"
#include "common/PMPropertySheet.h"
#include "tests/support/ByteStream.h"

namespace rxtest {

// Little-endian words and the three framings' headers, as bytes.
std::string LE32(uint32_t v);
std::string LE64(uint64_t v);
std::string Payload(size_t n, char seed = 'a');

// The feature board, its player board with a property sheet, and the streamer's board with its
// own sheet, registered as "VS_BulletinBoard" of the constructing thread until destruction.
struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard vs;

  Boards();
  ~Boards();
  PMPropertySheet* playerSheet() { return player.PropertySheet; }
  PMPropertySheet* vsSheet() { return vs.m_PropertySheet; }
};

// One SyncReadAll call: bytes asked, tries, seconds.
struct ReadCall {
  size_t len;
  int tries;
  int seconds;
  bool operator==(const ReadCall& o) const {
    return len == o.len && tries == o.tries && seconds == o.seconds;
  }
};

// A ByteStream read as a LAN stream reads: 0 tries ends at the first empty wait with SR_BLOCK;
// n tries give up with SR_ERROR (-1) after n empty waits in a row. Records every call. The
// receiver's worker reads; the test looks at |calls| after the worker ended.
class ScriptStream : public pmtest::ByteStream {
 public:
  explicit ScriptStream(std::vector<std::string> pieces, bool closeAtEnd = true)
      : ByteStream(std::move(pieces), closeAtEnd) {}
  std::vector<ReadCall> calls;

  talk_base::StreamResult SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) override;
};

// What a receiver delivered: copies of the records' fields.
struct Delivered {
  int type;
  std::string payload;
  uint32_t timestamp;
  uint64_t wide;
  int key;
  uint32_t scale;
  uint32_t arrival;
  std::chrono::steady_clock::time_point when;
};

// Keeps deliveries, counts upstream requests and component states; with |answer| it answers each
// delivery at once with a downstream request (the receiver's OnDataRequest). Deliveries and
// requests come on the worker; states on the pumping thread.
class Sink : public sigslot::has_slots<> {
 public:
  template <class Stage>
  void Attach(Stage* stage, bool answer) {
    answer_ = answer;
    ask_ = [stage] { stage->OnDataRequest(0, nullptr); };
    stage->SignalDataReady.connect(this, &Sink::OnDataReady);
    stage->SignalDataRequest.connect(this, &Sink::OnRequest);
    stage->SignalComponentStatus.connect(this, &Sink::OnStatus);
  }
  void OnDataReady(int type, void* record);
  void OnRequest(int, void*);
  void OnStatus(void*, int state);
  // Waits (bounded) until |n| records came.
  bool WaitDelivered(size_t n, int ms = 10000);
  bool WaitRequests(int n, int ms = 10000);
  std::vector<Delivered> delivered();
  int requests();
  std::vector<int> states;
  bool ended = false;

 private:
  bool answer_ = false;
  std::function<void()> ask_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Delivered> delivered_;
  int requests_ = 0;
};

// Counts the changes of one property of a sheet; the receiver's worker makes them.
class PropertyChanges : public PMPropertyObserver {
 public:
  PropertyChanges(PMPropertySheet* sheet, const std::string& name);
  ~PropertyChanges();
  void OnPropertyChange(const std::string&, PMObj&, PMObj&) override;
  bool WaitFor(int n, int ms = 10000);

 private:
  PMPropertySheet* sheet_;
  std::string name_;
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

// Wraps the test's thread as a library thread, so that a receiver made on it reports its end
// there; Pump dispatches until the sink saw the end (bounded).
class MainThread {
 public:
  MainThread();
  ~MainThread();
  bool PumpUntilEnded(Sink* sink, int ms = 10000);

 private:
  talk_base::Thread* main_;
};

}  // namespace rxtest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_RECEIVERTESTSUPPORT_H_
