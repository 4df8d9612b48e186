/*
 * Implements the receiver tests' helpers: byte builders for little-endian words and recognisable
 * payloads, boards registered under kVSBulletinBoardFacility for the object's life, a ByteStream
 * whose SyncReadAll runs a tries-limited retry loop over SyncRead and logs each call, a sink that
 * copies each delivery and can answer it with a request, a property-change counter, and a wrapper
 * that makes the test thread a library thread. The sink and the counter each share a mutex and
 * condition variable between the reporting worker and the waiting test thread. states and ended
 * are left unlocked.
 */
#include "tests/support/videostream/ReceiverTestSupport.h"

namespace rxtest {

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::string LE64(uint64_t v) {
  // The low 32 bits come first, then the high ones, giving eight little-endian bytes.
  return LE32(static_cast<uint32_t>(v)) + LE32(static_cast<uint32_t>(v >> 32));
}

std::string Payload(size_t n, char seed) {
  std::string p(n, '\0');
  for (size_t i = 0; i < n; ++i)
    p[i] = static_cast<char>(seed + i % 23);
  return p;
}

Boards::Boards() {
  player.PropertySheet = new PMPropertySheet();
  feature.PlayerBoard = &player;
  vs.m_FeatureBoard = &feature;
  vs.m_PropertySheet = new PMPropertySheet();
  vs.m_EncoderThreads = 1;
  // The registration is per thread, so only a receiver created on this thread finds these boards.
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
}

Boards::~Boards() {
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

talk_base::StreamResult ScriptStream::SyncReadAll(void* buffer,
                                                  size_t len,
                                                  size_t* read,
                                                  int* error,
                                                  int tries,
                                                  int seconds,
                                                  int microseconds) {
  // Each call is recorded before reading, so short and failed reads appear in |calls| too.
  calls.push_back({len, tries, seconds});
  size_t done = 0;
  int empty = 0;
  int err = 0;
  talk_base::StreamResult result = talk_base::SR_SUCCESS;
  while (done < len) {
    size_t got = 0;
    result =
        SyncRead(static_cast<char*>(buffer) + done, len - done, &got, &err, seconds, microseconds);
    done += got;
    // A stream error stops at once, and the bytes already copied still count in |done|.
    if (result == talk_base::SR_ERROR)
      break;
    if (done == len)
      break;
    // Any bytes received reset the count of empty reads.
    if (got > 0) {
      empty = 0;
      continue;
    }
    // With no tries the loop ends at the first empty read and returns whatever SyncRead returned
    // for it, such as SR_BLOCK.
    if (tries <= 0)
      break;
    // |empty| counts empty reads in a row. With tries 3, the third consecutive empty read fails
    // with SR_ERROR and error -1.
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

void Sink::OnDataReady(int type, void* record) {
  Delivered d{};
  d.type = type;
  d.when = std::chrono::steady_clock::now();
  // Type 0 records are read as VideoData and any other type as VS_PipelineData. For the latter,
  // key, scale and arrival stay zero from the value-initialisation, and a null buffer leaves the
  // payload empty.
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
  // Notifying after the lock is released means woken waiters don't block on it.
  cv_.notify_all();
  // The answering request goes out only after the delivery is recorded and waiters are notified,
  // and it is made from inside the receiver's own signal.
  if (answer_)
    ask_();
}

void Sink::OnRequest(int, void*) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++requests_;
  }
  cv_.notify_all();
}

void Sink::OnStatus(void*, int state) {
  // Not locked: these are written on the pumping thread.
  states.push_back(state);
  if (state == PMCOMPONENT_STATE_ENDED)
    ended = true;
}

// Returns false if fewer than n records arrived within ms; if n have already arrived it returns at
// once.
bool Sink::WaitDelivered(size_t n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return delivered_.size() >= n; });
}

bool Sink::WaitRequests(int n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_ >= n; });
}

std::vector<Delivered> Sink::delivered() {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy, so callers can iterate without holding the lock.
  return delivered_;
}

int Sink::requests() {
  std::lock_guard<std::mutex> lock(mu_);
  return requests_;
}

PropertyChanges::PropertyChanges(PMPropertySheet* sheet, const std::string& name)
    : sheet_(sheet), name_(name) {
  // The sheet must outlive this object, because the destructor removes the observer from it.
  sheet_->AddObserver(name_, this);
}

PropertyChanges::~PropertyChanges() {
  sheet_->RemoveObserver(name_, this);
}

// Every change notification for the watched name counts, whatever the old and new values are.
void PropertyChanges::OnPropertyChange(const std::string&, PMObj&, PMObj&) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  cv_.notify_all();
}

bool PropertyChanges::WaitFor(int n, int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return count_ >= n; });
}

MainThread::MainThread() : main_(talk_base::ThreadManager::WrapCurrentThread()) {}

MainThread::~MainThread() {
  // Wrapping and unwrapping both act on the calling thread, so construction and destruction belong
  // on the same thread.
  talk_base::ThreadManager::UnwrapCurrentThread();
}

bool MainThread::PumpUntilEnded(Sink* sink, int ms) {
  return main_->ProcessMessagesUntil(sink->ended, ms);
}

}  // namespace rxtest
