/*
 * Each buffer owns one frame's bytes and time stamp, takes them through SetData, and exposes them
 * through a packet record that points at them. The list owns its buffers and rebuilds them on each
 * SetupBuffers under its lock. It cycles an index through the buffers, hands its frame reader to
 * each new buffer and tells that reader the new frame size.
 */
#include "linux/RV1126/desktop/RV1126HDMIFrameBuffer.h"

#include "base/logging.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

RV1126HDMIFrameBuffer::RV1126HDMIFrameBuffer() {}

RV1126HDMIFrameBuffer::~RV1126HDMIFrameBuffer() {
  // Frees whatever frame the last SetData left.
  delete[] m_Data;
  delete m_Timestamp;
}

void RV1126HDMIFrameBuffer::SetFrameReader(VideoFrameReaderRV1126HDMI* reader) {
  m_pFrameReader = reader;
}

bool RV1126HDMIFrameBuffer::SetupBuffer(int) {
  return true;
}

bool RV1126HDMIFrameBuffer::SetData(unsigned char* data, unsigned int size, void* timestamp) {
  // The previous frame is freed before the new one is taken, so a buffer holds at most one frame.
  delete[] m_Data;
  delete m_Timestamp;
  m_Data = data;
  m_Size = size;
  m_Timestamp = static_cast<uint32_t*>(timestamp);
  // The record points into this buffer's own data, valid until the next SetData or the buffer's
  // deletion.
  m_PacketData.size = m_Size;
  m_PacketData.data = m_Data;
  m_PacketData.timestamp = m_Timestamp;
  return true;
}

VSFramePacketData* RV1126HDMIFrameBuffer::GetPacketData() {
  // Null until the first SetData has given the buffer a frame.
  return m_Data ? &m_PacketData : nullptr;
}

RV1126HDMIFrameBufferList::RV1126HDMIFrameBufferList() {}

RV1126HDMIFrameBufferList::~RV1126HDMIFrameBufferList() {
  for (RV1126HDMIFrameBuffer* buffer : m_Buffers)
    delete buffer;
}

bool RV1126HDMIFrameBufferList::Init() {
  return true;
}

bool RV1126HDMIFrameBufferList::SetupBuffers(int count, PMSRect rect, PMSRect) {
  LOG(LS_INFO) << "virtual bool RV1126HDMIFrameBufferList::SetupBuffers(int, PMSRect, PMSRect)"
               << ": "
               << "bufNum = " << count << " m_pFrameReader->m_FrameWidth = " << rect.width
               << " m_pFrameReader->m_FrameHeight = " << rect.height;
  VideoFrameReaderRV1126HDMI* reader;
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Deleting the old buffers invalidates every buffer pointer handed out before this call.
    for (RV1126HDMIFrameBuffer* buffer : m_Buffers)
      delete buffer;
    m_Buffers.clear();
    m_Count = 0;
    m_Index = 0;
    // With no buffers, m_Count stays 0, so Next does nothing and GetFirst returns null; the reader
    // is not told a size in this case.
    if (count <= 0)
      return true;
    m_Count = count;
    for (int i = 0; i < count; ++i) {
      RV1126HDMIFrameBuffer* buffer = new RV1126HDMIFrameBuffer;
      buffer->SetFrameReader(m_pFrameReader);
      buffer->SetupBuffer(0);
      m_Buffers.push_back(buffer);
    }
    // The reader pointer is copied under the lock so that the call below uses the value that was
    // current during the rebuild.
    reader = m_pFrameReader;
  }
  // Outside the list's lock: the reader takes its own.
  if (reader)
    reader->SetFrameSize(rect);
  return true;
}

VSFrameBuffer* RV1126HDMIFrameBufferList::GetFirst() {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Index = 0;
  return m_Buffers.empty() ? nullptr : m_Buffers[0];
}

VSFrameBuffer* RV1126HDMIFrameBufferList::GetCurrent() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // The index stays below the buffer count because a rebuild resets it to 0 and Next advances it
  // modulo m_Count, which equals the count.
  return m_Buffers.empty() ? nullptr : m_Buffers[static_cast<size_t>(m_Index)];
}

void RV1126HDMIFrameBufferList::Next() {
  std::lock_guard<std::mutex> lock(m_Lock);
  // For example, with 3 buffers an index of 2 moves to 0.
  if (m_Count > 0)
    m_Index = (m_Index + 1) % m_Count;
}

void RV1126HDMIFrameBufferList::SetFrameReader(VideoFrameReaderRV1126HDMI* reader) {
  std::lock_guard<std::mutex> lock(m_Lock);
  m_pFrameReader = reader;
}
