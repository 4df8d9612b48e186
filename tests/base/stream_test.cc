/*
 * Checks FifoBuffer, a fixed-size ring, through both its copying calls and its direct-access
 * calls. Also checks FileStream on a temporary file: writing, seeking, size, available bytes, end
 * of stream and the error from a failed open.
 */
#include "base/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace talk_base {
namespace stream_test {

TEST(FifoBufferTest, WrapsAroundAndReportsBlockAndEos) {
  FifoBuffer fifo(8);
  size_t n = 0;
  char buf[16];
  EXPECT_EQ(SR_BLOCK, fifo.Read(buf, sizeof(buf), &n, NULL));
  EXPECT_EQ(SR_SUCCESS, fifo.Write("abcdef", 6, &n, NULL));
  EXPECT_EQ(6u, n);
  EXPECT_EQ(SR_SUCCESS, fifo.Read(buf, 4, &n, NULL));
  EXPECT_EQ("abcd", std::string(buf, n));
  // Crosses the end of the ring.
  EXPECT_EQ(SR_SUCCESS, fifo.Write("ghijklmn", 8, &n, NULL));
  // Worked case: after 6 bytes written and 4 read, 2 bytes remain in the 8-byte ring, so only 6 of
  // the 8 new bytes fit and the ring is then full.
  EXPECT_EQ(6u, n) << "only what fits";
  EXPECT_EQ(SR_BLOCK, fifo.Write("z", 1, &n, NULL));
  size_t remaining = 99;
  EXPECT_TRUE(fifo.GetWriteRemaining(&remaining));
  EXPECT_EQ(0u, remaining);
  EXPECT_EQ(SR_SUCCESS, fifo.Read(buf, sizeof(buf), &n, NULL));
  // One read returns all 8 bytes, even though they wrap past the ring's end.
  EXPECT_EQ("efghijkl", std::string(buf, n));
  fifo.Close();
  EXPECT_EQ(SS_CLOSED, fifo.GetState());
  // After Close, both directions report end of stream rather than blocking.
  EXPECT_EQ(SR_EOS, fifo.Write("x", 1, &n, NULL));
  EXPECT_EQ(SR_EOS, fifo.Read(buf, sizeof(buf), &n, NULL));
}

TEST(FifoBufferTest, DirectBufferAccess) {
  FifoBuffer fifo(8);
  size_t len = 0;
  // An empty ring offers all 8 bytes as one writable block. The data counts only once
  // ConsumeWriteBuffer commits it.
  char* w = static_cast<char*>(fifo.GetWriteBuffer(&len));
  ASSERT_EQ(8u, len);
  memcpy(w, "12345", 5);
  fifo.ConsumeWriteBuffer(5);
  const char* r = static_cast<const char*>(fifo.GetReadData(&len));
  ASSERT_EQ(5u, len);
  EXPECT_EQ("12345", std::string(r, len));
  fifo.ConsumeReadData(3);
  size_t buffered = 0;
  fifo.GetBuffered(&buffered);
  EXPECT_EQ(2u, buffered);
}

TEST(FileStreamTest, WriteReadPositionAndSize) {
  char path[] = "/tmp/pm_stream_testXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed, because FileStream reopens the file by path.
  close(fd);
  FileStream f;
  int error = 0;
  ASSERT_TRUE(f.Open(path, "w+b", &error));
  size_t n = 0;
  ASSERT_EQ(SR_SUCCESS, f.Write("hello world", 11, &n, &error));
  size_t size = 0;
  ASSERT_TRUE(f.GetSize(&size));
  EXPECT_EQ(11u, size);
  // Position 6 of an 11-byte file leaves 5 bytes available, the "world" read next.
  ASSERT_TRUE(f.SetPosition(6));
  size_t avail = 0;
  ASSERT_TRUE(f.GetAvailable(&avail));
  EXPECT_EQ(5u, avail);
  char buf[16];
  ASSERT_EQ(SR_SUCCESS, f.Read(buf, sizeof(buf), &n, &error));
  EXPECT_EQ("world", std::string(buf, n));
  EXPECT_EQ(SR_EOS, f.Read(buf, sizeof(buf), &n, &error));
  f.Close();
  EXPECT_EQ(SS_CLOSED, f.GetState());
  EXPECT_FALSE(f.Open("/nonexistent-dir/x", "rb", &error));
  EXPECT_EQ(ENOENT, error);
  unlink(path);
}

}  // namespace stream_test
}  // namespace talk_base
