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
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "common/FacilityManager.h"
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

  void Add(const std::string& call);
  std::vector<std::string> Calls();
  // The calls whose text begins with |prefix|.
  int Count(const std::string& prefix);
  // Blocks until at least |n| calls begin with |prefix|, at most |ms|.
  bool WaitFor(const std::string& prefix, int n, int ms = 10000);
  // The system tick at each MuxVideoPacket, in order.
  std::vector<uint32_t> VideoMuxTicks();

  // Lets one held MuxVideoPacket return.
  void Permit(int n = 1);
  // The writer's side: records the tick and, while held, waits (bounded) for a permit.
  void EnterVideoMux();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<uint32_t> muxTicks_;
  int permits_ = 0;
};

class RecordingAVWriter : public AVWriter {
 public:
  explicit RecordingAVWriter(AVWriterJournal* journal);
  ~RecordingAVWriter() override;

  bool Open(VSBulletinBoard*, const std::string& file_name) override;
  bool Start(bool video, bool audio) override;
  void Stop() override;
  void SetVideoHeader(const uint8_t*, uint32_t length) override;
  void SetAudioHeader(const uint8_t*, uint32_t length) override;
  void BeginFile() override;
  void BeginStream(int* flags) override;
  PMAVPacket* MakeVideoPacket(uint8_t*, uint32_t length, const int32_t* key_and_time) override;
  PMAVPacket* MakeAudioPacket(uint8_t*, uint32_t length, uint32_t time) override;
  void WriteVideoPacket(PMAVPacket* packet) override;
  void WriteAudioPacket(PMAVPacket* packet) override;
  uint32_t MuxVideoPacket(PMAVPacket* packet, uint8_t** out) override;
  uint32_t MuxAudioPacket(PMAVPacket* packet, uint8_t** out) override;
  void ReleaseMuxed(uint8_t* data, uint32_t length) override;

  // The byte at offset i of the |seq|-th muxed buffer (counted from 0).
  static uint8_t Pattern(uint32_t seq, uint32_t i);

 private:
  uint32_t Produce(uint32_t size, uint8_t** out);

  AVWriterJournal* journal_;
  uint32_t muxed_ = 0;
};

// Serves "VS_Utility_AVWriter_ffmpeg" with recording writers for its scope.
class RecordingAVWriterFactory : public FacilityFactory {
 public:
  RecordingAVWriterFactory();
  ~RecordingAVWriterFactory() override;
  void* CreateFacility(const std::string& name) override;

  AVWriterJournal journal;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_RECORDINGAVWRITER_H_
