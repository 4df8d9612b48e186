/*
 * Implements a frame reader double whose buffer list allocates zeroed buffers of 4 bytes per pixel
 * at the output size, and whose capture paints a coordinate gradient into them. SetupBuffers reads
 * the owning reader's refuseSetup field, and GetFrameBufferList exposes the list only while
 * hasList is set, so a test sets these fields before the code under test asks. Each capture
 * records its three rectangles before the failure check, so a test can inspect them even when
 * failCapture makes the capture fail. The registration class makes readers through the facility
 * manager and remembers the last one in last.
 */
#include "tests/support/SnapshotFrameReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace pmtest {

unsigned char* SnapshotFrameReader::Buffer::GetData() {
  // Null rather than a pointer into an empty vector, so a buffer that was never set up reports no
  // data.
  return pixels.empty() ? nullptr : pixels.data();
}

void SnapshotFrameReader::Buffer::CopyData(unsigned char** data, int) {
  *data = static_cast<unsigned char*>(malloc(pixels.size() ? pixels.size() : 1));
  if (*data && !pixels.empty())
    memcpy(*data, pixels.data(), pixels.size());
}

void SnapshotFrameReader::Buffer::FreeData(unsigned char* data) {
  // Pairs with the malloc in CopyData.
  free(data);
}

SnapshotFrameReader::List::List(SnapshotFrameReader* owner) : owner_(owner) {}

bool SnapshotFrameReader::List::Init() {
  return true;
}

bool SnapshotFrameReader::List::SetupBuffers(int count, PMSRect, PMSRect output) {
  // Fails on the test's refuseSetup, on a count below one or on an empty output; the source
  // rectangle is ignored. For a 4x3 output each buffer gets 4*3*4 = 48 zero bytes.
  if (owner_->refuseSetup || count < 1 || output.width < 1 || output.height < 1)
    return false;
  // A repeated setup replaces the earlier buffers, so pointers handed out by GetFirst before it no
  // longer refer to this list's buffers.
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

VSFrameBuffer* SnapshotFrameReader::List::GetFirst() {
  return buffers_.empty() ? nullptr : buffers_[0].get();
}

// GetCurrent and the no-op Next keep the list on buffer 0, so any buffers after the first are
// never handed out.
VSFrameBuffer* SnapshotFrameReader::List::GetCurrent() {
  return GetFirst();
}

void SnapshotFrameReader::List::Next() {}

SnapshotFrameReader::SnapshotFrameReader(int width, int height)
    : width_(width), height_(height), list_(this) {}

bool SnapshotFrameReader::Init() {
  return true;
}

void SnapshotFrameReader::Start() {
  calls.push_back("Start");
}

void SnapshotFrameReader::Stop() {
  calls.push_back("Stop");
}

void SnapshotFrameReader::Suspend() {}

void SnapshotFrameReader::Resume() {}

PMSRect SnapshotFrameReader::GetFrameSize() {
  PMSRect r;
  r.width = static_cast<float>(width_);
  r.height = static_cast<float>(height_);
  return r;
}

VSFrameBufferList* SnapshotFrameReader::GetFrameBufferList() {
  // With hasList false the caller sees a reader without a list.
  return hasList ? &list_ : nullptr;
}

bool SnapshotFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                                    PMSRect source,
                                                    PMSRect region,
                                                    PMSRect output) {
  // Recorded before the failCapture check, so a failed capture still shows what was asked.
  lastSource = source;
  lastRegion = region;
  lastOutput = output;
  if (failCapture)
    return false;
  Buffer* b = static_cast<Buffer*>(buffer);
  // The whole buffer is cleared first, so pixels outside the output rectangle end up black.
  std::fill(b->pixels.begin(), b->pixels.end(), 0);
  const int x0 = static_cast<int>(output.x), y0 = static_cast<int>(output.y);
  // Both loops stop at the buffer's own size as well as at the output rectangle's far edge, so an
  // output larger than the buffer is clipped on the right and bottom.
  for (int y = y0; y < y0 + static_cast<int>(output.height) && y < b->height; ++y) {
    for (int x = x0; x < x0 + static_cast<int>(output.width) && x < b->width; ++x) {
      // Row-major, 4 bytes a pixel: pixel (2,1) in a 4-wide buffer starts at byte (1*4+2)*4 = 24.
      unsigned char* p = &b->pixels[(static_cast<size_t>(y) * b->width + x) * 4];
      // Values wrap modulo 256 in the cast; pixel (2,1) gets B=2, G=1, R=3.
      p[0] = static_cast<unsigned char>(x);      // B
      p[1] = static_cast<unsigned char>(y);      // G
      p[2] = static_cast<unsigned char>(x + y);  // R
      p[3] = 0xFF;                               // A
    }
  }
  // Counts only successful captures.
  ++captured;
  return true;
}

void SnapshotFrameReader::Reconfigure(unsigned int, int) {}

void SnapshotFrameReader::Reconfigure(int code) {
  // Only this overload is logged; the two-argument one does nothing.
  calls.push_back("Reconfigure " + std::to_string(code));
}

SnapshotFrameReaderRegistration::SnapshotFrameReaderRegistration(int width, int height)
    : width_(width), height_(height) {
  // The factory stays registered for this object's lifetime; the destructor unregisters the same
  // category and name.
  FacilityManager::GetFacilityManager()->RegisterFactory(31, "Snapshot_Frame_Reader", this);
}

SnapshotFrameReaderRegistration::~SnapshotFrameReaderRegistration() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(31, "Snapshot_Frame_Reader");
}

void* SnapshotFrameReaderRegistration::CreateFacility(const std::string&) {
  SnapshotFrameReader* reader = new SnapshotFrameReader(width_, height_);
  // hasList is copied when the reader is made, so changing the registration's flag later affects
  // only later readers.
  reader->hasList = hasList;
  // Replaced on each creation; not owned here.
  last = reader;
  return static_cast<VideoFrameReader*>(reader);
}

}  // namespace pmtest
