#include "platform/rkmedia/hevc.h"

namespace rkmedia_standin {

namespace {

bool IsVcl(int type) {
  return type >= 0 && type <= 31;
}

bool IsIrap(int type) {
  return type >= kHevcBlaFirst && type <= kHevcIrapLast;
}

// Types that open a new access unit when the current one already has its picture.
bool StartsAccessUnit(int type) {
  return type == kHevcVps || type == kHevcSps || type == kHevcPps || type == kHevcAud ||
         type == kHevcPrefixSei || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
}

// first_slice_segment_in_pic_flag is the first bit after the two-byte NAL header.
bool FirstSliceOfPicture(const uint8_t* data, const NalUnit& nal) {
  return nal.payload + 2 < nal.end && (data[nal.payload + 2] & 0x80) != 0;
}

// A NAL unit too short for its two-byte header has no type; -1 keeps it with its neighbours.
int TypeOf(const uint8_t* data, const NalUnit& nal) {
  return nal.payload + 2 <= nal.end ? HevcNalType(data + nal.payload) : -1;
}

}  // namespace

std::vector<AccessUnit> SplitHevcAccessUnits(const uint8_t* data, size_t size) {
  std::vector<AccessUnit> units;
  bool has_picture = false;
  for (const NalUnit& nal : SplitNalUnits(data, size)) {
    const int type = TypeOf(data, nal);
    const bool opens =
        units.empty() || (has_picture && (StartsAccessUnit(type) ||
                                          (IsVcl(type) && FirstSliceOfPicture(data, nal))));
    if (opens) {
      AccessUnit au;
      // The zero byte of a four-byte start code stays with the unit before, as ffmpeg's parser
      // cuts H.265; the first unit starts at the stream's first start code whole.
      au.begin = units.empty() ? nal.begin : nal.payload - 3;
      if (!units.empty())
        units.back().size = au.begin - units.back().begin;
      units.push_back(au);
      has_picture = false;
    }
    AccessUnit& au = units.back();
    au.size = nal.end - au.begin;
    if (IsVcl(type))
      has_picture = true;
    if (IsIrap(type))
      au.idr = true;
  }
  return units;
}

bool HasHevcIrap(const uint8_t* data, size_t size) {
  for (const NalUnit& nal : SplitNalUnits(data, size)) {
    if (IsIrap(TypeOf(data, nal)))
      return true;
  }
  return false;
}

}  // namespace rkmedia_standin
