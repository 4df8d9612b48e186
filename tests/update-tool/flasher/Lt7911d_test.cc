// The LT7911D register access, flash protocol and step on the simulated chip: register-level
// logs written from the chip's protocol, and a table of faults each judged on the chip's flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimLt7911d.h"
#include "tests/update-tool/flasher/FlasherFixture.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "update-tool/flasher/Lt7911d.h"

namespace sim {
namespace lt7911d_test {

typedef std::vector<std::string> Lines;

class LtTest : public FlasherTest {
 protected:
  ~LtTest() override {
    devapi_Close();
    vnVidHidCls_Close();
    sim_.AttachLt7911d(nullptr);
  }
  // The chip through the library (the bridge's recording HID routes).
  void Library() {
    Make(SimDrive::Config());
    sim_.AttachLt7911d(&lt_);
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, devapi_Open());
    s_.m_libConnected = 1;
  }
  // The chip behind the update drive.
  void Drive() {
    Make(UpdateMode());
    sim_.AttachLt7911d(&lt_);
    OpenUpdateDrive();
    s_.m_libConnected = 0;
  }
  // Runs the step on this thread (it reports to the headless dialog) with `image` as the file.
  void Step(const Bytes& image) {
    s_.m_hasLt = 1;
    s_.m_ltPath = files_.Write("lt7911d.bin", image);
    LT7911DUpdateThread(&s_);
  }
  Bytes Key() {
    Bytes f = lt_.Flash();
    return Bytes(f.begin() + 0x6000, f.begin() + 0x6000 + 286);
  }
  Lines Log(size_t from = 0) {
    Lines l = lt_.Log();
    return Lines(l.begin() + std::min(from, l.size()), l.end());
  }
  static Lines Count(const Lines& log, const std::string& prefix) {
    Lines out;
    for (const std::string& line : log)
      if (line.rfind(prefix, 0) == 0)
        out.push_back(line);
    return out;
  }

