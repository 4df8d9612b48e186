// The buffers into which a frame reader hands its frames, and the list that a reader stage walks
// through them.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSFRAMEBUFFER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSFRAMEBUFFER_H_

#include <cstdint>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"

// An already-encoded frame as a buffer exposes it. The record, the bytes and the time block are
// owned by the buffer and stay valid until the buffer receives its next frame or is destroyed.
struct VSFramePacketData {
  // Bytes of the encoded frame.
  uint32_t size = 0;
  // The frame's bytes.
  unsigned char* data = nullptr;
  // A block whose first word is the frame's capture time in milliseconds of getTimestamp().
  uint32_t* timestamp = nullptr;
};

// One frame slot of a reader. Used by the reader stage's worker thread only; the defaults hold
// nothing.
class VSFrameBuffer {
 public:
  virtual ~VSFrameBuffer();
  // The frame's bytes, owned by the buffer; null by default.
  virtual unsigned char* GetData();
  // Stores the frame's bytes in |data| and returns their length; 0 (and |data| untouched) by
  // default.
  virtual int GetData(unsigned char** data);
  // Hands out in |data| a copy of the frame that the caller gives back with FreeData; nothing by
  // default.
  virtual void CopyData(unsigned char** data, int flags);
  // As above, with the copy's length in |length|; nothing by default.
  virtual void CopyData(unsigned char** data, unsigned int* length, int flags);
  // Frees a copy made by CopyData; nothing by default.
  virtual void FreeData(unsigned char* data);
  // The frame the buffer holds, or null when it holds none (the default).
  virtual VSFramePacketData* GetPacketData();
};

// A reader's ring of frame buffers. The reader stage's worker thread alone calls it once the
// reader has made it.
class VSFrameBufferList {
 public:
  virtual ~VSFrameBufferList();
  virtual bool Init() = 0;
  // Replaces the buffers by |count| new ones for frames of |source| scaled to |output|.
  virtual bool SetupBuffers(int count, PMSRect source, PMSRect output) = 0;
  // Makes the first buffer current and returns it (owned by the list).
  virtual VSFrameBuffer* GetFirst() = 0;
  virtual VSFrameBuffer* GetCurrent() = 0;
  // The next buffer becomes current; after the last comes the first.
  virtual void Next() = 0;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_VSFRAMEBUFFER_H_
