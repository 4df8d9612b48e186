// The stand-in's HDMI picture: eight colour bars scrolling sideways and a block bouncing across
// them, drawn in NV12 as the scaler would hand it to the encoder.
#ifndef PLATFORM_RKMEDIA_SYNTHETIC_PICTURE_H_
#define PLATFORM_RKMEDIA_SYNTHETIC_PICTURE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rkmedia_standin {

class SyntheticPicture {
 public:
  // A source of |sourceWidth| x |sourceHeight| drawn at |width| x |height| (both even).
  SyntheticPicture(int sourceWidth, int sourceHeight, int width, int height);

  // Bytes of one NV12 picture: the luma plane, then interleaved chroma at half size.
  size_t FrameBytes() const;

  // Draws picture number |frame| into |nv12| (FrameBytes() long). Deterministic: the same number
  // always gives the same bytes. One thread at a time.
  void Render(uint64_t frame, uint8_t* nv12);

 private:
  const int source_width_;
  const int source_height_;
  const int width_;
  const int height_;
  // Per output column, the source column it shows; per output row, the source row.
  std::vector<int> source_x_;
  std::vector<int> source_y_;
  // One picture row of luma and of interleaved chroma, rebuilt for each frame.
  std::vector<uint8_t> luma_row_;
  std::vector<uint8_t> chroma_row_;
};

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_SYNTHETIC_PICTURE_H_
