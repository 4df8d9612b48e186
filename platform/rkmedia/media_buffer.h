// The stand-in's media buffers: heap blocks handed to the system and counted until released.
#ifndef PLATFORM_RKMEDIA_MEDIA_BUFFER_H_
#define PLATFORM_RKMEDIA_MEDIA_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rkmedia/rkmedia.h"

struct RkMediaBuffer {
  std::vector<uint8_t> bytes;
};

namespace rkmedia_standin {

// Any thread. A new buffer holding |bytes|, counted as outstanding until
// RK_MPI_MB_ReleaseBuffer gives it back.
RkMediaBuffer* NewMediaBuffer(std::vector<uint8_t> bytes);

// Any thread. Buffers handed out and not yet released.
size_t OutstandingMediaBuffers();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_MEDIA_BUFFER_H_