  SimLt7911d lt_;
};

// Register by register, as the chip's flash protocol orders them.
TEST_F(LtTest, PrologueAndPageSequences) {
  Library();
  ASSERT_EQ(0, LtFlashPrologue(&s_));
  EXPECT_EQ(Lines({
                "W FF 80",
                "W EE 01",  // bank 0x80
                "W FF 90",  // bank 0x90
                "R 02 1",   // v = 0x00
                "W 02 00",  // v AND 0xDF
                "W 02 20",  // v OR 0x20: flash access opens
                "W FF 80",
                "W 5A 86",
                "W 5A 82",
            }),
            Log());
  lt_.ClearLog();
  const Bytes data = {1, 2, 3};
  ASSERT_EQ(0, LtPageWrite(&s_, 0x012345, data.data(), 3));
  EXPECT_EQ(Lines({
                "W 5A 86", "W 5A 82",  // write enable
                "W 5E EF", "W 5A A2", "W 5A 82",
                "W 58 01",  // FIFO reset
                "W 59 01 02 03 FF FF FF FF FF FF FF FF FF FF FF FF FF", "W 5B 01", "W 5C 23",
                "W 5D 45",                        // address bits 23-16, 15-8, 7-0
                "W 5E E0", "W 5A 92", "W 5A 82",  // program
            }),
            Log());
  lt_.ClearLog();
  uint8_t out[16];
  ASSERT_EQ(0, LtPageRead(&s_, 0x6010, out, 16));
  EXPECT_EQ(Lines({
                "W 5E 6F",
                "W 5A A2",
                "W 5A 82",
                "W 5B 00",
                "W 5C 60",
                "W 5D 10",
                "W 5A 92",
                "W 5A 82",
                "W 58 01",
                "R 5F 16",
            }),
            Log());
  const Bytes key = SimLt7911d::KnownKey();
  EXPECT_EQ(Bytes(key.begin() + 16, key.begin() + 32), Bytes(out, out + 16));
}

// One register read and one write over the library, request by request.
TEST_F(LtTest, LibraryRequests) {
  Library();
  sim_.ClearCalls();
  uint8_t v = 0;
  ASSERT_EQ(0, LtRegRead(&s_, 0x02, &v));
  ASSERT_EQ(0, LtRegWrite(&s_, 0x5A, 0x86));
  EXPECT_EQ("Write Extension Success!!!", s_.m_message);
  // Custom buffer: byte 0 the command byte 0, bytes 1..32 the request.
  auto request = [](std::vector<uint8_t> head) {
    std::vector<uint8_t> b(33, 0);
    std::copy(head.begin(), head.end(), b.begin() + 1);
    return b;
  };
  const std::vector<Call> expected = {
      {"hidreq_Custom_CMD_Write", request({0x01, 0x01, 0x02, 0x01})},  // read reg 0x02, 1 byte
      {"hidreq_Custom_CMD_Read", request({'c', 'b'})},                 // ready poll
      {"hidreq_Custom_CMD_Read", request({'g', 's'})},                 // status
      {"hidreq_Custom_CMD_Read", request({'g', 'r'})},                 // result
      {"hidreq_Custom_CMD_Write", request({0x00, 0x01, 0x5A, 0x01, 0x86})},  // write 0x5A
  };
  std::vector<Call> calls = sim_.Calls();
  ASSERT_EQ(expected.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(expected[i].route, calls[i].route) << i;
    EXPECT_EQ(expected[i].request, calls[i].request) << i;
  }
}

TEST_F(LtTest, ThousandByteImageIsSixtyThreePages) {
  Library();
  ASSERT_EQ(0, LtFlashPrologue(&s_));  // the erase needs flash access open
  ASSERT_EQ(0, LtBlockErase(&s_));
  lt_.ClearLog();
  const Bytes image = Pattern(1000, 9);
  ASSERT_EQ(0, LtFlashWrite(&s_, image.data(), 1000));
  Lines log = Log();
  Lines fifo = Count(log, "W 59");
  ASSERT_EQ(63u, fifo.size());
  EXPECT_EQ(
      "W 59 " +
          [&] {
            std::string s;
            char b[4];
            for (int i = 992; i < 1000; ++i) {
              snprintf(b, sizeof(b), "%02X ", image[i]);
              s += b;
            }
            return s;
          }() +
          "FF FF FF FF FF FF FF FF",
      fifo.back());
  EXPECT_EQ(Lines({"W 5A 8A", "W 5A 82"}), Lines(log.end() - 2, log.end()));
  Bytes flash = lt_.Flash();
  EXPECT_EQ(image, Bytes(flash.begin(), flash.begin() + 1000));
  EXPECT_EQ(Bytes(flash.size() - 1000, 0xFF), Bytes(flash.begin() + 1000, flash.end()));
  EXPECT_EQ(0, LtFlashRead(&s_, image.data(), 1000, 0));
  EXPECT_EQ("LT7911D: Fw Update Complete", s_.m_message);
}

TEST_F(LtTest, KeyReadsAndWritesEighteenPages) {
  Library();
  Bytes key(286);
  ASSERT_EQ(0, LtReadHdcpKey(&s_, key.data(), 286));
  EXPECT_EQ(SimLt7911d::KnownKey(), key);
  Lines reads = Count(Log(), "R 5F");
  ASSERT_EQ(18u, reads.size());
  EXPECT_EQ(Lines(17, "R 5F 16"), Lines(reads.begin(), reads.end() - 1));
  EXPECT_EQ("R 5F 14", reads.back());
  Lines addresses = Count(Log(), "W 5C");
  EXPECT_EQ("W 5C 60", addresses.front());  // from 0x6000

  ASSERT_EQ(0, LtBlockErase(&s_));
  lt_.ClearLog();
  ASSERT_EQ(0, LtWriteHdcpKey(&s_, key.data(), 286));
  Lines pages = Count(Log(), "W 59");
  ASSERT_EQ(18u, pages.size());
  std::string last = "W 59";
  char b[4];
  for (int i = 272; i < 286; ++i) {
    snprintf(b, sizeof(b), " %02X", key[i]);
    last += b;
  }
  EXPECT_EQ(last + " FF FF", pages.back());
  EXPECT_EQ(key, Key());
}

TEST_F(LtTest, KeyWriteClosesAfterAFailingPage) {
  Library();
  Bytes key = SimLt7911d::KnownKey();
  sim_.FailNthTransfer(40);  // inside the first pages
  EXPECT_NE(0, LtWriteHdcpKey(&s_, key.data(), 286));
  Lines log = Log();
  EXPECT_EQ(Lines({"W 5A 8A", "W 5A 82"}), Lines(log.end() - 2, log.end()));
}

TEST_F(LtTest, ControlRegister) {
  const struct {
    uint32_t before;
    bool enable;
    uint32_t after;
    int writes;
  } cases[] = {
      {0, true, 0x80000000u, 1},
      {0x80000000u, true, 0x80000000u, 0},  // already set: left alone
      {0x80000000u, false, 0, 1},
      {0, false, 0, 0},
  };
  for (const auto& c : cases) {
    Library();
    sim_.SetRegister(0x40, c.before, 4);
    sim_.ClearCalls();
    EXPECT_EQ(0, c.enable ? LtCtrlEnable(&s_) : LtCtrlDisable(&s_));
    EXPECT_EQ(c.after, sim_.Register(0x40, 4));
    Lines routes = sim_.Routes();
    EXPECT_EQ(c.writes, std::count(routes.begin(), routes.end(), "hidreg_RegWrite"))
        << c.before << " " << c.enable;
    devapi_Close();
  }
}

TEST_F(LtTest, DriveTransportHasNoControlOrPolling) {
  Drive();
  const int requests = drive_->Requests();
  EXPECT_EQ(0, LtCtrlEnable(&s_));
  EXPECT_EQ(0, LtCtrlDisable(&s_));
  EXPECT_EQ(0, LtWaitReady(&s_));
  EXPECT_EQ(requests, drive_->Requests());
  EXPECT_TRUE(sim_.Calls().empty());
  EXPECT_TRUE(lt_.Log().empty());
  // A register access goes out as one vendor I2C request at slave 0x56.
  uint8_t v = 0xAA;
  EXPECT_EQ(0, LtRegRead(&s_, 0x02, &v));
  EXPECT_EQ(requests + 1, drive_->Requests());
  EXPECT_EQ(Lines({"R 02 1"}), lt_.Log());
}

TEST_F(LtTest, WaitReadyGivesUpAfterAHundredPolls) {
  const struct {
    bool busy;  // answered busy, else every poll fails as a transfer
    uint8_t code;
  } cases[] = {{true, 0xFE}, {false, 0xFF}};
  for (const auto& c : cases) {
    Library();
    if (c.busy)
      lt_.NeverReady(true);
    else
      lt_.SetAnswerHook([](uint8_t*, uint32_t) { return false; });
    sim_.ClearCalls();
    const uint64_t start = drive_->Now();
    EXPECT_EQ(c.code, LtWaitReady(&s_));
    EXPECT_EQ(100u, sim_.Calls().size());
    EXPECT_EQ(100u, drive_->Now() - start);  // 1 ms before each poll
    lt_.NeverReady(false);
    lt_.SetAnswerHook(nullptr);
    devapi_Close();
  }
}

struct Fault {
  const char* name;
  void (*arrange)(SimLt7911d* chip, Bytes* image);
  const char* message;  // m_message after the step
  bool erased;          // the chip's flash was erased
  bool key_default;     // the key area holds the default key
};

TEST_F(LtTest, FaultTable) {
  const Fault faults[] = {
      {"clean", [](SimLt7911d*, Bytes*) {}, "LT7911D: Update Fw Success", true, false},
      {"chip id 16 06", [](SimLt7911d* c, Bytes*) { c->SetChipId(0x16, 0x06); },
       "LT7911D: CheckChip Fail fd\n", false, false},
      {"read-back differs at page 3",
       [](SimLt7911d* c, Bytes* image) {
         c->CorruptReadAt(0x35);
         (*image)[0x35] = 0x5A;
       },
       "LT7911D: Verify lt7911d fail , Addr = 35 , 5a != a5", true, false},
      {"ready never clears", [](SimLt7911d* c, Bytes*) { c->NeverReady(true); },
       "LT7911D: CheckChip Fail fe\n", false, false},
      {"image reaches the key", [](SimLt7911d*, Bytes* image) { image->resize(0x6001); },
       "LT7911D: Fw Size Error, 24577", false, false},
      {"all-zero key area", [](SimLt7911d* c, Bytes*) { c->SetFlash(0x6000, Bytes(286, 0)); },
       "LT7911D: Update Fw Success", true, true},
      // An erased key area holds no key: what it reads is never written back as one.
      {"erased key area", [](SimLt7911d* c, Bytes*) { c->SetFlash(0x6000, Bytes(286, 0xFF)); },
       "LT7911D: Update Fw Success\nLT7911D: no HDCP key on the chip (key area erased): default "
       "key written",
       true, true},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.name);
    lt_.~SimLt7911d();
    new (&lt_) SimLt7911d();
    Library();
    Bytes image = Pattern(100, 7);
    f.arrange(&lt_, &image);
    const Bytes before = lt_.Flash();
    Step(image);
    EXPECT_EQ(f.message, s_.m_message);
    EXPECT_EQ(f.erased ? 1 : 0, lt_.Erases());
    EXPECT_EQ(1, s_.m_ltDone);
    ASSERT_FALSE(ui_->Codes().empty());
    EXPECT_EQ(UPD_END, ui_->Codes().back());
    EXPECT_EQ(0u, sim_.Register(0x40, 4));  // access bit cleared on every path
    Bytes key(286);
    if (f.key_default) {
      LtDefaultHdcpKey(key.data());
    } else {
      key = SimLt7911d::KnownKey();
    }
    EXPECT_EQ(key, Key());
    Bytes flash = lt_.Flash();
    if (!f.erased) {
      EXPECT_EQ(before, flash);
    } else if (std::string(f.name) != "read-back differs at page 3") {
      EXPECT_EQ(image, Bytes(flash.begin(), flash.begin() + long(image.size())));
    }
    devapi_Close();
  }
}

