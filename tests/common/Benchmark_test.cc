/*
 * Tests for Benchmarker, which counts frames and bytes over periods timed by a fake millisecond
 * tick that each test sets and advances. StartMeasureFPS and StartMeasureBPS begin a period.
 * CheckFPS and CheckBPS report the count and the milliseconds since the last start or check, then
 * begin the next period with a zero count. Log writes to the log file of the process-wide instance
 * only when that instance has one.
 */
#include "common/Benchmark.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "tests/support/time/FakeTick.h"

namespace benchmark_test {

TEST(BenchmarkerTest, ProcessWideInstanceExists) {
  EXPECT_NE(nullptr, Benchmarker::g_pBenchmarker);
}

TEST(BenchmarkerTest, CheckRightAfterStartIsEmpty) {
  pmtest::ScopedFakeTick clock(1000);
  Benchmarker b;
  b.StartMeasureFPS();
  // Both outputs start at values no correct result gives, so the expectations prove CheckFPS
  // writes both of them.
  int frames = -1;
  unsigned int ms = 12345;
  b.CheckFPS(frames, ms);
  EXPECT_EQ(0, frames);
  EXPECT_EQ(0u, ms);
}

// Consecutive periods neither overlap nor leave gaps; the count restarts.
TEST(BenchmarkerTest, FramePeriodsAndCounts) {
  pmtest::ScopedFakeTick clock(1000);
  Benchmarker b;
  b.StartMeasureFPS();
  // Zero, negative and large arguments are included, yet five calls count as five frames.
  for (int arg : {1, 0, -5, 100, 1})
    b.AddFrameCount(arg);  // one frame each, whatever the argument
  clock.Advance(120);
  int frames = 0;
  unsigned int ms = 0;
  b.CheckFPS(frames, ms);
  EXPECT_EQ(5, frames);
  EXPECT_EQ(120u, ms);

  b.AddFrameCount(1);
  b.StopMeasureFPS();  // changes nothing: counting goes on
  b.AddFrameCount(1);
  clock.Advance(30);
  b.CheckFPS(frames, ms);
  EXPECT_EQ(2, frames);
  EXPECT_EQ(30u, ms);  // the second period began where the first ended

  // 30 frames over one second, as the render counts them.
  for (int i = 0; i < 30; ++i) {
    b.AddFrameCount(1);
    clock.Advance(1000 / 30);
  }
  // 1000 / 30 is 33 in integer division, and 30 * 33 is 990, so 10 more milliseconds bring the
  // period to exactly 1000.
  clock.Advance(1000 - 30 * (1000 / 30));
  b.CheckFPS(frames, ms);
  EXPECT_EQ(30, frames);
  EXPECT_EQ(1000u, ms);
  // The check just made began a new period, so checking again at once finds no frames and no time.
  b.CheckFPS(frames, ms);
  EXPECT_EQ(0, frames);
  EXPECT_EQ(0u, ms);
}

// The tick wraps after 2^32 ms; a period across the wrap keeps its length.
TEST(BenchmarkerTest, PeriodAcrossTheTickWrap) {
  // The tick starts 0x100 ms before it wraps; after 0x200 it reads 0x100, and 0x100 - 0xFFFFFF00
  // taken modulo 2^32 is the expected 0x200.
  pmtest::ScopedFakeTick clock(0xFFFFFF00u);
  Benchmarker b;
  b.StartMeasureFPS();
  b.StartMeasureBPS();
  clock.Advance(0x200);
  int count = 0;
  unsigned int ms = 0;
  b.CheckFPS(count, ms);
  EXPECT_EQ(0x200u, ms);
  b.CheckBPS(count, ms);
  EXPECT_EQ(0x200u, ms);
}

TEST(BenchmarkerTest, ByteCounterAddsSizes) {
  pmtest::ScopedFakeTick clock(1000);
  Benchmarker b;
  b.StartMeasureBPS();
  b.AddDataCount(1000);
  b.AddDataCount(24);
  clock.Advance(250);
  int bytes = 0;
  unsigned int ms = 0;
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(1024, bytes);
  EXPECT_EQ(250u, ms);
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(0u, ms);
  b.AddDataCount(7);
  // These 7 bytes and 5 ms belong to the period that the restart below throws away.
  clock.Advance(5);
  b.StartMeasureBPS();  // a new start resets the count and the period
  clock.Advance(10);
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(0, bytes);
  EXPECT_EQ(10u, ms);
}

// Reads the whole file as bytes, so an embedded NUL survives for the comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BenchmarkerTest, LogWritesOnlyWithALogFile) {
  // mkdtemp overwrites the XXXXXX in place, so dir_template then names the new directory.
  char dir_template[] = "/tmp/benchmarker_testXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string path = std::string(dir_template) + "/bench.log";

  // Each swap of the process-wide pointer is undone, so later tests see the original instance.
  Benchmarker* saved = Benchmarker::g_pBenchmarker;
  Benchmarker::Log("dropped: the process-wide instance has no file\n");
  {
    std::ofstream(path) << "old;";  // opened for appending
    // The temporary stream was closed at the end of the statement above, so "old;" is on disk
    // before this opens the file.
    Benchmarker with_file(path);
    Benchmarker::g_pBenchmarker = &with_file;
    Benchmarker::Log("fps=30\n");
    // Three bytes with a NUL in the middle: the expected content shows all three are written.
    Benchmarker::Log(std::string("a\0b", 3));
    Benchmarker::LogConsole("console only");
    Benchmarker::g_pBenchmarker = saved;
  }
  // 14 bytes: "old;" (4) + "fps=30\n" (7) + "a\0b" (3). The console text is absent.
  EXPECT_EQ(std::string("old;fps=30\na\0b", 14), ReadFile(path));

  // The parent directories do not exist, so no file opens; the test only needs Log to return.
  Benchmarker unopenable(std::string(dir_template) + "/missing/dir/bench.log");
  Benchmarker::g_pBenchmarker = &unopenable;
  Benchmarker::Log("nowhere");
  Benchmarker::g_pBenchmarker = saved;

  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir_template);
}

}  // namespace benchmark_test
