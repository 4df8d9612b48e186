/*
 * SplitNalUnits scans for 00 00 01, and each unit it finds closes the previous one at its own
 * begin. SplitAccessUnits groups those units and opens a new access unit when a delimiter-type
 * unit, or the first slice of a picture, follows a group that already holds a slice. HasNalType
 * runs the same split. All offsets are positions in the caller's buffer.
 */
#include "platform/rkmedia/annexb.h"

namespace rkmedia_standin {

namespace {

bool IsSlice(int type) {
  return type == kNalSlice || type == kNalIdrSlice;
}

// Types that open a new access unit when the current one already has its picture.
bool StartsAccessUnit(int type) {
  return type == kNalAud || type == kNalSei || type == kNalSps || type == kNalPps ||
         (type >= 14 && type <= 18);
}

// first_mb_in_slice is the first ue(v) of the slice header: it is 0 exactly when its first bit is
// 1.
bool FirstSliceOfPicture(const uint8_t* data, const NalUnit& nal) {
  // |payload| is the NAL header byte, and the byte after it begins the slice header. A slice with
  // no byte after its header counts as not the first slice.
  return nal.payload + 1 < nal.end && (data[nal.payload + 1] & 0x80) != 0;
}

}  // namespace

std::vector<NalUnit> SplitNalUnits(const uint8_t* data, size_t size) {
  std::vector<NalUnit> units;
  size_t i = 0;
  while (i + 3 <= size) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    NalUnit nal;
    // A zero byte just before 00 00 01 is taken as part of a four-byte start code, so the previous
    // unit ends before that zero.
    nal.begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
    nal.payload = i + 3;
    if (!units.empty())
      units.back().end = nal.begin;
    nal.end = size;
    // A start code at the very end of the buffer yields a unit of type 0 with no payload.
    nal.type = nal.payload < size ? (data[nal.payload] & 0x1f) : 0;
    units.push_back(nal);
    // Resumes after the start code, so its three bytes are not matched again.
    i = nal.payload;
  }
  return units;
}

std::vector<AccessUnit> SplitAccessUnits(const uint8_t* data, size_t size) {
  std::vector<AccessUnit> units;
  bool has_slice = false;
  for (const NalUnit& nal : SplitNalUnits(data, size)) {
    // The first NAL unit always opens an access unit, whatever its type.
    const bool opens =
        units.empty() || (has_slice && (StartsAccessUnit(nal.type) ||
                                        (IsSlice(nal.type) && FirstSliceOfPicture(data, nal))));
    if (opens) {
      AccessUnit au;
      au.begin = nal.begin;
      units.push_back(au);
      has_slice = false;
    }
    AccessUnit& au = units.back();
    // Recomputed for every unit, so the size reaches the end of the last unit added. For example,
    // units at 0, 10 and 50 of an 80-byte stream that fall into one access unit give a size of 80.
    au.size = nal.end - au.begin;
    if (IsSlice(nal.type))
      has_slice = true;
    if (nal.type == kNalIdrSlice)
      au.idr = true;
  }
  return units;
}

bool HasNalType(const uint8_t* data, size_t size, int type) {
  for (const NalUnit& nal : SplitNalUnits(data, size)) {
    if (nal.type == type)
      return true;
  }
  return false;
}

}  // namespace rkmedia_standin
