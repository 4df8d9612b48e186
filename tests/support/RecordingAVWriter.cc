/*
 * Stands in for the AV writer facility in tests. A factory is registered with the facility manager
 * for its own lifetime and hands out recording writers, each of which appends one text line per
 * call to the factory's shared journal. The journal is guarded by one mutex and one condition
 * variable, which wake threads waiting for calls and also wake a video mux held until the test
 * grants permits. Writers answer from the journal's settings: Open and Start refuse when told to,
 * the Make calls return fresh packets, and the Mux calls return heap buffers filled with a
 * per-writer numbered pattern that ReleaseMuxed deletes.
 */
#include "tests/support/RecordingAVWriter.h"

#include <chrono>

#include "common/PMSystemTick.h"

namespace pmtest {

namespace {

// The packet's length and first byte of the adapter's copy (set by the adapter).
std::string Describe(PMAVPacket* packet) {
  // Formats as m_WriterWord1,m_Type,first byte, reading the byte only when both the data pointer
  // and m_WriterWord1 are set and printing 0 otherwise; for example 12, 1 and data starting with 5
  // give "12,1,5".
  return std::to_string(packet->m_WriterWord1) + "," + std::to_string(packet->m_Type) + "," +
         std::to_string(packet->m_Data && packet->m_WriterWord1 ? packet->m_Data[0] : 0);
}

}  // namespace

void AVWriterJournal::Add(const std::string& call) {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.push_back(call);
  // The one notify_all wakes both WaitFor and a held EnterVideoMux; each rechecks its own
  // condition.
  changed_.notify_all();
}

std::vector<std::string> AVWriterJournal::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

int AVWriterJournal::Count(const std::string& prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (const std::string& c : calls_)
    n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

bool AVWriterJournal::WaitFor(const std::string& prefix, int n, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // The count is redone after every wake-up because any Add or Permit notifies; waiting until a
    // fixed deadline keeps those wake-ups from stretching the total wait.
    int have = 0;
    for (const std::string& c : calls_)
      have += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    if (have >= n)
      return true;
    if (changed_.wait_until(lock, until) == std::cv_status::timeout)
      return false;
  }
}

std::vector<uint32_t> AVWriterJournal::VideoMuxTicks() {
  std::lock_guard<std::mutex> lock(mutex_);
  return muxTicks_;
}

void AVWriterJournal::Permit(int n) {
  std::lock_guard<std::mutex> lock(mutex_);
  permits_ += n;
  changed_.notify_all();
}

void AVWriterJournal::EnterVideoMux() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The tick is taken before any hold, so it marks when the worker reached the mux, not when it
  // was let go.
  muxTicks_.push_back(PMGetTicks());
  if (!holdVideoMux)
    return;
  // The wait is bounded at 30 seconds so that a test that never permits cannot hold the worker
  // forever; on time-out the function returns without consuming a permit.
  changed_.wait_for(lock, std::chrono::seconds(30), [this] { return permits_ > 0; });
  if (permits_ > 0)
    --permits_;
}

RecordingAVWriter::RecordingAVWriter(AVWriterJournal* journal) : journal_(journal) {}

RecordingAVWriter::~RecordingAVWriter() {
  // Logged as "~" so a test can see the writer was deleted; the journal must outlive every writer.
  journal_->Add("~");
}

bool RecordingAVWriter::Open(VSBulletinBoard*, const std::string& file_name) {
  journal_->Add("Open(" + file_name + ")");
  // The attempt is logged even when it is refused.
  return !journal_->refuseOpen;
}

bool RecordingAVWriter::Start(bool video, bool audio) {
  journal_->Add("Start(" + std::to_string(video) + "," + std::to_string(audio) + ")");
  return !journal_->refuseStart;
}

void RecordingAVWriter::Stop() {
  journal_->Add("Stop");
}

void RecordingAVWriter::SetVideoHeader(const uint8_t*, uint32_t length) {
  journal_->Add("SetVideoHeader(" + std::to_string(length) + ")");
}

void RecordingAVWriter::SetAudioHeader(const uint8_t*, uint32_t length) {
  journal_->Add("SetAudioHeader(" + std::to_string(length) + ")");
}

