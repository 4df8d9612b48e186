// A raw-picture frame reader for snapshot tests: its buffers hold 4-byte pixels (B, G, R, A) of
// the list's output size; a capture paints the output rectangle's destination part with a
// gradient and leaves the rest black; CopyData hands out a malloc'd copy. Registered under the
// frame-reader category 31 for the life of a SnapshotFrameReaderRegistration, so the desktop
// double's display controller hands it out. The test reads what was asked of the reader last.
#ifndef TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_
#define TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_

#include <cstdlib>
#include <cstring>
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
    unsigned char* GetData() override { return pixels.empty() ? nullptr : pixels.data(); }
    void CopyData(unsigned char** data, int) override {
      *data = static_cast<unsigned char*>(malloc(pixels.size() ? pixels.size() : 1));
      if (*data && !pixels.empty())
        memcpy(*data, pixels.data(), pixels.size());
    }
    void FreeData(unsigned char* data) override { free(data); }
    std::vector<unsigned char> pixels;
    int width = 0;
    int height = 0;
  };

  class List : public VSFrameBufferList {
   public:
    explicit List(SnapshotFrameReader* owner) : owner_(owner) {}
    bool Init() override { return true; }
    bool SetupBuffers(int count, PMSRect, PMSRect output) override {
      if (owner_->refuseSetup || count < 1 || output.width < 1 || output.height < 1)
        return false;
      buffers_.clear();
      for (int i = 0; i < count; ++i) {
        std::unique_ptr<Buffer> b(new Buffer);
        b->width = static_cast<int>(output.width);
        b->height = static_cast<int>(output.height);
        b->pixels.assign(static_cast<size_t>(b->width) * b->height * 4, 0);
        buffers_.push_back(std::move(b));
      }
      return true;
    }
    VSFrameBuffer* GetFirst() override { return buffers_.empty() ? nullptr : buffers_[0].get(); }
    VSFrameBuffer* GetCurrent() override { return GetFirst(); }
    void Next() override {}

   private:
    SnapshotFrameReader* owner_;
    std::vector<std::unique_ptr<Buffer>> buffers_;
  };

  SnapshotFrameReader(int width, int height) : width_(width), height_(height), list_(this) {}

  bool Init() override { return true; }
  void Start() override { calls.push_back("Start"); }
  void Stop() override { calls.push_back("Stop"); }
  void Suspend() override {}
  void Resume() override {}
  PMSRect GetFrameSize() override {
    PMSRect r;
    r.width = static_cast<float>(width_);
    r.height = static_cast<float>(height_);
    return r;
  }
  VSFrameBufferList* GetFrameBufferList() override { return hasList ? &list_ : nullptr; }
  bool CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                 PMSRect source,
                                 PMSRect region,
                                 PMSRect output) override {
    lastSource = source;
    lastRegion = region;
    lastOutput = output;
    if (failCapture)
      return false;
    Buffer* b = static_cast<Buffer*>(buffer);
    std::fill(b->pixels.begin(), b->pixels.end(), 0);
    const int x0 = static_cast<int>(output.x), y0 = static_cast<int>(output.y);
    for (int y = y0; y < y0 + static_cast<int>(output.height) && y < b->height; ++y) {
      for (int x = x0; x < x0 + static_cast<int>(output.width) && x < b->width; ++x) {
        unsigned char* p = &b->pixels[(static_cast<size_t>(y) * b->width + x) * 4];
        p[0] = static_cast<unsigned char>(x);      // B
        p[1] = static_cast<unsigned char>(y);      // G
        p[2] = static_cast<unsigned char>(x + y);  // R
        p[3] = 0xFF;                               // A
      }
    }
    ++captured;
    return true;
  }
  using VideoFrameReader::CaptureFrameToFrameBuffer;
  void Reconfigure(unsigned int, int) override {}
  void Reconfigure(int code) override { calls.push_back("Reconfigure " + std::to_string(code)); }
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
  SnapshotFrameReaderRegistration(int width, int height) : width_(width), height_(height) {
    FacilityManager::GetFacilityManager()->RegisterFactory(31, "Snapshot_Frame_Reader", this);
  }
  ~SnapshotFrameReaderRegistration() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(31, "Snapshot_Frame_Reader");
  }
  void* CreateFacility(const std::string&) override {
    SnapshotFrameReader* reader = new SnapshotFrameReader(width_, height_);
    reader->hasList = hasList;
    last = reader;
    return static_cast<VideoFrameReader*>(reader);
  }

  bool hasList = true;                  // for readers made from now on
  SnapshotFrameReader* last = nullptr;  // owned by the display controller that asked for it

 private:
  const int width_;
  const int height_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_SNAPSHOTFRAMEREADER_H_
