// The H.264 translator on arbitrary frames: the first byte cuts the rest into two frames given to
// one translator in turn, so that the NAL reader's buffer and parse state carry over.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The sample is whole: 4-byte lengths that add up to its size, no unit empty.
void CheckSample(const uint8_t* out, uint32_t length, size_t inputLength) {
  pmfuzz::Check(length <= inputLength + inputLength / 3 + 4);
  uint32_t at = 0;
  while (at < length) {
    pmfuzz::Check(length - at >= 4);
    const uint32_t unit = (static_cast<uint32_t>(out[at]) << 24) | (out[at + 1] << 16) |
                          (out[at + 2] << 8) | out[at + 3];
    pmfuzz::Check(unit > 0 && unit <= length - at - 4);
    at += 4 + unit;
  }
}

void RunFrame(VSMP4H264FrameTranslator& t, const uint8_t* data, size_t size) {
  t.SetFramePacket(data, static_cast<uint32_t>(size));
  if (t.ParseH264Info()) {
    pmfuzz::Check(t.RecordLength() <= VSMP4H264FrameTranslator::kRecordSize);
    pmfuzz::Check(t.Record()[0] == 1 && t.Width() > 0 && t.Height() > 0);
    pmfuzz::Check(t.SpsEntryLength() <= VSMP4H264FrameTranslator::kEntrySize);
    pmfuzz::Check(t.PpsEntryLength() <= VSMP4H264FrameTranslator::kEntrySize);
  }
  uint8_t* out = nullptr;
  uint32_t length = 0;
  pmfuzz::Check(t.Translate(&out, &length) == 1);
  CheckSample(out, length, size);
  free(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  const size_t cut = 1 + (size - 1) * data[0] / 255;
  VSMP4H264FrameTranslator t;
  RunFrame(t, data + 1, cut - 1);
  RunFrame(t, data + cut, size - cut);
  return 0;
}