void RecordingAVWriter::BeginFile() {
  journal_->Add("BeginFile");
}

void RecordingAVWriter::BeginStream(int* flags) {
  // A null flags pointer is logged as -1.
  journal_->Add("BeginStream(" + std::to_string(flags ? *flags : -1) + ")");
}

PMAVPacket* RecordingAVWriter::MakeVideoPacket(uint8_t*,
                                               uint32_t length,
                                               const int32_t* key_and_time) {
  // key_and_time must point to two values; the second is printed as unsigned, so -1 appears as
  // 4294967295.
  journal_->Add("MakeVideoPacket(" + std::to_string(length) + "," +
                std::to_string(key_and_time[0]) + "," +
                std::to_string(static_cast<uint32_t>(key_and_time[1])) + ")");
  // The packet is allocated here, not kept by the writer, and has no data pointer.
  return new PMAVPacket{length, 0, 99, nullptr};
}

PMAVPacket* RecordingAVWriter::MakeAudioPacket(uint8_t*, uint32_t length, uint32_t time) {
  journal_->Add("MakeAudioPacket(" + std::to_string(length) + "," + std::to_string(time) + ")");
  return new PMAVPacket{length, 0, 99, nullptr};
}

void RecordingAVWriter::WriteVideoPacket(PMAVPacket* packet) {
  journal_->Add("WriteVideoPacket(" + Describe(packet) + ")");
}

void RecordingAVWriter::WriteAudioPacket(PMAVPacket* packet) {
  journal_->Add("WriteAudioPacket(" + Describe(packet) + ")");
}

uint32_t RecordingAVWriter::MuxVideoPacket(PMAVPacket* packet, uint8_t** out) {
  journal_->Add("MuxVideoPacket(" + Describe(packet) + ")");
  journal_->EnterVideoMux();
  // The buffer is made after the hold, so a held packet gets its sequence number only once it is
  // let go.
  return Produce(journal_->videoMuxSize, out);
}

uint32_t RecordingAVWriter::MuxAudioPacket(PMAVPacket* packet, uint8_t** out) {
  journal_->Add("MuxAudioPacket(" + Describe(packet) + ")");
  return Produce(journal_->audioMuxSize, out);
}

void RecordingAVWriter::ReleaseMuxed(uint8_t* data, uint32_t length) {
  journal_->Add("ReleaseMuxed(" + std::to_string(length) + ")");
  // Produce allocates with new[], which this delete[] matches.
  delete[] data;
}

uint8_t RecordingAVWriter::Pattern(uint32_t seq, uint32_t i) {
  // Wraps modulo 256: seq 2 at offset 3 gives 65, and seq 9 at offset 0 gives 279 mod 256 = 23.
  return static_cast<uint8_t>(seq * 31 + i);
}

uint32_t RecordingAVWriter::Produce(uint32_t size, uint8_t** out) {
  // Video and audio share one counter, so sequence numbers follow the order of all Mux calls on
  // this writer.
  const uint32_t seq = muxed_++;
  // At least one byte is allocated, so a zero size still yields a pointer for ReleaseMuxed to
  // delete.
  uint8_t* buffer = new uint8_t[size ? size : 1];
  for (uint32_t i = 0; i < size; ++i)
    buffer[i] = Pattern(seq, i);
  *out = buffer;
  return size;
}

RecordingAVWriterFactory::RecordingAVWriterFactory() {
  // The facility is served only while the factory exists; the destructor unregisters it.
  FacilityManager::GetFacilityManager()->RegisterFactory(kAVWriterFacility, this);
}

RecordingAVWriterFactory::~RecordingAVWriterFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kAVWriterFacility);
}

void* RecordingAVWriterFactory::CreateFacility(const std::string& name) {
  // Any other name gets null.
  if (name != kAVWriterFacility)
    return nullptr;
  journal.Add("create");
  // Casting to AVWriter* before the conversion to void* means a receiver that casts back to
  // AVWriter* gets the right base pointer.
  return static_cast<AVWriter*>(new RecordingAVWriter(&journal));
}

}  // namespace pmtest
