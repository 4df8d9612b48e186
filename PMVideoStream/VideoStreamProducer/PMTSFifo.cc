/*
 * Push copies a byte stream into a deque of fixed-size heap buffers, filling the last buffer
 * before it allocates another, so only the last chunk can be partial. Pop hands out the front
 * buffer only once it is full and gives up ownership of it. Size counts full chunks, and all three
 * work on m_Chunks under m_Lock.
 */
#include "PMVideoStream/VideoStreamProducer/PMTSFifo.h"

#include <algorithm>
#include <cstring>

PMTSFifo::PMTSFifo(int chunkSize) : m_ChunkSize(chunkSize) {}

PMTSFifo::~PMTSFifo() {
  for (_tTSVideoData& chunk : m_Chunks)
    delete[] chunk.data;
}

void PMTSFifo::Push(const unsigned char* data, int length) {
  if (!data || length <= 0 || m_ChunkSize <= 0)
    return;
  std::lock_guard<std::mutex> lock(m_Lock);
  while (length > 0) {
    if (m_Chunks.empty() || m_Chunks.back().size == m_ChunkSize)
      m_Chunks.push_back(_tTSVideoData{0, new unsigned char[m_ChunkSize]});
    _tTSVideoData& last = m_Chunks.back();
    // With a chunk size of 188, a 200-byte push into an empty queue fills one chunk with 188 bytes
    // and starts the next with 12.
    const int take = std::min(length, m_ChunkSize - last.size);
    std::memcpy(last.data + last.size, data, take);
    last.size += take;
    data += take;
    length -= take;
  }
}

int PMTSFifo::Pop(unsigned char** out) {
  *out = nullptr;
  std::lock_guard<std::mutex> lock(m_Lock);
  if (m_Chunks.empty() || m_Chunks.front().size != m_ChunkSize)
    return 0;
  *out = m_Chunks.front().data;
  m_Chunks.pop_front();
  return m_ChunkSize;
}

int PMTSFifo::Size() {
  std::lock_guard<std::mutex> lock(m_Lock);
  int full = static_cast<int>(m_Chunks.size());
  if (full > 0 && m_Chunks.back().size != m_ChunkSize)
    --full;
  return full;
}
