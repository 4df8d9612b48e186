// The reference-counted record in which a receiving pipeline passes one video frame between its
// stages.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VIDEODATA_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VIDEODATA_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSRecordCount.h"

// Made with a count of 0. Whoever hands the record on first calls AddRef, emits or queues it, and
// then Release; a stage that keeps it beyond the call takes a reference of its own. The creating
// stage fills the fields before the record is emitted; afterwards they are only read. Only the
// count is guarded, so AddRef and Release may come from any thread.
class VideoData {
 public:
  // Written into the count by the Release that frees the record: a mark a released record
  // carries.
  static constexpr int kReleasedMark = VSRecordCount::kReleasedMark;

  VideoData();
  // Frees the buffer with the free function when there is one. A record that was never
  // referenced is destroyed by deleting it directly.
  virtual ~VideoData();

  // The creating stage. Allocates |size| bytes with the alloc function and keeps them as the
  // buffer (a previous buffer is not freed) with |size| as the length. Null when the allocation
  // fails or |size| is negative.
  virtual unsigned char* AllocBuffer(int size);

  // Any thread; never blocks beyond the record's lock. The new count.
  int AddRef();
  // Any thread. The new count; the call that brings it to 0 writes kReleasedMark into it and
  // deletes the record, which the caller must not touch afterwards.
  int Release();
  // Any thread. The count now.
  int GetRefCount();
  // The creating stage, before AllocBuffer. Replaces both functions.
  void SetMemfunctions(VSAllocFunction alloc, VSFreeFunction release);

  unsigned char* buffer;   // the payload, owned by the record; null at construction
  uint32_t length;         // payload bytes
  uint32_t scale;          // the receiving stage's scale code when the frame arrived
  uint32_t timestamp;      // the frame's time stamp as carried on the wire
  uint8_t keyFrame;        // bit 0 of the time stamp
  uint32_t arrivalTime;    // milliseconds of the system clock when the frame arrived
  uint64_t wideTimestamp;  // the time stamp widened
  uint64_t secondTime;     // no stage sets it

 private:
  VSRecordCount count_;
  VSAllocFunction alloc_;
  VSFreeFunction free_;

  VideoData(const VideoData&) = delete;
  VideoData& operator=(const VideoData&) = delete;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VIDEODATA_H_
