// Cuts an H.264 Annex B byte stream into NAL units and access units by walking its start codes.
// Pure functions over caller-owned bytes; any thread.
#ifndef PLATFORM_RKMEDIA_ANNEXB_H_
#define PLATFORM_RKMEDIA_ANNEXB_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rkmedia_standin {

// NAL unit types that matter here.
enum {
  kNalSlice = 1,
  kNalIdrSlice = 5,
  kNalSei = 6,
  kNalSps = 7,
  kNalPps = 8,
  kNalAud = 9,
};

struct NalUnit {
  size_t begin = 0;    // first byte of its start code (a leading zero byte included)
  size_t payload = 0;  // first byte of the NAL header
  size_t end = 0;      // one past its last byte: the next start code or the end of the stream
  int type = 0;        // nal_unit_type
};

struct AccessUnit {
  size_t begin = 0;  // first byte of its first start code
  size_t size = 0;   // bytes up to the next access unit or the end of the stream
  bool idr = false;  // holds an IDR slice
};

// The NAL units of |size| bytes at |data|, in order. Bytes before the first start code belong to
// none.
std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size);

// The access units: a new one begins with an access unit delimiter, SEI, SPS or PPS, or a slice
// whose first_mb_in_slice is 0, whenever the current one already holds a slice.
std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size);

// True when the bytes hold a NAL unit of |type|.
bool HasNalType(const uint8_t* data, size_t size, int type);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_ANNEXB_H_
