// The reference-counted record in which a receiving pipeline passes one audio frame between its
// stages, and which also serves as a data request (its status field).
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VS_PIPELINEDATA_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VS_PIPELINEDATA_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSRecordCount.h"

// Counted and filled as VideoData (see there); the buffer is freed only while the record owns
// it.
class VS_PipelineData {
 public:
  static constexpr int kReleasedMark = VSRecordCount::kReleasedMark;

  // Owns its (absent) buffer.
  VS_PipelineData();
  // Frees the buffer with the free function when the record owns it and there is one.
  virtual ~VS_PipelineData();

  // The creating stage. Allocates |size| bytes with the alloc function, keeps them as the buffer
  // (a previous buffer is not freed) with |size| as the length, and owns them. Null when the
  // allocation fails or |size| is negative.
  virtual unsigned char* AllocBuffer(int size);

  // Any thread; never blocks beyond the record's lock. The new count.
  int AddRef();
  // Any thread. The new count; the call that brings it to 0 writes kReleasedMark into it and
  // deletes the record.
  int Release();
  int GetRefCount();
  // The creating stage, before AllocBuffer. Replaces both functions.
  void SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release);

  // A new record (count 0, owned by the caller) with the same functions, its own copy of the
  // payload, and the same time stamp, wide time stamp and second time; status 0. Null when the
  // copy cannot be allocated. The thread that holds a reference.
  VS_PipelineData* Clone();

  unsigned char* buffer;   // the payload
  uint32_t length;         // payload bytes
  int status;              // as a data request: 0, or the answering stage's negative error
  uint32_t timestamp;      // milliseconds
  uint8_t ownsBuffer;      // the destructor frees the buffer; 1 at construction
  uint64_t wideTimestamp;  // the time stamp widened
  uint64_t secondTime;     // copied by Clone

 private:
  VSRecordCount count_;
  VSAllocFunction alloc_;
  VSFreeFunction free_;

  VS_PipelineData(const VS_PipelineData&) = delete;
  VS_PipelineData& operator=(const VS_PipelineData&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VS_PIPELINEDATA_H_
