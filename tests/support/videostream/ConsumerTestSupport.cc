/*
 * Implements the consumer tests' helpers. ConsumerSettings pushes values through the global
 * configuration's notification path and replays the first-seen originals when it is destroyed.
 * ScriptedStream uses up one queued result per write before falling back to the plain byte stream.
 * Reports and Barrier run on the consumer's worker thread, so Reports' methods take its mutex.
 */
#include "tests/support/videostream/ConsumerTestSupport.h"

namespace vsctest {

// Restores, in key order, each value saved by the first Set of that key, through the same
// notification path that Set uses.
ConsumerSettings::~ConsumerSettings() {
  for (auto& kv : saved_)
    Post(kv.first, kv.second);
}

void ConsumerSettings::Set(const std::string& key, const PMObj& value) {
  // Only the first Set of a key saves the old value, so setting a key twice still restores the
  // value it had before this object.
  if (!saved_.count(key))
    saved_[key] = VideoStreamConsumerExtendedConfiguration::g_VSCConfig.GetConfig(key);
  Post(key, value);
}

void ConsumerSettings::Post(const std::string& key, const PMObj& value) {
  // The value goes under "VALUE" in a dictionary and reaches the configuration as a notification
  // for |key|.
  PMDictionary payload;
  payload["VALUE"] = value;
  VideoStreamConsumerExtendedConfiguration::g_VSCConfig.OnNotified(key, &payload);
}

ScriptedStream::ScriptedStream() : pmtest::ByteStream({}, false) {}

talk_base::StreamResult ScriptedStream::SyncWriteAll(const void* data,
                                                     size_t len,
                                                     size_t* count,
                                                     int* error) {
  // Each write uses up one queued result. A non-success result is returned without writing
  // anything, an SR_SUCCESS entry lets that write go through, and an empty script makes every
  // write a plain one.
  if (!script.empty()) {
    const talk_base::StreamResult r = script.front();
    script.pop_front();
    // An error also stores 88 in |error| when the caller passed a place for it.
    if (r == talk_base::SR_ERROR && error)
      *error = 88;
    if (r != talk_base::SR_SUCCESS)
      return r;
  }
  return pmtest::ByteStream::SyncWriteAll(data, len, count, error);
}

std::vector<uint32_t> Words(const std::string& bytes) {
  // Trailing bytes that do not fill a word are dropped, so 10 bytes give 2 words.
  std::vector<uint32_t> words(bytes.size() / 4);
  // The copy is skipped when there is no whole word, so an empty or short string never reaches
  // memcpy.
  if (!words.empty())
    std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

Connection::Connection(PMSocketManager* manager, int timeoutSeconds) {
  int a = -1, b = -1;
  sockettest::TcpPair(&a, &b);
  // Each descriptor of the pair is wrapped in its own socket and LAN stream, and both streams get
  // the same timeout.
  near.reset(new PMLanStream(new PMSocket(manager, a)));
  far.reset(new PMLanStream(new PMSocket(manager, b)));
  near->SetTimeoutInterval(timeoutSeconds);
  far->SetTimeoutInterval(timeoutSeconds);
}

void Reports::OnStatus(void*, int status) {
  std::lock_guard<std::mutex> lock(mu);
  // Only the ENDED state counts as a failure. It also sets |failed|, which is manual-reset and so
  // stays set for any later waiter.
  if (status == PMCOMPONENT_STATE_ENDED) {
    ++failures;
    failed.Set();
  }
}

void Reports::OnScale(int index) {
  std::lock_guard<std::mutex> lock(mu);
  scales.push_back(index);
}

void Reports::Attach(VideoStreamConsumerExtended* c) {
  c->SignalComponentStatus.connect(this, &Reports::OnStatus);
  c->SignalScale.connect(this, &Reports::OnScale);
}

int Reports::Failures() {
  std::lock_guard<std::mutex> lock(mu);
  return failures;
}

std::vector<int> Reports::Scales() {
  std::lock_guard<std::mutex> lock(mu);
  return scales;
}

void Barrier::OnMessage(talk_base::Message*) {
  // Signals first, then blocks the worker on |release| with no timeout, so nothing posted after
  // the barrier runs until the test sets |release|.
  reached.Set();
  release.Wait(-1);
}

bool Barrier::Drain(talk_base::Thread* worker, int ms) {
  // The marker is handled after everything posted before it, so its event being set within |ms|
  // shows the queue has drained up to now; the result is false on timeout.
  Marker m;
  worker->Post(&m, 1);
  return m.reached.Wait(ms);
}

void Marker::OnMessage(talk_base::Message*) {
  reached.Set();
}

// Taking the factory global's address references it, so it is linked in before the facility is
// created by name.
VideoStreamConsumerExtended* MakeConsumer() {
  (void)&VideoStreamConsumerExtendedFactory::g_VSConsumerFactory;
  void* made = FacilityManager::GetFacilityManager()->CreateFacility(
      std::string(kVideoStreamerConsumerName));
  // The facility comes back as a void* to a PMVideoStreamer; casting through that base type first
  // gives the right address for the derived consumer.
  return static_cast<VideoStreamConsumerExtended*>(static_cast<PMVideoStreamer*>(made));
}

}  // namespace vsctest
