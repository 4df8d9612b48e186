// Programming and verification of the RV1126 boot and root-file-system images on the update
// drive: FwUpdateThread writes m_curImage in 64 KiB chunks (zero-padded to whole sectors),
// FwVerifyThread reads them back and compares the file's bytes.
//
// Threads: each runs on its own worker with the UpdateState as argument and reports by update
// code; the verify worker is started while the program worker is still inside its report and the
// program worker touches nothing after it.
#ifndef UPDATE_TOOL_FLASHER_FWIMAGE_H_
#define UPDATE_TOOL_FLASHER_FWIMAGE_H_

#include <cstdint>
#include <cstdio>

#include "update-tool/flasher/UpdateState.h"

constexpr uint32_t kFwChunk = 65536;
// The offset field of the image commands is 32 bits: an image of 4 GiB or more cannot be sent.
constexpr uint64_t kFwMaxImage = 0xFFFFFFFFull;

unsigned FwUpdateThread(void* state);
unsigned FwVerifyThread(void* state);

// The file's length, -1 when it cannot be told.
int64_t FwFileSize(FILE* file);
// 64-bit FNV-1a over 8-byte words, continued from `digest` (start with kFwDigestStart); the
// same bytes fed in the same pieces give the same digest.
constexpr uint64_t kFwDigestStart = 0xCBF29CE484222325ull;
uint64_t FwDigest(uint64_t digest, const uint8_t* bytes, size_t size);

#endif  // UPDATE_TOOL_FLASHER_FWIMAGE_H_
