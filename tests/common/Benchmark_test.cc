#include "common/Benchmark.h"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/PMThreadUtils.h"
#include "gtest/gtest.h"

namespace {

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
}

TEST(BenchmarkerTest, ProcessWideInstanceExists) {
  EXPECT_NE(nullptr, Benchmarker::g_pBenchmarker);
}

TEST(BenchmarkerTest, CheckRightAfterStartIsEmpty) {
  Benchmarker b;
  b.StartMeasureFPS();
  int frames = -1;
  unsigned int ms = 12345;
  b.CheckFPS(frames, ms);
  EXPECT_EQ(0, frames);
  EXPECT_LE(ms, 5u);
}

// Consecutive periods neither overlap nor leave gaps; the count restarts.
TEST(BenchmarkerTest, FramePeriodsAndCounts) {
  Benchmarker b;
  uint32_t before_start = getTimestamp();
  b.StartMeasureFPS();
  uint32_t after_start = getTimestamp();
  for (int arg : {1, 0, -5, 100, 1})
    b.AddFrameCount(arg);  // one frame each, whatever the argument
  SleepMs(120);
  uint32_t before_check = getTimestamp();
  int frames = 0;
  unsigned int ms = 0;
  b.CheckFPS(frames, ms);
  uint32_t after_check = getTimestamp();
  EXPECT_EQ(5, frames);
  EXPECT_GE(ms, before_check - after_start);
  EXPECT_LE(ms, after_check - before_start);

  b.AddFrameCount(1);
  b.StopMeasureFPS();  // changes nothing: counting goes on
  b.AddFrameCount(1);
  SleepMs(30);
  unsigned int ms2 = 0;
  b.CheckFPS(frames, ms2);
  uint32_t after_second = getTimestamp();
  EXPECT_EQ(2, frames);
  EXPECT_GE(ms2, 30u);
  // The second period began where the first ended.
  EXPECT_LE(ms + ms2, after_second - before_start);
  EXPECT_GE(ms + ms2, after_second - after_start - 2);
}

TEST(BenchmarkerTest, ByteCounterAddsSizes) {
  Benchmarker b;
  b.StartMeasureBPS();
  b.AddDataCount(1000);
  b.AddDataCount(24);
  int bytes = 0;
  unsigned int ms = 0;
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(1024, bytes);
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(0, bytes);
  b.AddDataCount(7);
  b.StartMeasureBPS();  // a new start resets the count
  b.CheckBPS(bytes, ms);
  EXPECT_EQ(0, bytes);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(BenchmarkerTest, LogWritesOnlyWithALogFile) {
  char dir_template[] = "/tmp/benchmarker_testXXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir_template));
  const std::string path = std::string(dir_template) + "/bench.log";

  Benchmarker* saved = Benchmarker::g_pBenchmarker;
  Benchmarker::Log("dropped: the process-wide instance has no file\n");
  {
    std::ofstream(path) << "old;";  // opened for appending
    Benchmarker with_file(path);
    Benchmarker::g_pBenchmarker = &with_file;
    Benchmarker::Log("fps=30\n");
    Benchmarker::Log(std::string("a\0b", 3));
    Benchmarker::LogConsole("console only");
    Benchmarker::g_pBenchmarker = saved;
  }
  EXPECT_EQ(std::string("old;fps=30\na\0b", 14), ReadFile(path));

  Benchmarker unopenable(std::string(dir_template) + "/missing/dir/bench.log");
  Benchmarker::g_pBenchmarker = &unopenable;
  Benchmarker::Log("nowhere");
  Benchmarker::g_pBenchmarker = saved;

  std::remove(path.c_str());
  rmdir(dir_template);
}

}  // namespace
