// What the receivers' tests share: the boards a receiver finds on its thread, a scripted stream
// that records how it is read, a sink that keeps what a receiver delivers and answers its
// requests, and the pump that waits for a receiver's end on the creating thread.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_RECEIVERTESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_RECEIVERTESTSUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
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
inline std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string LE64(uint64_t v) {
  return LE32(static_cast<uint32_t>(v)) + LE32(static_cast<uint32_t>(v >> 32));
}
inline std::string Payload(size_t n, char seed = 'a') {
  std::string p(n, '\0');
  for (size_t i = 0; i < n; ++i)
    p[i] = static_cast<char>(seed + i % 23);
  return p;
}

// The feature board, its player board with a property sheet, and the streamer's board with its
// own sheet, registered as "VS_BulletinBoard" of the constructing thread until destruction.
struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard vs;

  Boards() {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    vs.m_FeatureBoard = &feature;
    vs.m_PropertySheet = new PMPropertySheet();
    vs.m_EncoderThreads = 1;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
  }
  ~Boards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  }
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
                                      int microseconds) override {
    calls.push_back({len, tries, seconds});
    size_t done = 0;
    int empty = 0;
    int err = 0;
    talk_base::StreamResult result = talk_base::SR_SUCCESS;
    while (done < len) {
      size_t got = 0;
      result = SyncRead(static_cast<char*>(buffer) + done, len - done, &got, &err, seconds,
                        microseconds);
      done += got;
      if (result == talk_base::SR_ERROR)
        break;
      if (done == len)
        break;
      if (got > 0) {
        empty = 0;
        continue;
      }
      if (tries <= 0)
        break;
      if (++empty >= tries) {
        result = talk_base::SR_ERROR;
        err = -1;
        break;
      }
    }
    if (read)
      *read = done;
    if (error)
      *error = done < len ? err : 0;
    return done < len ? result : talk_base::SR_SUCCESS;
  }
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
  void OnDataReady(int type, void* record) {
    Delivered d{};
    d.type = type;
    d.when = std::chrono::steady_clock::now();
    if (type == 0) {
      VideoData* v = static_cast<VideoData*>(record);
      d.payload.assign(reinterpret_cast<const char*>(v->buffer), v->length);
      d.timestamp = v->timestamp;
      d.wide = v->wideTimestamp;
      d.key = v->keyFrame;
      d.scale = v->scale;
      d.arrival = v->arrivalTime;
    } else {
      VS_PipelineData* a = static_cast<VS_PipelineData*>(record);
      if (a->buffer)
        d.payload.assign(reinterpret_cast<const char*>(a->buffer), a->length);
      d.timestamp = a->timestamp;
      d.wide = a->wideTimestamp;
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      delivered_.push_back(d);
    }
    cv_.notify_all();
    if (answer_)
      ask_();
  }
  void OnRequest(int, void*) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++requests_;
    }
    cv_.notify_all();
  }
  void OnStatus(void*, int state) {
    states.push_back(state);
    if (state == PMCOMPONENT_STATE_ENDED)
      ended = true;
  }
  // Waits (bounded) until |n| records came.
  bool WaitDelivered(size_t n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                        [&] { return delivered_.size() >= n; });
  }
  bool WaitRequests(int n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_ >= n; });
  }
  std::vector<Delivered> delivered() {
    std::lock_guard<std::mutex> lock(mu_);
    return delivered_;
  }
  int requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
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
  PropertyChanges(PMPropertySheet* sheet, const std::string& name) : sheet_(sheet), name_(name) {
    sheet_->AddObserver(name_, this);
  }
  ~PropertyChanges() { sheet_->RemoveObserver(name_, this); }
  void OnPropertyChange(const std::string&, PMObj&, PMObj&) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++count_;
    }
    cv_.notify_all();
  }
  bool WaitFor(int n, int ms = 10000) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
  }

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
  MainThread() : main_(talk_base::ThreadManager::WrapCurrentThread()) {}
  ~MainThread() { talk_base::ThreadManager::UnwrapCurrentThread(); }
  bool PumpUntilEnded(Sink* sink, int ms = 10000) {
    return main_->ProcessMessagesUntil(sink->ended, ms);
  }

 private:
  talk_base::Thread* main_;
};

}  // namespace rxtest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_RECEIVERTESTSUPPORT_H_
