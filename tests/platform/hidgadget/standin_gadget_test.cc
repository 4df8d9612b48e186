// The gadget stand-in in memory and over files, and the device node's write bound on a node that
// never drains (a FIFO nobody reads).
#include "platform/hidgadget/standin_gadget.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/hidgadget/device_gadget.h"
#include "tests/support/TempRoot.h"

namespace standin_gadget_test {

using hidgadget::kBlockSize;
using hidgadget::WriteResult;
using Bytes = std::vector<uint8_t>;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// RefuseWrites(1) refuses only the next write, and a refused write leaves no record, so Reports
// holds just the first and third writes, each cut to the length it was given (3 bytes, then 2).
TEST(StandinGadget, RecordsReportsAndBlocksAndServesTheHostQueue) {
  hidgadget::StandinGadget gadget;
  const uint8_t report[3] = {1, 2, 3};
  EXPECT_EQ(gadget.WriteReport(report, 3, 10), WriteResult::kWritten);
  gadget.RefuseWrites(1);
  EXPECT_EQ(gadget.WriteReport(report, 3, 10), WriteResult::kRefused);
  EXPECT_EQ(gadget.WriteReport(report, 2, 10), WriteResult::kWritten);
  EXPECT_EQ(gadget.Reports(), (std::vector<Bytes>{{1, 2, 3}, {1, 2}}));

  // The initializer sets only byte 0 to 9 and zero-fills the rest, so the first byte alone is
  // enough to tell which block was handed over.
  uint8_t block[kBlockSize] = {9};
  EXPECT_TRUE(gadget.PutBlock(block));
  ASSERT_EQ(gadget.HandedBlocks().size(), 1u);
  EXPECT_EQ(gadget.HandedBlocks()[0][0], 9);

  // A queued block shorter than kBlockSize is padded with zeros, which is why byte 4 reads back as
  // 0 after the four queued bytes.
  gadget.QueueHostBlock({4, 'a', 'b', 'c'});
  EXPECT_TRUE(gadget.GetBlock(block));
  EXPECT_EQ(Bytes(block, block + 5), (Bytes{4, 'a', 'b', 'c', 0}));
  EXPECT_TRUE(gadget.GetBlock(block));  // empty queue: byte 0 = 0
  EXPECT_EQ(block[0], 0);
  // FailFetches(1) makes the next GetBlock fail even though an empty queue on its own still
  // succeeds.
  gadget.FailFetches(1);
  EXPECT_FALSE(gadget.GetBlock(block));
}

TEST(StandinGadget, HeldWriteTimesOutOrGoesThroughWhenReleased) {
  hidgadget::StandinGadget gadget;
  const uint8_t report[1] = {7};
  gadget.HoldWrites(true);
  // With writes held, the 20 ms bound runs out and the report is not recorded; ReportCount is 1
  // afterwards only because of the released write below.
  EXPECT_EQ(gadget.WriteReport(report, 1, 20), WriteResult::kTimedOut);
  std::thread writer(
      [&] { EXPECT_EQ(gadget.WriteReport(report, 1, 60000), WriteResult::kWritten); });
  // Waiting until the writer is actually held before releasing it makes sure the release path is
  // what lets the write through, and not an early release.
  ASSERT_TRUE(gadget.WaitWriterHeld(10000));
  gadget.HoldWrites(false);
  writer.join();
  EXPECT_EQ(gadget.ReportCount(), 1u);
  // Held past the bound: a 1-ms writer stays in hand until the release.
  gadget.HoldWrites(true, true);
  std::thread patient([&] { EXPECT_EQ(gadget.WriteReport(report, 1, 1), WriteResult::kWritten); });
  ASSERT_TRUE(gadget.WaitWriterHeld(10000));
  EXPECT_EQ(gadget.ReportCount(), 1u);
  gadget.HoldWrites(false);
  patient.join();
  EXPECT_EQ(gadget.ReportCount(), 2u);
}

TEST(FileGadget, NeedsTheNodeAndWritesItsFilesUnderTheRoot) {
  pmtest::TempRoot root;
  // Paths are looked up under the TempRoot, so the open fails until the node file exists there,
  // and the sibling files sit next to it.
  EXPECT_EQ(hidgadget::OpenGadget("/dev/hidg0"), nullptr);
  ASSERT_TRUE(root.Write("/dev/hidg0", ""));
  // Two host blocks, the second one empty.
  std::string host(2 * kBlockSize, '\0');
  host[0] = 3;
  host[1] = 'o';
  host[2] = 'k';
  ASSERT_TRUE(root.Write("/dev/hidg0.host", host));
  auto gadget = hidgadget::OpenGadget("/dev/hidg0");
  ASSERT_NE(gadget, nullptr);
  const uint8_t report[3] = {0x15, 0x40, 0xff};
  EXPECT_EQ(gadget->WriteReport(report, 3, 10), WriteResult::kWritten);
  EXPECT_EQ(gadget->WriteReport(report, 2, 10), WriteResult::kWritten);
  EXPECT_EQ(ReadFile(root.root() + "/dev/hidg0.reports"), "1540ff\n1540\n");
  uint8_t block[kBlockSize] = {};
  block[0] = 0xab;
  EXPECT_TRUE(gadget->PutBlock(block));
  // One hex line for each block: "ab" plus 126 zeros makes 128 hex digits, which is a 64-byte
  // block.
  EXPECT_EQ(ReadFile(root.root() + "/dev/hidg0.blocks"), "ab" + std::string(126, '0') + "\n");
  ASSERT_TRUE(gadget->GetBlock(block));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 3), std::string("\3ok"));
  for (int i = 0; i < 2; ++i) {  // the empty block, then the end of the queue
    ASSERT_TRUE(gadget->GetBlock(block));
    EXPECT_EQ(block[0], 0);
  }
}

TEST(DeviceGadget, WriteToANodeThatNeverDrainsEndsWithinItsBound) {
  pmtest::TempRoot root;
  const std::string node = root.root() + "/hidg0";
  ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  auto gadget = hidgadget::OpenDeviceGadget(node);
  ASSERT_NE(gadget, nullptr);
  const uint8_t report[4096] = {};
  WriteResult result = WriteResult::kWritten;
  int writes = 0;
  // Writing 4096-byte reports into a FIFO nobody reads fills its buffer until a write times out;
  // the cap of 100000 keeps the loop finite if that never happens.
  while (result == WriteResult::kWritten && writes < 100000) {
    result = gadget->WriteReport(report, sizeof(report), 30);
    ++writes;
  }
  EXPECT_EQ(result, WriteResult::kTimedOut);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(gadget->WriteReport(report, sizeof(report), 30), WriteResult::kTimedOut);
  // The following write must really wait for about its 30 ms bound (25 ms allows for slack) and
  // must not fail at once.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  // A node without the vendor ioctls refuses the blocks.
  uint8_t block[kBlockSize] = {};
  EXPECT_FALSE(gadget->PutBlock(block));
  EXPECT_FALSE(gadget->GetBlock(block));
}

}  // namespace standin_gadget_test
