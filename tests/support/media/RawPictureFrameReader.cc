/*
 * A frame reader double. It renders a synthetic picture at its own size and scales it by nearest
 * neighbour into caller buffers, as a luma plane followed by interleaved chroma pairs at half
 * height. List hands out a ring of Buffers, and CaptureFrameToFrameBuffer fills the one it is
 * given, counts it and sets |captured|. Start, Stop, SetupBuffers and Reconfigure are recorded in
 * call order for Calls, and every counter and the call log are read and written under mu_.
 */
#include "tests/support/media/RawPictureFrameReader.h"

#include <cstring>

#include "platform/rkmedia/synthetic_picture.h"

namespace {

std::string Size(PMSRect r) {
  return std::to_string(static_cast<int>(r.width)) + "x" +
         std::to_string(static_cast<int>(r.height));
}

int Clamp(int v, int high) {
  return v < 0 ? 0 : (v > high ? high : v);
}

}  // namespace

// A buffer reports no data until a capture has filled it.
unsigned char* RawPictureFrameReader::Buffer::GetData() {
  return full ? bytes.data() : nullptr;
}

void RawPictureFrameReader::Buffer::CopyData(unsigned char** data, int) {
  *data = nullptr;
  if (!full)
    return;
  *data = new unsigned char[bytes.size()];
  std::memcpy(*data, bytes.data(), bytes.size());
}

void RawPictureFrameReader::Buffer::FreeData(unsigned char* data) {
  delete[] data;
}

bool RawPictureFrameReader::List::SetupBuffers(int count, PMSRect, PMSRect output) {
  owner_->Record("SetupBuffers " + Size(output));
  // The call is recorded even when it is refused, and a refused or non-positive count keeps the
  // old buffers.
  if (owner_->refuseSetup || count <= 0)
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  // Rebuilding destroys the previous buffers, so pointers taken from them earlier no longer hold.
  buffers_.clear();
  for (int i = 0; i < count; ++i)
    buffers_.emplace_back(new Buffer());
  current_ = 0;
  return true;
}

VSFrameBuffer* RawPictureFrameReader::List::GetFirst() {
  std::lock_guard<std::mutex> lock(mu_);
  current_ = 0;
  return buffers_.empty() ? nullptr : buffers_[0].get();
}

VSFrameBuffer* RawPictureFrameReader::List::GetCurrent() {
  std::lock_guard<std::mutex> lock(mu_);
  return buffers_.empty() ? nullptr : buffers_[current_].get();
}

void RawPictureFrameReader::List::Next() {
  std::lock_guard<std::mutex> lock(mu_);
  // The index wraps, so with 3 buffers Next moves from 2 back to 0.
  if (!buffers_.empty())
    current_ = (current_ + 1) % buffers_.size();
}

RawPictureFrameReader::RawPictureFrameReader(int width, int height)
    : width_(width),
      height_(height),
      list_(this),
      picture_(new rkmedia_standin::SyntheticPicture(width, height, width, height)),
      full_(picture_->FrameBytes()) {}

RawPictureFrameReader::~RawPictureFrameReader() {}

void RawPictureFrameReader::Start() {
  Record("Start");
}

void RawPictureFrameReader::Stop() {
  Record("Stop");
}

PMSRect RawPictureFrameReader::GetFrameSize() {
  return PMSRect{0, 0, static_cast<float>(width_), static_cast<float>(height_)};
}

VSFrameBufferList* RawPictureFrameReader::SetupBuffers(int count, PMSRect output) {
  // The output rectangle is passed as both sizes, and the result is the list or null.
  return list_.SetupBuffers(count, output, output) ? &list_ : nullptr;
}

bool RawPictureFrameReader::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer,
                                                      PMSRect,
                                                      PMSRect region,
                                                      PMSRect output) {
  // Output sizes are rounded down to even, so 641x361 becomes 640x360, and anything under 2 fails.
  const int outWidth = static_cast<int>(output.width) & ~1;
  const int outHeight = static_cast<int>(output.height) & ~1;
  if (failCapture || !buffer || outWidth <= 0 || outHeight <= 0)
    return false;
  // An empty region stands for the whole frame.
  if (region.width <= 0 || region.height <= 0)
    region = GetFrameSize();
  Buffer* b = static_cast<Buffer*>(buffer);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Each capture renders the next picture number, so successive frames differ.
    picture_->Render(number_++, full_.data());
    // The buffer holds width × height × 3/2 bytes, so 640x360 takes 345600.
    b->bytes.resize(static_cast<size_t>(outWidth) * outHeight * 3 / 2);
    std::vector<int> columns(outWidth), rows(outHeight);
    for (int x = 0; x < outWidth; ++x)
      columns[x] = Clamp(static_cast<int>(region.x + x * region.width / outWidth), width_ - 1);
    for (int y = 0; y < outHeight; ++y)
      rows[y] = Clamp(static_cast<int>(region.y + y * region.height / outHeight), height_ - 1);
    unsigned char* luma = b->bytes.data();
    for (int y = 0; y < outHeight; ++y) {
      const unsigned char* from = full_.data() + static_cast<size_t>(rows[y]) * width_;
      for (int x = 0; x < outWidth; ++x)
        luma[static_cast<size_t>(y) * outWidth + x] = from[columns[x]];
    }
    unsigned char* chroma = luma + static_cast<size_t>(outWidth) * outHeight;
    const unsigned char* fullChroma = full_.data() + static_cast<size_t>(width_) * height_;
    for (int y = 0; y < outHeight / 2; ++y) {
      // Chroma row y reads the source chroma row that serves the source row mapped for output row
      // 2y.
      const unsigned char* from = fullChroma + static_cast<size_t>(rows[2 * y] / 2) * width_;
      for (int x = 0; x + 1 < outWidth; x += 2) {
        // The column is made even so that each chroma pair is copied together from a pair
        // boundary.
        const int sx = columns[x] & ~1;
        chroma[static_cast<size_t>(y) * outWidth + x] = from[sx];
        chroma[static_cast<size_t>(y) * outWidth + x + 1] = from[sx + 1];
      }
    }
    b->full = true;
    ++captured_;
    lastRegion_ = region;
    lastOutput_ = output;
  }
  // The event is set after the lock is released, once the buffer and counters are updated.
  captured.Set();
  return true;
}

void RawPictureFrameReader::Reconfigure(int code) {
  Record("Reconfigure " + std::to_string(code));
}

void RawPictureFrameReader::Emit(int event, void* data) {
  SignalFrameReaderReconfig(event, data);
}

int RawPictureFrameReader::Captured() {
  std::lock_guard<std::mutex> lock(mu_);
  return captured_;
}

PMSRect RawPictureFrameReader::LastRegion() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastRegion_;
}

PMSRect RawPictureFrameReader::LastOutput() {
  std::lock_guard<std::mutex> lock(mu_);
  return lastOutput_;
}

std::vector<std::string> RawPictureFrameReader::Calls() {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

void RawPictureFrameReader::Record(const std::string& call) {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.push_back(call);
}