TEST_F(LtTest, SingleNonZeroKeyByteIsWrittenBackUnchanged) {
  Library();
  Bytes key(286, 0);
  key[200] = 0x01;
  lt_.SetFlash(0x6000, key);
  Step(Pattern(100, 7));
  EXPECT_EQ("LT7911D: Update Fw Success", s_.m_message);
  EXPECT_EQ(key, Key());
}

TEST_F(LtTest, MissingFileEndsBeforeTheErase) {
  Library();
  s_.m_hasLt = 1;
  s_.m_hasMcu = 1;
  s_.m_ltPath = "no_such_lt7911d.bin";
  const Bytes before = lt_.Flash();
  LT7911DUpdateThread(&s_);
  EXPECT_EQ("LT7911D: Open File Error, no_such_lt7911d.bin", s_.m_message);
  EXPECT_EQ(std::vector<uint32_t>({UPD_END}), ui_->Codes());
  EXPECT_EQ(before, lt_.Flash());
}

// A key write that keeps failing is tried a bounded number of times, then fails the step with
// both failures named: the firmware's first, then the key's write.
TEST_F(LtTest, KeyWriteIsRetriedABoundedNumberOfTimes) {
  Library();
  // From the erase on every query fails: each flash operation fails in its prologue. (The hook
  // runs under the chip's lock: it asks the dialog's log, not the chip.)
  lt_.SetAnswerHook([this](uint8_t*, uint32_t) {
    Lines l = ui_->Log();
    return std::find(l.begin(), l.end(), "status:LT7911D: Block Erase") == l.end();
  });
  Step(Pattern(100, 7));
  EXPECT_EQ("LT7911D: Write Fw Fail fc\nLT7911D: Write HDCP Key Fail fc\n", s_.m_message);
  EXPECT_EQ(UPD_END, ui_->Codes().back());
  Lines log = Log();
  size_t erase = std::find(log.begin(), log.end(), "W 5A 83") - log.begin();
  ASSERT_LT(erase, log.size());
  // One firmware write, then three key writes, each opened by reading bank 0x90's 0x02.
  Lines after(log.begin() + long(erase), log.end());
  EXPECT_EQ(1 + kLtKeyWriteTries, int(Count(after, "R 02").size()));
  EXPECT_TRUE(Count(after, "W 59").empty());
}

