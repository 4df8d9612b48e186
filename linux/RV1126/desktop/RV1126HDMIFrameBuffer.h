// The frame buffers through which the HDMI frame reader hands encoded frames to the producer's
// video-packet reader stage, and the list the stage walks through them.
#ifndef LINUX_RV1126_DESKTOP_RV1126HDMIFRAMEBUFFER_H_
#define LINUX_RV1126_DESKTOP_RV1126HDMIFRAMEBUFFER_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "PMVideoStream/VideoStreamProducer/VSFrameBuffer.h"

class VideoFrameReaderRV1126HDMI;

// One frame as the producer holds it: owns the frame's bytes (new[]) and its time-stamp word
// (new) until the next frame replaces them or the buffer goes. The producer's video reader
// thread uses it (the reader's CaptureFrameToFrameBuffer fills it on that thread).
class RV1126HDMIFrameBuffer : public VSFrameBuffer {
 public:
  RV1126HDMIFrameBuffer();
  ~RV1126HDMIFrameBuffer() override;

  void SetFrameReader(VideoFrameReaderRV1126HDMI* reader);
  // Nothing to prepare: true.
  bool SetupBuffer(int unused);
  // Frees the frame held so far and takes |data| (new[]) of |size| bytes and |timestamp| (a
  // 32-bit word made with new) in its place. True.
  bool SetData(unsigned char* data, unsigned int size, void* timestamp);
  // The held frame's record, owned by the buffer; null while it holds none.
  VSFramePacketData* GetPacketData() override;

 private:
  unsigned char* m_Data = nullptr;
  uint32_t* m_Timestamp = nullptr;
  uint32_t m_Size = 0;
  VideoFrameReaderRV1126HDMI* m_pFrameReader = nullptr;  // not owned
  VSFramePacketData m_PacketData;
};

// The reader's list of frame buffers. The producer's reader thread walks it (GetFirst,
// GetCurrent, Next) while a display reconfiguration on the producer's own thread may set it up
// again: the buffers and the position are guarded by one lock. Buffers handed out stay valid
// until the next SetupBuffers or the list's end.
class RV1126HDMIFrameBufferList : public VSFrameBufferList {
 public:
  RV1126HDMIFrameBufferList();
  ~RV1126HDMIFrameBufferList() override;

  bool Init() override;
  // Makes |count| buffers (none for 0 or less) in place of the old ones, and makes |rect|'s
  // width and height the reader's output size. |unused| is not looked at. True.
  bool SetupBuffers(int count, PMSRect rect, PMSRect unused) override;
  // Null from both while the list has no buffers.
  VSFrameBuffer* GetFirst() override;
  VSFrameBuffer* GetCurrent() override;
  // The next buffer, after the last the first.
  void Next() override;
  void SetFrameReader(VideoFrameReaderRV1126HDMI* reader);

 private:
  std::mutex m_Lock;                              // guards the fields below
  std::vector<RV1126HDMIFrameBuffer*> m_Buffers;  // owned
  int m_Count = 0;
  int m_Index = 0;
  VideoFrameReaderRV1126HDMI* m_pFrameReader = nullptr;  // not owned
};

#endif  // LINUX_RV1126_DESKTOP_RV1126HDMIFRAMEBUFFER_H_
