// The AAC translator on arbitrary ADTS data: the configuration of the first header and the raw
// frames, which never add up to more than the input.
#include <cstdint>
#include <cstdlib>

#include "PMVideoStream/MP4Translator/VSMP4AACFrameTranslator.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  VSMP4AACFrameTranslator t;
  t.SetFramePacket(data, static_cast<uint32_t>(size));
  if (t.ParseAACInfo())
    pmfuzz::Check(t.ConfigurationLength() == 2 && t.SamplingRate() > 0);
  pmfuzz::Check(t.GetPacketBufferPos() == 0);
  uint8_t* out = nullptr;
  uint32_t length = 0;
  pmfuzz::Check(t.Translate(&out, &length) == 1);
  pmfuzz::Check(length <= size);
  free(out);
  return 0;
}