// The transmitter goes away at a point after the erase and comes back. The failed run's box
// names what failed and says plainly that the key is not back; the key area is erased, so only
// the program holds the key. The retry from the same dialog writes that key, not the erased
// area it reads, and only then reports success.
TEST_F(LtTest, KeyKeptAcrossARetryAfterTheTransmitterWentAway) {
  const std::string not_restored =
      "LT7911D: Write HDCP Key Fail f8\n"
      "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update "
      "again before closing it.";
  const struct {
    const char* point;     // the status line at which the transmitter goes away
    const char* firmware;  // the firmware's failure, the box's first line
  } rows[] = {
      {"LT7911D Write: 0.00%", "LT7911D: Write Fw Fail f8\n"},
      {"LT7911D Verify: 0.00%", "LT7911D: Read Fw Fail fa\n"},
      {"LT7911D: Write HDCP Key", ""},
  };
  const Bytes image = Pattern(40, 3);
  for (bool library : {true, false}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(library ? "library, " : "drive, ") + row.point);
      lt_.~SimLt7911d();
      new (&lt_) SimLt7911d();
      if (library)
        Library();
      else
        Drive();
      auto unplug = [&](bool unplugged) {
        if (library)
          sim_.Unplug(unplugged);
        else
          drive_->Unplug(unplugged);
      };
      ui_->OnStatus([&](const std::string& text) {
        if (text == row.point)
          unplug(true);
      });
      Step(image);
      EXPECT_EQ(Lines({row.firmware + not_restored}), ui_->Boxes());
      EXPECT_EQ(Bytes(286, 0xFF), Key());
      EXPECT_EQ(1, lt_.Erases());

      unplug(false);
      ui_->OnStatus(nullptr);
      Step(image);
      EXPECT_EQ("LT7911D: Update Fw Success", ui_->Boxes().back());
      EXPECT_EQ(SimLt7911d::KnownKey(), Key());
      Bytes flash = lt_.Flash();
      EXPECT_EQ(image, Bytes(flash.begin(), flash.begin() + 40));
      if (library)
        devapi_Close();
    }
  }
}

