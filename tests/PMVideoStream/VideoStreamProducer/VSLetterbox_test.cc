// The letterbox functions on the known cases, and python3 computing the same formulas in 32-bit
// float over a grid of sizes.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PMVideoStream/VideoStreamProducer/VSLetterbox.h"
#include "tests/support/python3.h"

namespace vs_letterbox_test {

// Source size, target size, then the expected fitted size and border offsets.
struct FitCase {
  int sw, sh, tw, th;
  int fw, fh, bx, by;
};

TEST(VSLetterboxTest, KnownSizes) {
  // Example: for 2560x1600 into 1920x1080 the height 1920*1600/2560 = 1200 exceeds 1080. So the
  // width becomes 1080*2560/1600 = 1728 and the side bars are (1920-1728)/2 = 96. For 1920x1080
  // into 1280x1024 the height is 1280*1080/1920 = 720 and the bars are (1024-720)/2 = 152.
  const FitCase cases[] = {
      // Wider target: bars left and right.
      {2560, 1600, 1920, 1080, 1728, 1080, 96, 0},
      {1280, 1024, 1920, 1080, 1350, 1080, 285, 0},
      // Equal sizes unchanged.
      {1920, 1080, 1920, 1080, 1920, 1080, 0, 0},
      // Same shape, other size: the whole target.
      {3840, 2160, 1920, 1080, 1920, 1080, 0, 0},
      // Taller target: bars above and below.
      {1920, 1080, 1280, 1024, 1280, 720, 0, 152},
      // A source without area gives the target.
      {0, 1080, 1920, 1080, 1920, 1080, 0, 0},
  };
  for (const FitCase& c : cases) {
    // The -1 starting values make an output the functions leave unwritten show up as a mismatch.
    int fw = -1, fh = -1, bx = -1, by = -1;
    FindSuitableResForScale(c.sw, c.sh, c.tw, c.th, &fw, &fh);
    // Borders come from the fitted size, not the source, just as border() does in the script.
    GetBlankBorderSize(fw, fh, c.tw, c.th, &bx, &by);
    EXPECT_EQ(c.fw, fw) << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
    EXPECT_EQ(c.fh, fh) << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
    EXPECT_EQ(c.bx, bx) << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
    EXPECT_EQ(c.by, by) << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th;
  }
}

TEST(VSLetterboxTest, NumCoresIsPositive) {
  // Only checks that the count is positive, since the machine's core count varies.
  EXPECT_GT(getNumCores(), 0);
}

// Each operation rounded to a 32-bit float, as the C++ computes it.
const char kGridScript[] = R"PY(
import struct, sys
def f(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]
def fit(sw, sh, tw, th):
    if sw == tw and sh == th:
        return tw, th
    h = int(f(f(f(f(tw) * f(sh)) / f(sw)) + 0.5))
    if h > th:
        return int(f(f(f(f(th) * f(sw)) / f(sh)) + 0.5)), th
    return tw, h
def border(fw, fh, tw, th):
    if fw == tw and fh == th:
        return 0, 0
    if fw == tw:
        return 0, int((th - fh) / 2)
    return int((tw - fw) / 2), 0
for line in open(sys.argv[1]):
    sw, sh, tw, th = map(int, line.split())
    fw, fh = fit(sw, sh, tw, th)
    bx, by = border(fw, fh, tw, th)
    print(fw, fh, bx, by)
)PY";

// Builds every combination, 19 widths by 16 heights by 5 target widths by 5 target heights, one
// line per case in a temporary file. Python prints its answers in the same order, so line k of its
// output belongs to grid[k].
TEST(VSLetterboxTest, Python3AgreesOverAGrid) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "no python3";
  const int widths[] = {320,  640,  720,  800,  1024, 1280, 1366, 1440, 1600, 1680,
                        1728, 1920, 2048, 2560, 3440, 3840, 4096, 5120, 7680};
  const int heights[] = {240,  480,  576,  600,  720,  768,  900,  1024,
                         1050, 1080, 1200, 1440, 1600, 2160, 2880, 4320};
  std::vector<std::vector<int>> grid;
  std::string lines;
  for (int sw : widths)
    for (int sh : heights)
      for (int tw : {1280, 1920, 2560, 3840, 1024})
        for (int th : {720, 1080, 1440, 2160, 1024}) {
          grid.push_back({sw, sh, tw, th});
          lines += std::to_string(sw) + " " + std::to_string(sh) + " " + std::to_string(tw) + " " +
                   std::to_string(th) + "\n";
        }
  pmtest::TempFile data(lines);
  ASSERT_TRUE(data.ok());
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3(python, kGridScript, data.path(), &out));
  std::istringstream expected(out);
  for (const std::vector<int>& g : grid) {
    std::string line;
    // Stops the test if Python printed fewer lines than there are cases.
    ASSERT_TRUE(std::getline(expected, line));
    int fw, fh, bx, by;
    FindSuitableResForScale(g[0], g[1], g[2], g[3], &fw, &fh);
    GetBlankBorderSize(fw, fh, g[2], g[3], &bx, &by);
    // Compares as text: the script prints its four integers separated by single spaces, the same
    // join as here.
    EXPECT_EQ(line, std::to_string(fw) + " " + std::to_string(fh) + " " + std::to_string(bx) + " " +
                        std::to_string(by))
        << g[0] << "x" << g[1] << " into " << g[2] << "x" << g[3];
  }
}

}  // namespace vs_letterbox_test
