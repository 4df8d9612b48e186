// The chunk queue: a byte stream re-cut into fixed chunks, handed out only when full.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/PMTSFifo.h"

namespace pmts_fifo_test {

// Bytes first, first+1 and on, wrapping at 256, so Pattern(100, 100) continues Pattern(100, 0) and
// a chunk's bytes show where in the stream it was cut.
std::string Pattern(int length, int first) {
  std::string s;
  for (int i = 0; i < length; ++i)
    s.push_back(static_cast<char>((first + i) & 0xFF));
  return s;
}

void PushString(PMTSFifo* fifo, const std::string& s) {
  fifo->Push(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
}

TEST(PMTSFifoTest, TwoHundredBytesGiveOneChunkAndTwelveBytes) {
  PMTSFifo fifo(188);
  PushString(&fifo, Pattern(100, 0));
  EXPECT_EQ(0, fifo.Size());
  // A non-null start value shows that an empty Pop sets out to nullptr rather than leaving it
  // untouched.
  unsigned char* out = reinterpret_cast<unsigned char*>(1);
  EXPECT_EQ(0, fifo.Pop(&out));
  EXPECT_EQ(nullptr, out);
  PushString(&fifo, Pattern(100, 100));
  EXPECT_EQ(1, fifo.Size());
  // 200 bytes pushed make one 188-byte chunk, handed over as a new[] buffer the caller deletes
  // with delete[].
  ASSERT_EQ(188, fifo.Pop(&out));
  ASSERT_NE(nullptr, out);
  EXPECT_EQ(Pattern(188, 0), std::string(reinterpret_cast<char*>(out), 188));
  delete[] out;
  // 12 bytes wait in the next chunk until it is full.
  EXPECT_EQ(0, fifo.Size());
  EXPECT_EQ(0, fifo.Pop(&out));
  // 12 waiting plus 369 make 381: 176 fill the chunk of bytes 188 to 375, the next 188 are bytes
  // 376 to 563, and 5 stay unready.
  PushString(&fifo, Pattern(176 + 188 + 5, 200));
  EXPECT_EQ(2, fifo.Size());
  ASSERT_EQ(188, fifo.Pop(&out));
  EXPECT_EQ(Pattern(188, 188), std::string(reinterpret_cast<char*>(out), 188));
  delete[] out;
  ASSERT_EQ(188, fifo.Pop(&out));
  EXPECT_EQ(Pattern(188, 376), std::string(reinterpret_cast<char*>(out), 188));
  delete[] out;
  EXPECT_EQ(0, fifo.Pop(&out));
}

TEST(PMTSFifoTest, BadInputStoresNothing) {
  PMTSFifo fifo(4);
  fifo.Push(nullptr, 10);
  const unsigned char bytes[4] = {1, 2, 3, 4};
  fifo.Push(bytes, 0);
  fifo.Push(bytes, -4);
  EXPECT_EQ(0, fifo.Size());
  // With a chunk size of zero nothing ever becomes a chunk to pop.
  PMTSFifo none(0);
  none.Push(bytes, 4);
  unsigned char* out = nullptr;
  EXPECT_EQ(0, none.Pop(&out));
  // Chunks left in the queue are freed with it (ASan watches).
  fifo.Push(bytes, 4);
  fifo.Push(bytes, 3);
}

TEST(PMTSFifoTest, WritersAndAReaderKeepTheStreamInOrder) {
  PMTSFifo fifo(188);
  const int kChunks = 500;
  const std::string stream = Pattern(188 * kChunks, 7);
  std::thread writer([&] {
    // 61-byte pieces never line up with 188-byte chunks, so chunks span several pushes; the last
    // substr is shorter than 61.
    for (size_t at = 0; at < stream.size(); at += 61)
      PushString(&fifo, stream.substr(at, 61));
  });
  std::string read;
  while (read.size() < stream.size()) {
    unsigned char* out = nullptr;
    // Pop returns 0 until a full chunk exists; the reader yields and retries until it holds the
    // whole stream.
    if (fifo.Pop(&out) == 188) {
      read.append(reinterpret_cast<char*>(out), 188);
      delete[] out;
    } else {
      std::this_thread::yield();
    }
  }
  writer.join();
  EXPECT_EQ(stream, read);
}

}  // namespace pmts_fifo_test