// A key kept from a failed run belongs to the chip that run erased. A chip whose key area holds
// anything that run could not have left there (another transmitter's key) is updated as any chip
// with a key of its own, that key written back, and the kept key stays for its own chip.
TEST_F(LtTest, KeptKeyIsNotWrittenIntoAnotherChip) {
  Library();
  ui_->OnStatus([this](const std::string& text) {
    if (text == "LT7911D Write: 0.00%")
      sim_.Unplug(true);
  });
  const Bytes image = Pattern(40, 3);
  Step(image);
  sim_.Unplug(false);
  ui_->OnStatus(nullptr);

  // Another transmitter: its own key, and one byte of it is not reachable from the kept key by
  // programming (which only clears bits).
  SimLt7911d other;
  Bytes other_key = SimLt7911d::KnownKey();
  for (uint8_t& b : other_key)
    b = uint8_t(~b);
  other.SetFlash(0x6000, other_key);
  sim_.AttachLt7911d(&other);
  Step(image);
  EXPECT_EQ(
      "LT7911D: Update Fw Success\n"
      "LT7911D: HDCP key NOT restored. This program keeps it until it ends: press Fw Update "
      "again before closing it.",
      ui_->Boxes().back());
  EXPECT_EQ(1, other.Erases());
  Bytes expected(SimLt7911d::kFlashSize, 0xFF);
  std::copy(image.begin(), image.end(), expected.begin());
  std::copy(other_key.begin(), other_key.end(), expected.begin() + 0x6000);
  EXPECT_EQ(expected, other.Flash());

  // Its own chip back, where the first run stopped (one key page written, say): the key returns.
  Bytes partial(286, 0xFF);
  const Bytes key = SimLt7911d::KnownKey();
  std::copy(key.begin(), key.begin() + 16, partial.begin());
  lt_.SetFlash(0x6000, partial);
  sim_.AttachLt7911d(&lt_);
  Step(image);
  EXPECT_EQ("LT7911D: Update Fw Success", ui_->Boxes().back());
  EXPECT_EQ(key, Key());
}

