// A frame reader of raw pictures for tests of the generic video reader: each capture draws the
// media stand-in's moving pattern (NV12) for a source of the reader's frame size, takes the
// requested region of it and scales that straight to the requested output size. The test can
// make it refuse, emit its events from the calling thread, and read what was asked of it.
#ifndef TESTS_SUPPORT_MEDIA_RAWPICTUREFRAMEREADER_H_
#define TESTS_SUPPORT_MEDIA_RAWPICTUREFRAMEREADER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "base/event.h"

namespace rkmedia_standin {
class SyntheticPicture;
}

class RawPictureFrameReader : public VideoFrameReader {
 public:
  // One NV12 picture of the list's output size.
  class Buffer : public VSFrameBuffer {
   public:
    // Null until a picture was captured into it.
    unsigned char* GetData() override;
    // A copy (new[]) that FreeData gives back.
    void CopyData(unsigned char** data, int flags) override;
    void FreeData(unsigned char* data) override;

    std::vector<unsigned char> bytes;
    bool full = false;
  };

  // A list guarded by its own lock: a reader stage may set it up again while its worker walks it.
  class List : public VSFrameBufferList {
   public:
    explicit List(RawPictureFrameReader* owner) : owner_(owner) {}
    bool Init() override { return true; }
    bool SetupBuffers(int count, PMSRect source, PMSRect output) override;
    VSFrameBuffer* GetFirst() override;
    VSFrameBuffer* GetCurrent() override;
    void Next() override;

   private:
    RawPictureFrameReader* const owner_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
    size_t current_ = 0;
  };

  // A source of |width| x |height| (both even).
  RawPictureFrameReader(int width, int height);
  ~RawPictureFrameReader() override;

  bool Init() override { return true; }
  void Start() override;
  void Stop() override;
  void Suspend() override {}
  void Resume() override {}
  // {0, 0, width, height}.
  PMSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override { return &list_; }
  VSFrameBufferList* SetupBuffers(int count, PMSRect output) override;
  // Draws the next picture: |region| of the source (the whole source when it has no area) scaled
  // to |output|'s size, into |buffer| (one of the list's). False when told to fail.
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                 PMSRect source,
                                 PMSRect region,
                                 PMSRect output) override;
  using VideoFrameReader::CaptureFrameToFrameBuffer;
  void Reconfigure(unsigned int, int) override {}
  void Reconfigure(int code) override;
  using VideoFrameReader::Reconfigure;

  // Any thread. Emits |event| with |data| on the reconfiguration signal from the calling thread.
  void Emit(int event, void* data = nullptr);

  // Any thread.
  int Captured();
  PMSRect LastRegion();
  PMSRect LastOutput();
  // "SetupBuffers WxH" for each list set-up, "Reconfigure N", "Start", "Stop" in order.
  std::vector<std::string> Calls();
  // Set after every capture.
  talk_base::Event captured{false, false};
  // Read by the worker: set them before the reader stage starts, or accept a late effect.
  std::atomic<bool> refuseSetup{false};
  std::atomic<bool> failCapture{false};

 private:
  void Record(const std::string& call);

  const int width_;
  const int height_;
  List list_;
  std::mutex mu_;  // guards the fields below
  std::unique_ptr<rkmedia_standin::SyntheticPicture> picture_;
  std::vector<unsigned char> full_;
  uint64_t number_ = 0;
  int captured_ = 0;
  PMSRect lastRegion_;
  PMSRect lastOutput_;
  std::vector<std::string> calls_;
};

#endif  // TESTS_SUPPORT_MEDIA_RAWPICTUREFRAMEREADER_H_
