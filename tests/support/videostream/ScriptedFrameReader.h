// A frame reader that hands out the frames a test queues, one per capture call, and records the
// calls the reader stage makes on it. Its list is safe against a reader stage's worker walking it
// while another thread replaces the buffers (as a display reconfiguration does).
#ifndef TESTS_SUPPORT_VIDEOSTREAM_SCRIPTEDFRAMEREADER_H_
#define TESTS_SUPPORT_VIDEOSTREAM_SCRIPTEDFRAMEREADER_H_

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/event.h"
#include "tests/support/time/WaitUntil.h"

namespace vstest {

class ScriptedFrameReader : public VideoFrameReader {
 public:
  struct Buffer : public VSFrameBuffer {
    std::string bytes;
    uint32_t time = 0;
    VSFramePacketData packet;
    bool full = false;
    VSFramePacketData* GetPacketData() override;
  };
  class List : public VSFrameBufferList {
   public:
    explicit List(ScriptedFrameReader* owner) : owner_(owner) {}
    bool Init() override;
    bool SetupBuffers(int count, PMSRect, PMSRect output) override;
    VSFrameBuffer* GetFirst() override;
    VSFrameBuffer* GetCurrent() override;
    void Next() override;

   private:
    ScriptedFrameReader* const owner_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    size_t current_ = 0;
  };

  ScriptedFrameReader() : list_(this) {}

  bool Init() override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  PMSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override;
  VSFrameBufferList* SetupBuffers(int count, PMSRect output) override;
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) override;
  void Reconfigure(unsigned int, int) override;
  void Reconfigure(int code) override;
  using VideoFrameReader::Reconfigure;
  bool AnnouncesFrames() const override;

  // Any thread. Announced when |announce| is set, as a reader with a delivering thread does.
  void Queue(const std::string& bytes, uint32_t time);
  int Taken();
  std::vector<std::string> Calls();
  // Waits at most |ms| until |call| has been made (the reader stage's worker makes some of them).
  bool WaitCall(const std::string& call, int ms);
  // Set whenever a call is recorded.
  talk_base::Event called{false, false};
  bool refuseSetup = false;
  bool refuseListSetup = false;
  // Before the reader stage starts.
  bool announce = false;

 private:
  static std::string Size(PMSRect r);
  void Record(const std::string& call);

  List list_;
  std::mutex mu_;
  std::deque<std::pair<std::string, uint32_t>> frames_;
  int taken_ = 0;
  std::vector<std::string> calls_;
};

}  // namespace vstest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_SCRIPTEDFRAMEREADER_H_
