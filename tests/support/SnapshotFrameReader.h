// A raw-picture frame reader for snapshot tests: its buffers hold 4-byte pixels (B, G, R, A) of
// the list's output size; a capture paints the output rectangle's destination part with a
// gradient and leaves the rest black; CopyData hands out a malloc'd copy. Registered under the
// frame-reader category 31 for the life of a SnapshotFrameReaderRegistration, so the desktop
// double's display controller hands it out. The test reads what was asked of the reader last.
#ifndef TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_
#define TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_

#include <memory>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "common/FacilityManager.h"

namespace pmtest {

// Used on one thread at a time.
class SnapshotFrameReader : public VideoFrameReader {
 public:
  class Buffer : public VSFrameBuffer {
   public:
    unsigned char* GetData() override;
    void CopyData(unsigned char** data, int) override;
    void FreeData(unsigned char* data) override;
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
  };

  class List : public VSFrameBufferList {
   public:
    explicit List(SnapshotFrameReader* owner);
    bool Init() override;
    bool SetupBuffers(int count, PMSRect, PMSRect output) override;
    VSFrameBuffer* GetFirst() override;
    VSFrameBuffer* GetCurrent() override;
    void Next() override;

   private:
    SnapshotFrameReader* owner_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
  };

  SnapshotFrameReader(int width, int height);

  bool Init() override;
  void Start() override;
  void Stop() override;
  void Suspend() override;
  void Resume() override;
  PMSRect GetFrameSize() override;
  VSFrameBufferList* GetFrameBufferList() override;
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                 PMSRect source,
                                 PMSRect region,
                                 PMSRect output) override;
  using VideoFrameReader::CaptureFrameToFrameBuffer;
  void Reconfigure(unsigned int, int) override;
  void Reconfigure(int code) override;
  using VideoFrameReader::Reconfigure;

  bool hasList = true;
  bool refuseSetup = false;
  bool failCapture = false;
  int captured = 0;
  PMSRect lastSource, lastRegion, lastOutput;
  std::vector<std::string> calls;

 private:
  const int width_;
  const int height_;
  List list_;
};

// Registers the factory of category 31 "Snapshot_Frame_Reader" while it lives. Made and destroyed
// on the test's main thread while no desktop holds a reader.
class SnapshotFrameReaderRegistration : public FacilityFactory {
 public:
  SnapshotFrameReaderRegistration(int width, int height);
  ~SnapshotFrameReaderRegistration() override;
  void* CreateFacility(const std::string&) override;

  bool hasList = true;                  // for readers made from now on
  SnapshotFrameReader* last = nullptr;  // owned by the display controller that asked for it

 private:
  const int width_;
  const int height_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_
