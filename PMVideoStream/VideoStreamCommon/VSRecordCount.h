// The reference count of the media records (VideoData, VS_PipelineData), under a lock of its own,
// and the buffer allocation they share.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSRECORDCOUNT_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSRECORDCOUNT_H_

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "base/criticalsection.h"

// Any thread; never blocks beyond its lock. 0 at construction.
class VSRecordCount {
 public:
  // Left in place of the count by the Drop that reaches 0: a mark a released record carries.
  static constexpr int kReleasedMark = 42;

  VSRecordCount() : count_(0) {}

  // The new count.
  int Add() {
    talk_base::CritScope cs(&lock_);
    return ++count_;
  }
  // The new count; when it is 0, the count now reads kReleasedMark and the caller deletes the
  // record.
  int Drop() {
    talk_base::CritScope cs(&lock_);
    const int count = --count_;
    if (count == 0)
      count_ = kReleasedMark;
    return count;
  }
  int Get() {
    talk_base::CritScope cs(&lock_);
    return count_;
  }

 private:
  talk_base::CriticalSection lock_;  // guards count_
  int count_;

  VSRecordCount(const VSRecordCount&) = delete;
  VSRecordCount& operator=(const VSRecordCount&) = delete;
};

// |size| bytes from |alloc|; null when |size| is negative or the allocation fails.
inline unsigned char* VSAllocRecordBuffer(VSAllocFunction alloc, int size) {
  if (size < 0)
    return nullptr;
  return static_cast<unsigned char*>(alloc(static_cast<unsigned int>(size)));
}

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCOMMON_VSRECORDCOUNT_H_
