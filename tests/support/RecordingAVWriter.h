// A writer for the video-mode transmit adapter that records every call and its arguments, in
// order, into a journal that outlives it (the adapter owns and deletes the writer). It can refuse
// Open and Start, its Mux calls produce buffers of set sizes, and a test can hold the adapter's
// worker inside MuxVideoPacket, one packet at a time.
//
// RecordingAVWriterFactory registers itself under "VS_Utility_AVWriter_ffmpeg" for its scope;
// tests only, never the program.
#ifndef TESTS_SUPPORT_RECORDINGAVWRITER_H_
#define TESTS_SUPPORT_RECORDINGAVWRITER_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/FacilityManager.h"
#include "common/PMSystemTick.h"
#include "session-control/ConferenceControl/AVWriter.h"

namespace pmtest {

// Shared by the test and the writers a factory makes; any thread.
class AVWriterJournal {
 public:
  // What the writers do.
  std::atomic<bool> refuseOpen{false};
  std::atomic<bool> refuseStart{false};
  std::atomic<uint32_t> videoMuxSize{0};
  std::atomic<uint32_t> audioMuxSize{0};
  // While set, every MuxVideoPacket waits for a permit (Permit) before it returns.
  std::atomic<bool> holdVideoMux{false};

  void Add(const std::string& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The calls whose text begins with |prefix|.
  int Count(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const std::string& c : calls_)
      n += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
    return n;
  }
  // Blocks until at least |n| calls begin with |prefix|, at most |ms|.
  bool WaitFor(const std::string& prefix, int n, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      int have = 0;
      for (const std::string& c : calls_)
        have += c.compare(0, prefix.size(), prefix) == 0 ? 1 : 0;
      if (have >= n)
        return true;
      if (changed_.wait_until(lock, until) == std::cv_status::timeout)
        return false;
    }
  }
  // The system tick at each MuxVideoPacket, in order.
  std::vector<uint32_t> VideoMuxTicks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return muxTicks_;
  }

  // Lets one held MuxVideoPacket return.
  void Permit(int n = 1) {
    std::lock_guard<std::mutex> lock(mutex_);
    permits_ += n;
    changed_.notify_all();
  }
  // The writer's side: records the tick and, while held, waits (bounded) for a permit.
  void EnterVideoMux() {
    std::unique_lock<std::mutex> lock(mutex_);
    muxTicks_.push_back(PMGetTicks());
    if (!holdVideoMux)
      return;
    changed_.wait_for(lock, std::chrono::seconds(30), [this] { return permits_ > 0; });
    if (permits_ > 0)
      --permits_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<uint32_t> muxTicks_;
  int permits_ = 0;
};

class RecordingAVWriter : public AVWriter {
 public:
  explicit RecordingAVWriter(AVWriterJournal* journal) : journal_(journal) {}
  ~RecordingAVWriter() override { journal_->Add("~"); }

  bool Open(VSBulletinBoard*, const std::string& file_name) override {
    journal_->Add("Open(" + file_name + ")");
    return !journal_->refuseOpen;
  }
  bool Start(bool video, bool audio) override {
    journal_->Add("Start(" + std::to_string(video) + "," + std::to_string(audio) + ")");
    return !journal_->refuseStart;
  }
  void Stop() override { journal_->Add("Stop"); }
  void SetVideoHeader(const uint8_t*, uint32_t length) override {
    journal_->Add("SetVideoHeader(" + std::to_string(length) + ")");
  }
  void SetAudioHeader(const uint8_t*, uint32_t length) override {
    journal_->Add("SetAudioHeader(" + std::to_string(length) + ")");
  }
  void BeginFile() override { journal_->Add("BeginFile"); }
  void BeginStream(int* flags) override {
    journal_->Add("BeginStream(" + std::to_string(flags ? *flags : -1) + ")");
  }
  PMAVPacket* MakeVideoPacket(uint8_t*, uint32_t length, const int32_t* key_and_time) override {
    journal_->Add("MakeVideoPacket(" + std::to_string(length) + "," +
                  std::to_string(key_and_time[0]) + "," +
                  std::to_string(static_cast<uint32_t>(key_and_time[1])) + ")");
    return new PMAVPacket{length, 0, 99, nullptr};
  }
  PMAVPacket* MakeAudioPacket(uint8_t*, uint32_t length, uint32_t time) override {
    journal_->Add("MakeAudioPacket(" + std::to_string(length) + "," + std::to_string(time) + ")");
    return new PMAVPacket{length, 0, 99, nullptr};
  }
  void WriteVideoPacket(PMAVPacket* packet) override {
    journal_->Add("WriteVideoPacket(" + Describe(packet) + ")");
  }
  void WriteAudioPacket(PMAVPacket* packet) override {
    journal_->Add("WriteAudioPacket(" + Describe(packet) + ")");
  }
  uint32_t MuxVideoPacket(PMAVPacket* packet, uint8_t** out) override {
    journal_->Add("MuxVideoPacket(" + Describe(packet) + ")");
    journal_->EnterVideoMux();
    return Produce(journal_->videoMuxSize, out);
  }
  uint32_t MuxAudioPacket(PMAVPacket* packet, uint8_t** out) override {
    journal_->Add("MuxAudioPacket(" + Describe(packet) + ")");
    return Produce(journal_->audioMuxSize, out);
  }
  void ReleaseMuxed(uint8_t* data, uint32_t length) override {
    journal_->Add("ReleaseMuxed(" + std::to_string(length) + ")");
    delete[] data;
  }

  // The byte at offset i of the |seq|-th muxed buffer (counted from 0).
  static uint8_t Pattern(uint32_t seq, uint32_t i) { return static_cast<uint8_t>(seq * 31 + i); }

 private:
  // The packet's length and first byte of the adapter's copy (set by the adapter).
  static std::string Describe(PMAVPacket* packet) {
    return std::to_string(packet->m_WriterWord1) + "," + std::to_string(packet->m_Type) + "," +
           std::to_string(packet->m_Data && packet->m_WriterWord1 ? packet->m_Data[0] : 0);
  }
  uint32_t Produce(uint32_t size, uint8_t** out) {
    const uint32_t seq = muxed_++;
    uint8_t* buffer = new uint8_t[size ? size : 1];
    for (uint32_t i = 0; i < size; ++i)
      buffer[i] = Pattern(seq, i);
    *out = buffer;
    return size;
  }

  AVWriterJournal* journal_;
  uint32_t muxed_ = 0;
};

// Serves "VS_Utility_AVWriter_ffmpeg" with recording writers for its scope.
class RecordingAVWriterFactory : public FacilityFactory {
 public:
  RecordingAVWriterFactory() {
    FacilityManager::GetFacilityManager()->RegisterFactory(kAVWriterFacility, this);
  }
  ~RecordingAVWriterFactory() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kAVWriterFacility);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != kAVWriterFacility)
      return nullptr;
    journal.Add("create");
    return static_cast<AVWriter*>(new RecordingAVWriter(&journal));
  }

  AVWriterJournal journal;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RECORDINGAVWRITER_H_
