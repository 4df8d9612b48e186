// A queue that re-cuts a byte stream into chunks of one fixed size.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMTSFIFO_H_
#define PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMTSFIFO_H_

#include <deque>
#include <mutex>

// One chunk: |size| bytes filled of a buffer of the queue's chunk size.
struct _tTSVideoData {
  int size;
  unsigned char* data;
};

// Any thread; every operation takes the queue's lock and blocks on nothing else.
class PMTSFifo {
 public:
  // |chunkSize| bytes per chunk; a size below 1 makes a queue that stores nothing.
  explicit PMTSFifo(int chunkSize);
  // Frees every chunk.
  ~PMTSFifo();
  PMTSFifo(const PMTSFifo&) = delete;
  PMTSFifo& operator=(const PMTSFifo&) = delete;

  // Appends |length| bytes of |data| (copied): the last chunk is topped up first, then new
  // chunks follow until every byte is stored. A null |data| or a length below 1 stores nothing.
  void Push(const unsigned char* data, int length);
  // When the first chunk is full: hands its buffer to the caller in |out| (the caller frees it
  // with delete[]) and returns the chunk size. Otherwise 0 and a null |out|.
  int Pop(unsigned char** out);
  // Full chunks queued.
  int Size();

 private:
  const int m_ChunkSize;
  std::mutex m_Lock;  // guards m_Chunks
  std::deque<_tTSVideoData> m_Chunks;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_PMTSFIFO_H_
