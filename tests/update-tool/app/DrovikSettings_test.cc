// setting.cfg and the image search, run through the dialog's start-up over a fresh directory.
#include <string>
#include <vector>

#include "tests/update-tool/app/DrovikFixture.h"

namespace drovik_test {
namespace drovik_settings_test {

// The box every case without a setting.cfg expects first, before any other box.
constexpr char kNoSettings[] = "Open Setting.cfg Fail:2 , Use Default Setting to work";
// Expected after kNoSettings when the search meets two .bin entries, as in TwoBinsChooseNone with
// mcu.bin and lt.bin; the LT7911D image then stays absent with an empty path.
constexpr char kManyBins[] =
    "More than one .bin file found: LT7911D image not chosen, name it in setting.cfg";

// The expected pair for one image: the dialog's presence flag and its path string. A path may be
// expected with present 0, as boot.img and rootfs.img are when setting.cfg does not name them.
struct Image {
  int present;
  std::string path;
};

// One row: the files and directories made in the fresh directory, the setting.cfg text (written
// only when has_settings is set), the five expected images, and the message boxes expected, in
// order.
struct Case {
  const char* name;
  std::vector<std::string> files;
  std::vector<std::string> dirs;
  bool has_settings;
  std::string settings;
  Image lt, edid, mcu, boot, rootfs;
  std::vector<std::string> boxes;
};

// A 300-character value: OverlongLineAndValueAreCut expects the mcu path cut to 255 characters,
// after a 600-character line that must not disturb the next line's parse.
const std::string kLong(300, 'a');

const Case kCases[] = {
    {"OnlyMcuLine",
     {"mcu.bin", "boot.img", "rootfs.img"},
     {},
     true,
     "mcu_fw_bin = mcu.bin\n",
     {0, ""},
     {0, ""},
     {1, "mcu.bin"},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {}},
    {"NoBlanksAroundEquals",
     {"x.bin"},
     {},
     true,
     "lt7911d_fw_bin=x.bin\n",
     {1, "x.bin"},
     {0, ""},
     {0, ""},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {}},
    {"LongerWordMatchesKeyAndFailsParse",
     {"x.bin"},
     {},
     true,
     "lt7911d_fw_binary = x.bin\n",
     {0, ""},
     {0, ""},
     {0, ""},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {}},
    {"EveryKey",
     {"lt.bin", "mcu.bin", "b.img", "r.img"},
     {},
     true,
     "# images\nlt7911d_fw_bin = lt.bin\nlt7911d_edid_bin = edid.bin\n"
     "rv1126_root_img = r.img trailing words\nrv1126_boot_img = b.img\nmcu_fw_bin = mcu.bin\n",
     {1, "lt.bin"},
     {0, "edid.bin"},
     {1, "mcu.bin"},
     {1, "b.img"},
     {1, "r.img"},
     {}},
    {"OverlongLineAndValueAreCut",
     {},
     {},
     true,
     std::string(600, 'x') + "\nmcu_fw_bin = " + kLong + "\n",
     {0, ""},
     {0, ""},
     {0, std::string(255, 'a')},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {}},
    // A byte-order mark (an editor's UTF-8) is read past: the first key still counts.
    {"ByteOrderMarkIsReadPast",
     {"lt.bin", "mcu.bin"},
     {},
     true,
     "\xEF\xBB\xBFlt7911d_fw_bin = lt.bin\nmcu_fw_bin = mcu.bin\n",
     {1, "lt.bin"},
     {0, ""},
     {1, "mcu.bin"},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {}},
    {"NoFileTakesDefaults",
     {"boot.img", "lt.bin", "mcu.txt"},
     {},
     false,
     "",
     {1, "lt.bin"},
     {0, ""},
     {0, ""},
     {1, "boot.img"},
     {0, "rootfs.img"},
     {kNoSettings}},
    {"DirectoryNamedBinCounts",
     {"rootfs.img"},
     {"d.bin"},
     false,
     "",
     {1, "d.bin"},
     {0, ""},
     {0, ""},
     {0, "boot.img"},
     {1, "rootfs.img"},
     {kNoSettings}},
    {"BareBinSuffixDoesNotCount",
     {".bin", "x.BIN"},
     {},
     false,
     "",
     {0, ""},
     {0, ""},
     {0, ""},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {kNoSettings}},
    {"TwoBinsChooseNone",
     {"mcu.bin", "lt.bin"},
     {},
     false,
     "",
     {0, ""},
     {0, ""},
     {0, ""},
     {0, "boot.img"},
     {0, "rootfs.img"},
     {kNoSettings, kManyBins}},
};

// Each case gets its own new current directory from DrovikTest::SetUp.
class DrovikSettingsTest : public DrovikTest, public ::testing::WithParamInterface<Case> {};

TEST_P(DrovikSettingsTest, LoadsImages) {
  const Case& c = GetParam();
  for (const std::string& f : c.files)
    WriteFile(f);
  for (const std::string& d : c.dirs)
    fs::create_directory(dir_ / d);
  // Without the file, the dialog falls back to its defaults and the directory search.
  if (c.has_settings)
    WriteFile("setting.cfg", c.settings);
  // The dialog's start-up reads setting.cfg and searches the images; nothing is pressed.
  Start();
  // The flags and paths are declared in UpdateState, so &CDrovikDlg::m_hasLt has type int
  // UpdateState::*, and Read fetches each one on the dialog's thread.
  struct Field {
    const char* name;
    int UpdateState::*present;
    std::string UpdateState::*path;
    Image want;
  };
  const Field fields[] = {
      {"lt", &CDrovikDlg::m_hasLt, &CDrovikDlg::m_ltPath, c.lt},
      {"edid", &CDrovikDlg::m_hasEdid, &CDrovikDlg::m_edidPath, c.edid},
      {"mcu", &CDrovikDlg::m_hasMcu, &CDrovikDlg::m_mcuPath, c.mcu},
      {"boot", &CDrovikDlg::m_hasBoot, &CDrovikDlg::m_bootPath, c.boot},
      {"rootfs", &CDrovikDlg::m_hasRootfs, &CDrovikDlg::m_rootfsPath, c.rootfs},
  };
  for (const Field& f : fields) {
    // The name is streamed so that a failure names the image.
    EXPECT_EQ(f.want.present, Read(f.present)) << f.name;
    EXPECT_EQ(f.want.path, Read(f.path)) << f.name;
  }
  // An empty list means start-up raised no box.
  EXPECT_EQ(c.boxes, mfc_headless::MessageBoxes());
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         DrovikSettingsTest,
                         ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           // Each row's name becomes the test's name, so names must be unique
                           // identifiers.
                           return std::string(info.param.name);
                         });

}  // namespace drovik_settings_test
}  // namespace drovik_test