// The Windows build's tests run under wine, where this table's rows cost several times more
// (each step is some 1800 library calls): there the sweep keeps its representative rows only.
#ifdef _WIN32
constexpr bool kRepresentativeRowsOnly = true;
#else
constexpr bool kRepresentativeRowsOnly = false;
#endif

// A transfer failing at any point of the step leaves the key in place; the step reports success
// only with the image verified. The representative rows: the first transfer of each stretch from
// the erase on (the erase, the firmware's write and verify, the key's write) and the last one
// (the key's read-back). Natively a row every few transfers from the first to the last joins
// them.
TEST_F(LtTest, FailureAnywhereAfterTheEraseKeepsTheKey) {
  for (bool library : {true, false}) {
    SCOPED_TRACE(library ? "library" : "drive");
    auto arrange = [&] {
      lt_.~SimLt7911d();
      new (&lt_) SimLt7911d();
      if (library)
        Library();
      else
        Drive();
    };
    auto transfers = [&] { return library ? int(sim_.Calls().size()) : drive_->Requests(); };
    const Bytes image = Pattern(40, 3);
    // A clean run counts the transfers before each stretch and to the end.
    arrange();
    const int start = transfers();
    std::set<int> rows;
    ui_->OnStatus([&](const std::string& text) {
      for (const char* stretch : {"LT7911D: Block Erase", "LT7911D Write: 0.00%",
                                  "LT7911D Verify: 0.00%", "LT7911D: Write HDCP Key"}) {
        if (text == stretch)
          rows.insert(transfers() - start + 1);
      }
    });
    Step(image);
    ASSERT_EQ("LT7911D: Update Fw Success", s_.m_message);
    ASSERT_EQ(4u, rows.size());
    const int total = transfers() - start;
    rows.insert(total);
    const int stride = library ? 97 : 9;  // every stretch of the road, a few rows each
    for (int n = 1; !kRepresentativeRowsOnly && n <= total; n += stride)
      rows.insert(n);
    if (library)
      devapi_Close();
    for (int n : rows) {
      arrange();
      if (library)
        sim_.FailNthTransfer(n);
      else
        drive_->FailNthRequest(n);
      Step(image);
      ASSERT_EQ(SimLt7911d::KnownKey(), Key()) << n;
      Bytes flash = lt_.Flash();
      if (s_.m_message == "LT7911D: Update Fw Success") {
        EXPECT_EQ(image, Bytes(flash.begin(), flash.begin() + 40)) << n;
      }
      if (library)
        devapi_Close();
    }
  }
}

}  // namespace lt7911d_test

}  // namespace sim
