// Cuts an H.265 Annex B byte stream into access units by walking its start codes, beside
// annexb.h's H.264 walk (whose NAL unit boundaries it shares). Pure functions over caller-owned
// bytes; any thread.
#ifndef PLATFORM_RKMEDIA_HEVC_H_
#define PLATFORM_RKMEDIA_HEVC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rkmedia/annexb.h"

namespace rkmedia_standin {

// H.265 NAL unit types that matter here.
enum {
  kHevcBlaFirst = 16,  // the random access points run from here ...
  kHevcIdrWRadl = 19,
  kHevcIdrNLp = 20,
  kHevcCra = 21,
  kHevcIrapLast = 23,  // ... to here
  kHevcVps = 32,
  kHevcSps = 33,
  kHevcPps = 34,
  kHevcAud = 35,
  kHevcPrefixSei = 39,
};

// The nal_unit_type of the NAL unit whose two-byte header starts at |header|.
inline int HevcNalType(const uint8_t* header) {
  return (header[0] >> 1) & 0x3f;
}

// The access units: VPS, SPS, PPS, delimiters and prefix SEI join the picture that follows them;
// a picture begins at a VCL NAL unit (types 0 to 31) whose first_slice_segment_in_pic_flag is set.
// A unit after the first begins at its three-byte start code: the zero byte of a four-byte one
// ends the unit before (ffprobe's packets are cut so). AccessUnit::idr is set for a random access
// point (an IDR, CRA or BLA picture): with x265's default open GOP, the key frames after the first
// are CRA pictures.
std::vector<AccessUnit> SplitHevcAccessUnits(const uint8_t* data, size_t size);

// True when the bytes hold a VCL NAL unit of a random access point.
bool HasHevcIrap(const uint8_t* data, size_t size);

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_HEVC_H_
