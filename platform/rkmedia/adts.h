// Cuts an ADTS AAC stream into its frames by their headers. Pure functions over caller-owned
// bytes; any thread.
#ifndef PLATFORM_RKMEDIA_ADTS_H_
#define PLATFORM_RKMEDIA_ADTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rkmedia_standin {

struct AdtsFrame {
  size_t begin = 0;
  size_t size = 0;  // header included
};

// The frames of |size| bytes at |data|, in order; stops at the first byte that does not start a
// whole frame (a broken or cut stream yields the frames before it).
std::vector<AdtsFrame> SplitAdtsFrames(const uint8_t* data, size_t size);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_ADTS_H_
