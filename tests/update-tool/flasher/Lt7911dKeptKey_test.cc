// Which chip a kept HDCP key goes back to. A run that failed past the erase keeps its chip's key;
// the next chip the step meets is judged by what that run can have left behind: its key area
// erased, holding the key or between the two, and its firmware area erased or on the way to the
// image that run was writing (programming only clears bits). A chip it could not have left so
// gets what a chip of its own state gets, and the key stays kept. Through the update drive, on
// the simulated chip; and the close of the dialog, which asks first while a key is kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/flasher/Lt7911d.h"

namespace sim {
namespace lt7911d_kept_key_test {

typedef std::vector<std::string> Lines;

const std::string kSuccess = "LT7911D: Update Fw Success";
const std::string kNotRestored =
    "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update again "
    "before closing it.";
const std::string kDefaultWritten =
    "LT7911D: no HDCP key on the chip (key area erased): default key written";

constexpr uint32_t kKeyAt = SimLt7911d::kKeyAddress;
constexpr uint32_t kKeySize = SimLt7911d::kKeySize;

Bytes DefaultKey() {
  Bytes key(kKeySize);
  LtDefaultHdcpKey(key.data());
  return key;
}

Bytes Inverted(Bytes bytes) {
  for (uint8_t& b : bytes)
    b = uint8_t(~b);
  return bytes;
}

// A chip whose flash holds `firmware` from 0 (0xFF up to the key) and `key` at 0x6000.
void Fill(SimLt7911d* chip, const Bytes& firmware, const Bytes& key) {
  Bytes area(kKeyAt, 0xFF);
  std::copy(firmware.begin(), firmware.end(), area.begin());
  chip->SetFlash(0, area);
  chip->SetFlash(kKeyAt, key);
}

class KeptKeyTest : public FlasherTest {
 protected:
  ~KeptKeyTest() override { sim_.AttachLt7911d(nullptr); }
  // A fresh state, the drive in update mode.
  void Drive() {
    Make(UpdateMode());
    OpenUpdateDrive();
    s_.m_libConnected = 0;
  }
  // The step on this thread with `chip` behind the drive and `image` as the file; its box.
  std::string Step(SimLt7911d* chip, const Bytes& image) {
    sim_.AttachLt7911d(chip);
    s_.m_hasLt = 1;
    s_.m_ltPath = files_.Write("lt7911d.bin", image);
    const size_t before = ui_->Boxes().size();
    LT7911DUpdateThread(&s_);
    const Lines boxes = ui_->Boxes();
    EXPECT_EQ(before + 1, boxes.size());
    return boxes.empty() ? std::string() : boxes.back();
  }
  // The step on `chip`, the drive pulled out where the status line shows `point` and put back
  // after: the key is kept.
  void FailAt(SimLt7911d* chip, const Bytes& image, const std::string& point) {
    ui_->OnStatus([this, point](const std::string& text) {
      if (text == point)
        drive_->Unplug(true);
    });
    const std::string box = Step(chip, image);
    ui_->OnStatus(nullptr);
    drive_->Unplug(false);
    EXPECT_NE(std::string::npos, box.find(kNotRestored)) << box;
  }
  static Bytes KeyOf(const SimLt7911d& chip) {
    const Bytes flash = chip.Flash();
    return Bytes(flash.begin() + kKeyAt, flash.begin() + kKeyAt + kKeySize);
  }
  static Bytes FirmwareOf(const SimLt7911d& chip, size_t size) {
    const Bytes flash = chip.Flash();
    return Bytes(flash.begin(), flash.begin() + long(size));
  }
};

enum class Gets { kKeptKey, kDefaultKey, kOwnKey };

struct NextChip {
  const char* name;
  // The next chip's flash, given the image the failed run was writing and the kept key.
  void (*arrange)(SimLt7911d* chip, const Bytes& image, const Bytes& kept);
  Gets gets;
};

// Transmitter A fails where its first page is being written: its flash is erased and the dialog
// keeps its key. Then another chip, or A in a state that failed run can leave, comes next.
TEST_F(KeptKeyTest, NextChipIsJudgedByWhatTheFailedRunCanLeave) {
  const Bytes own_key = Inverted(SimLt7911d::KnownKey());
  const NextChip rows[] = {
      // Never touched by that run.
      {"erased key area, its own firmware",
       [](SimLt7911d* c, const Bytes&, const Bytes&) {
         Fill(c, SimLt7911d::OldFirmware(), Bytes(kKeySize, 0xFF));
       },
       Gets::kDefaultKey},
      {"erased key area, the image with a bit cleared that it has set",
       [](SimLt7911d* c, const Bytes& image, const Bytes&) {
         Bytes firmware = image;
         firmware[21] = uint8_t(firmware[21] & (firmware[21] - 1));  // lowest set bit cleared
         Fill(c, firmware, Bytes(kKeySize, 0xFF));
       },
       Gets::kDefaultKey},
      {"erased key area, a byte written past the image in its last page",
       [](SimLt7911d* c, const Bytes& image, const Bytes&) {
         Bytes firmware = image;
         firmware.push_back(0x7E);
         Fill(c, firmware, Bytes(kKeySize, 0xFF));
       },
       Gets::kDefaultKey},
      {"all-zero key area",
       [](SimLt7911d* c, const Bytes&, const Bytes&) {
         Fill(c, SimLt7911d::OldFirmware(), Bytes(kKeySize, 0x00));
       },
       Gets::kDefaultKey},
      {"a key of its own",
       [](SimLt7911d* c, const Bytes&, const Bytes& kept) {
         Fill(c, SimLt7911d::OldFirmware(), Inverted(kept));
       },
       Gets::kOwnKey},
      // What the failed run can have left: A (or a chip nothing tells from A).
      {"erased throughout",
       [](SimLt7911d* c, const Bytes&, const Bytes&) { Fill(c, Bytes(), Bytes(kKeySize, 0xFF)); },
       Gets::kKeptKey},
      {"erased key area, the image half written",
       [](SimLt7911d* c, const Bytes& image, const Bytes&) {
         Fill(c, Bytes(image.begin(), image.begin() + 24), Bytes(kKeySize, 0xFF));
       },
       Gets::kKeptKey},
      {"erased key area, the image partly programmed into a byte",
       [](SimLt7911d* c, const Bytes& image, const Bytes&) {
         Bytes firmware = image;
         firmware[30] = uint8_t(firmware[30] | 0xF0);  // some of its bits not yet cleared
         Fill(c, firmware, Bytes(kKeySize, 0xFF));
       },
       Gets::kKeptKey},
      {"erased key area, the image whole",
       [](SimLt7911d* c, const Bytes& image, const Bytes&) {
         Fill(c, image, Bytes(kKeySize, 0xFF));
       },
       Gets::kKeptKey},
      {"the kept key's first page written back",
       [](SimLt7911d* c, const Bytes& image, const Bytes& kept) {
         Bytes area(kKeySize, 0xFF);
         std::copy(kept.begin(), kept.begin() + 16, area.begin());
         Fill(c, image, area);
       },
       Gets::kKeptKey},
      {"the erase never came: firmware and key untouched",
       [](SimLt7911d* c, const Bytes&, const Bytes& kept) {
         Fill(c, SimLt7911d::OldFirmware(), kept);
       },
       Gets::kKeptKey},
  };
  const Bytes image = Pattern(40, 3);
  const Bytes kept = SimLt7911d::KnownKey();
  for (const NextChip& row : rows) {
    SCOPED_TRACE(row.name);
    SimLt7911d a;
    Drive();
    FailAt(&a, image, "LT7911D Write: 0.00%");
    ASSERT_EQ(Bytes(SimLt7911d::kFlashSize, 0xFF), a.Flash());

    SimLt7911d next;
    row.arrange(&next, image, kept);
    const std::string box = Step(&next, image);
    EXPECT_EQ(image, FirmwareOf(next, image.size()));
    // The box says whether the key is still kept.
    switch (row.gets) {
      case Gets::kKeptKey:
        EXPECT_EQ(kSuccess, box);
        EXPECT_EQ(kept, KeyOf(next));
        break;
      case Gets::kDefaultKey:
        EXPECT_EQ(DefaultKey(), KeyOf(next));
        EXPECT_NE(std::string::npos, box.find(kNotRestored)) << box;
        break;
      case Gets::kOwnKey:
        EXPECT_EQ(kSuccess + "\n" + kNotRestored, box);
        EXPECT_EQ(own_key, KeyOf(next));
        break;
    }
    if (row.gets == Gets::kKeptKey)
      continue;
    // A back, as its failed run left it: its own key, and nothing kept any more.
    EXPECT_EQ(kSuccess, Step(&a, image));
    EXPECT_EQ(kept, KeyOf(a));
    EXPECT_EQ(image, FirmwareOf(a, image.size()));
  }
}

// The image file changes between the failed run and the next: A is still told by what the
// failed run was writing, and gets its key with the new image.
TEST_F(KeptKeyTest, ChipIsJudgedByTheImageTheFailedRunWrote) {
  SimLt7911d a;
  Drive();
  const Bytes first = Pattern(40, 3);
  FailAt(&a, first, "LT7911D: Write HDCP Key");  // A holds the image, its key area erased
  ASSERT_EQ(first, FirmwareOf(a, first.size()));
  ASSERT_EQ(Bytes(kKeySize, 0xFF), KeyOf(a));

  const Bytes second = Inverted(first);
  EXPECT_EQ(kSuccess, Step(&a, second));
  EXPECT_EQ(SimLt7911d::KnownKey(), KeyOf(a));
  EXPECT_EQ(second, FirmwareOf(a, second.size()));
}

// Two runs fail past the erase, on A and then on C (a key of its own): both keys are kept, and
// each goes back to its own chip. Both chips are left in the same state, which nothing in the
// flash tells apart: the newest failure's chip, the one its box asks for next, gets its key first.
TEST_F(KeptKeyTest, TwoKeptKeysEachGoBackToTheirOwnChip) {
  SimLt7911d a;
  SimLt7911d c;
  const Bytes c_key = Inverted(SimLt7911d::KnownKey());
  c.SetFlash(kKeyAt, c_key);
  Drive();
  const Bytes image = Pattern(40, 3);
  FailAt(&a, image, "LT7911D Write: 0.00%");
  FailAt(&c, image, "LT7911D Write: 0.00%");
  ASSERT_EQ(a.Flash(), c.Flash());

  EXPECT_EQ(kSuccess + "\n" + kNotRestored, Step(&c, image));
  EXPECT_EQ(c_key, KeyOf(c));
  EXPECT_EQ(kSuccess, Step(&a, image));
  EXPECT_EQ(SimLt7911d::KnownKey(), KeyOf(a));
}

// The firmware area is read before the erase only to judge an erased key area while a key is
// kept; otherwise the step's road is the one it always took.
TEST_F(KeptKeyTest, FirmwareAreaIsReadOnlyWhileAKeyIsKept) {
  const Bytes image = Pattern(40, 3);
  const Lines without = {"LT7911D: Prepare", "LT7911D: Read HDCP Key", "LT7911D: Block Erase"};
  const Lines with = {"LT7911D: Prepare", "LT7911D: Read HDCP Key", "LT7911D: Check Fw Area",
                      "LT7911D: Block Erase"};
  // The step's own status lines up to the erase, of the step that started at status `from`.
  auto opening = [this](size_t from) {
    Lines statuses;
    const Lines all = ui_->Statuses();
    for (size_t i = from; i < all.size(); ++i) {
      if (all[i].rfind("LT7911D: ", 0) == 0)
        statuses.push_back(all[i]);
      if (all[i] == "LT7911D: Block Erase")
        break;
    }
    return statuses;
  };
  SimLt7911d a;
  a.SetFlash(kKeyAt, Bytes(kKeySize, 0xFF));
  Drive();
  Step(&a, image);
  EXPECT_EQ(without, opening(0));

  SimLt7911d b;
  Drive();
  FailAt(&b, image, "LT7911D Write: 0.00%");
  size_t from = ui_->Statuses().size();
  SimLt7911d c;  // a key of its own
  c.SetFlash(kKeyAt, Inverted(SimLt7911d::KnownKey()));
  Step(&c, image);
  EXPECT_EQ(without, opening(from));

  from = ui_->Statuses().size();
  SimLt7911d d;  // an erased key area and firmware of its own
  d.SetFlash(kKeyAt, Bytes(kKeySize, 0xFF));
  Step(&d, image);
  EXPECT_EQ(with, opening(from));
}

// A close asked for while a key is kept is put to the user first, whatever else would follow
// (the drive search told to end, or the close at once); a run in progress still refuses it, and
// nothing changes until the user has said yes.
TEST_F(KeptKeyTest, CloseAsksFirstWhileAKeyIsKept) {
  const struct {
    const char* name;
    int busy;
    int workers;  // workers running (the drive search)
    bool kept;
    bool confirmed;
    UpdClose close;
  } rows[] = {
      {"a run in progress", 1, 1, true, false, UpdClose::kRefused},
      {"a run in progress, said yes", 1, 1, true, true, UpdClose::kRefused},
      {"idle", 0, 0, true, false, UpdClose::kConfirm},
      {"idle, said yes", 0, 0, true, true, UpdClose::kNow},
      {"the drive search running", 0, 1, true, false, UpdClose::kConfirm},
      {"the drive search running, said yes", 0, 1, true, true, UpdClose::kWait},
      {"nothing kept", 0, 0, false, false, UpdClose::kNow},
      {"nothing kept, the drive search running", 0, 1, false, false, UpdClose::kWait},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Make(UpdateMode());
    s_.m_busy = row.busy;
    s_.workers_running = row.workers;
    if (row.kept)
      s_.lt_kept_keys.emplace_back(SimLt7911d::KnownKey(), Pattern(40, 3));
    EXPECT_EQ(int(row.close), int(UpdRequestClose(&s_, row.confirmed)));
    EXPECT_EQ(row.close == UpdClose::kWait, s_.closing.load());
    s_.workers_running = 0;
  }
}

}  // namespace lt7911d_kept_key_test
}  // namespace sim
