#include "platform/rkmedia/synthetic_picture.h"

#include <cstring>

namespace rkmedia_standin {

namespace {

struct Yuv {
  uint8_t y, u, v;
};

// White, yellow, cyan, green, magenta, red, blue, black in BT.601 limited range.
const Yuv kBars[8] = {
    {235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
    {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128},
};
const Yuv kBlock = {151, 44, 201};  // orange, unlike every bar

// Pixels the bars move per frame and the block's speed in each direction, in source pixels.
const int kScrollStep = 4;
const int kBlockStepX = 7;
const int kBlockStepY = 5;

// Goes from 0 up to |range| and back down, |position| steps into the trip.
int Bounce(uint64_t position, int range) {
  if (range <= 0)
    return 0;
  const uint64_t period = 2 * static_cast<uint64_t>(range);
  const int phase = static_cast<int>(position % period);
  return phase <= range ? phase : static_cast<int>(period) - phase;
}

}  // namespace

SyntheticPicture::SyntheticPicture(int sourceWidth, int sourceHeight, int width, int height)
    : source_width_(sourceWidth > 0 ? sourceWidth : width),
      source_height_(sourceHeight > 0 ? sourceHeight : height),
      width_(width),
      height_(height),
      source_x_(width),
      source_y_(height),
      luma_row_(width),
      chroma_row_(width) {
  for (int x = 0; x < width_; ++x)
    source_x_[x] = static_cast<int>(static_cast<int64_t>(x) * source_width_ / width_);
  for (int y = 0; y < height_; ++y)
    source_y_[y] = static_cast<int>(static_cast<int64_t>(y) * source_height_ / height_);
}

size_t SyntheticPicture::FrameBytes() const {
  return static_cast<size_t>(width_) * height_ * 3 / 2;
}

void SyntheticPicture::Render(uint64_t frame, uint8_t* nv12) {
  const int scroll = static_cast<int>((frame * kScrollStep) % source_width_);
  const int block = source_height_ / 6 > 0 ? source_height_ / 6 : 1;
  const int block_x = Bounce(frame * kBlockStepX, source_width_ - block);
  const int block_y = Bounce(frame * kBlockStepY, source_height_ - block);

  for (int x = 0; x < width_; ++x) {
    const int column = (source_x_[x] + scroll) % source_width_;
    const Yuv& c = kBars[static_cast<int64_t>(column) * 8 / source_width_];
    luma_row_[x] = c.y;
    // Each chroma pair (U, V) takes the colour of its left pixel.
    if (x % 2 == 0 && x + 1 < width_) {
      chroma_row_[x] = c.u;
      chroma_row_[x + 1] = c.v;
    }
  }

  uint8_t* luma = nv12;
  uint8_t* chroma = nv12 + static_cast<size_t>(width_) * height_;
  for (int y = 0; y < height_; ++y) {
    uint8_t* row = luma + static_cast<size_t>(y) * width_;
    memcpy(row, luma_row_.data(), width_);
    const int sy = source_y_[y];
    if (sy < block_y || sy >= block_y + block)
      continue;
    for (int x = 0; x < width_; ++x) {
      if (source_x_[x] >= block_x && source_x_[x] < block_x + block)
        row[x] = kBlock.y;
    }
  }
  for (int y = 0; y < height_ / 2; ++y) {
    uint8_t* row = chroma + static_cast<size_t>(y) * width_;
    memcpy(row, chroma_row_.data(), width_);
    const int sy = source_y_[2 * y];
    if (sy < block_y || sy >= block_y + block)
      continue;
    for (int x = 0; x + 1 < width_; x += 2) {
      if (source_x_[x] >= block_x && source_x_[x] < block_x + block) {
        row[x] = kBlock.u;
        row[x + 1] = kBlock.v;
      }
    }
  }
}

}  // namespace rkmedia_standin
