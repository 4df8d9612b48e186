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
  VS_SCALE_ROW_PITCH = 8,        // a raw-picture reader's source changed its row pitch
};

// Eighteen 32-bit words, in this order.
struct VSScaleInfo {
  uint32_t srcWidth;
  uint32_t srcHeight;
  uint32_t boardWord;  // the VSBulletinBoard word that holds 32 at construction
  uint32_t dstWidth;
  uint32_t dstHeight;
  uint32_t rowPitch;  // bytes per picture row, with VS_SCALE_ROW_PITCH; else 0
  uint32_t reserved1;
  uint32_t curWidth;  // the gate leaves both at 0
  uint32_t curHeight;
  uint32_t reserved2;
  float scale;  // 1.0 after the gate's Init
  uint32_t flags;
  uint32_t reserved3[6];
};
static_assert(sizeof(VSScaleInfo) == 18 * 4, "eighteen 32-bit words");

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSSCALEINFO_H_
