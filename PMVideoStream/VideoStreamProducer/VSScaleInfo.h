// The geometry record the streaming gate announces on its reconfiguration signal: the source
// size, the size the receiver asked for, the scale factor and what changed.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSCALEINFO_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSCALEINFO_H_

#include <cstdint>

// Bits of VSScaleInfo::flags.
enum : uint32_t {
  VS_SCALE_ANNOUNCE = 1,         // the first announcement of a gate
  VS_SCALE_CHANGED = 2,          // the destination size changed
  VS_SCALE_FORCE_KEY_FRAME = 4,  // the receiver asked for a key frame
};

// Eighteen 32-bit words, in this order.
struct VSScaleInfo {
  uint32_t srcWidth;
  uint32_t srcHeight;
  uint32_t boardWord;  // the VSBulletinBoard word that holds 32 at construction
  uint32_t dstWidth;
  uint32_t dstHeight;
  uint32_t reserved1[2];
  uint32_t curWidth;  // the gate leaves both at 0
  uint32_t curHeight;
  uint32_t reserved2;
  float scale;  // 1.0 after the gate's Init
  uint32_t flags;
  uint32_t reserved3[6];
};
static_assert(sizeof(VSScaleInfo) == 18 * 4, "eighteen 32-bit words");

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSCALEINFO_H_
