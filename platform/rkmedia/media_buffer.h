// The stand-in's media buffers: heap blocks handed to the system and counted until released.
#ifndef PLATFORM_RKMEDIA_MEDIA_BUFFER_H_
#define PLATFORM_RKMEDIA_MEDIA_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"

struct RkMediaBuffer {
  std::vector<uint8_t> bytes;
  bool dumped = false;  // RK_MPI_MB_TsNodeDump was called on it; guarded by the live set's lock
};

namespace rkmedia_standin {

// Any thread. A new buffer holding |bytes|, counted as outstanding until
// RK_MPI_MB_ReleaseBuffer gives it back.
RkMediaBuffer* NewMediaBuffer(std::vector<uint8_t> bytes);

// Any thread. Buffers handed out and not yet released.
size_t OutstandingMediaBuffers();

// Any thread. What RK_MPI_MB_TsNodeDump saw since the last reset.
rkmedia_test::BufferDumps MediaBufferDumps();
void ResetMediaBufferDumps();

}  // namespace rkmedia_standin

#endif  // PLATFORM_RKMEDIA_MEDIA_BUFFER_H_
