/*
 * SplitAdtsFrames walks the buffer from header to header. At each header it reads the 13-bit frame
 * length and jumps by it, and it stops at the first position that lacks the syncword or a whole
 * frame.
 */
#include "platform/rkmedia/adts.h"

namespace rkmedia_standin {

namespace {

const size_t kHeaderBytes = 7;

}  // namespace

std::vector<AdtsFrame> SplitAdtsFrames(const uint8_t* data, size_t size) {
  std::vector<AdtsFrame> frames;
  size_t at = 0;
  while (at + kHeaderBytes <= size) {
    const uint8_t* h = data + at;
    // The 0xF6 mask ignores the MPEG version bit and the protection bit, so headers with or
    // without a CRC pass; the layer must be 0.
    if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)  // syncword, layer 0
      break;
    const size_t length =
        (static_cast<size_t>(h[3] & 0x03) << 11) | (static_cast<size_t>(h[4]) << 3) | (h[5] >> 5);
    // A length under seven cannot hold its own header and would not advance |at|; a frame that
    // runs past |size| ends the walk.
    if (length < kHeaderBytes || at + length > size)
      break;
    AdtsFrame frame;
    frame.begin = at;
    frame.size = length;
    frames.push_back(frame);
    at += length;
  }
  return frames;
}

}  // namespace rkmedia_standin
