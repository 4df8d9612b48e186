// Serial flash services over the pass-through, against the flash model: the type table, the
// JEDEC look-up bound, status waits on the library tick, transfer splitting and flags,
// read-modify-write across sectors, erases and the protection sequences.
#include "update-tool/device-library/SpiFlash.h"

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimFlash.h"

namespace sim {
namespace spi_flash_test {

using Bytes = std::vector<uint8_t>;

// The second id byte differs from kMx5121's. Tests pass the page size to Open separately, so the
// size given there must match the table row for the id used.
const uint8_t kMx512[3] = {0xC2, 0x20, 0x10};   // page 256, 64 KiB
// The table gives this id a 32-byte page, which the table test checks. Programs on it therefore go
// out in 32-byte commands.
const uint8_t kMx5121[3] = {0xC2, 0x22, 0x10};  // page 32
// No table row carries this id, so the lookup returns null for it.
const uint8_t kUnknown[3] = {0x12, 0x34, 0x56};

// Each test builds its own flash model through Open. The clock member is the fake tick, so the
// waits below are measured by reading clock_.
class SpiFlashTest : public DevLibTest {
 protected:
  // ClearLog comes after Init, so any initialisation traffic is left out of the Commands and
  // Pieces counts each test checks.
  void Open(const uint8_t jedec[3], uint32_t page_size, uint32_t size = 0x10000) {
    flash_ = std::make_unique<SimFlash>(jedec, page_size, size);
    // The lambda reads flash_ on every transfer, so flash_ must be alive whenever the pass-through
    // device is used.
    sim_.SetPassThruDevice(
        [this](VnPassThruRecord* r, bool read) { return flash_->Transfer(r, read); });
    sim_.SetDevices(kVnKindHid, 1);
    // An ASSERT inside a void helper returns only from Open. If Init fails, the calling test body
    // still runs.
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
    flash_->ClearLog();
  }

  pmtest::FakeWin32Time clock_;
  std::unique_ptr<SimFlash> flash_;
};

// Byte i is seed + 7i mod 256, so seed 1 gives 1, 8, 15, and so on. Because 7 is odd the pattern
// repeats only every 256 bytes, so a shifted or misplaced byte shows up in comparisons.
Bytes Pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i)
    b[i] = uint8_t(seed + i * 7);
  return b;
}

// Written from the part names: the capacity each name states, in bytes.
TEST(SpiFlashTable, EveryRowHasTheCapacityOfItsName) {
  // The expected name and size of each table row, in table order.
  struct Named {
    const char* name;
    uint32_t bytes;
    bool capacity_code;  // the third JEDEC byte is log2 of the size in bytes
  } const kNamed[] = {
      {"MX25L512E-512Kbit", 512 * 1024 / 8, true},
      {"MX25L5121E-512Kbit", 512 * 1024 / 8, true},
      {"MX25L1021E-1Mbit", 1024 * 1024 / 8, true},
      {"MX25L1006E-1Mbit", 1024 * 1024 / 8, true},
      {"MX25L3206E-32Mbit", 4 * 1024 * 1024, true},
      {"Pm25LD512C-512Kbit", 512 * 1024 / 8, false},
      {"WinBond 20X10 - 1Mbit", 128 * 1024, true},
      {"WinBond 20X20 - 2Mbit", 256 * 1024, true},
      {"WinBond 20X40 - 4Mbit", 512 * 1024, true},
      {"WinBond 20X80 - 8Mbit", 1024 * 1024, true},
      {"ZBit 25VQ40", 512 * 1024, true},
      {"ZBit 25VQ20", 256 * 1024, true},
  };
  // The counts must agree before the loop can index kNamed by table position. A row added to the
  // table fails here until it is listed.
  ASSERT_EQ(kVnSpiFlashTypeCount, int(sizeof(kNamed) / sizeof(kNamed[0])));
  for (int i = 0; i < kVnSpiFlashTypeCount; ++i) {
    const VnSpiFlashType& row = kVnSpiFlashTypes[i];
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(kNamed[i].name, row.name);
    EXPECT_EQ(kNamed[i].bytes, row.size);
    if (kNamed[i].capacity_code) {
      // For example, third byte 0x10 gives 1 << 16 = 65536 bytes = 512 Kbit. Rows whose third byte
      // does not follow this rule are flagged false above.
      EXPECT_EQ(1u << row.jedec[2], row.size);
    }
    // The lookup must return this very row. A later row sharing an earlier row's id would fail
    // here, since the earlier match is returned.
    EXPECT_EQ(&row, VnSpiFlashLookup(row.jedec));
  }
  EXPECT_EQ(32u, VnSpiFlashLookup(kMx5121)->page_size);
  EXPECT_EQ(nullptr, VnSpiFlashLookup(kUnknown));
}

TEST_F(SpiFlashTest, GetInfoGivesTheRow) {
  Open(kMx5121, 32);
  uint32_t size = 0, page = 0;
  EXPECT_EQ(1, vnVidHidCls_SPI_Flash_GetInfo(0, &size, &page));
  EXPECT_EQ(0x10000u, size);
  EXPECT_EQ(32u, page);
  // A single JEDEC command shows that a known id is found on the first read, without retries.
  EXPECT_EQ(1, flash_->Commands(kSpiJedecId));
}

TEST_F(SpiFlashTest, UnknownIdRetriesForASecondAndWritesFail) {
  Open(kUnknown, 256);
  // The 0x5A fill lets the last check show that the refused write changed no byte.
  flash_->Fill(0x5A);
  DWORD start = clock_.Now();
  uint32_t size = 7, page = 7;
  EXPECT_EQ(0, vnVidHidCls_SPI_Flash_GetInfo(0, &size, &page));
  EXPECT_EQ(7u, size);
  // The id is read repeatedly until kSpiLookupMs have passed on the fake clock. Up to 2 ms over is
  // allowed for the last transfer's tick.
  EXPECT_GE(clock_.Now() - start, kSpiLookupMs);
  EXPECT_LE(clock_.Now() - start, kSpiLookupMs + 2);
  EXPECT_GT(flash_->Commands(kSpiJedecId), 100);  // one per transfer millisecond

  Bytes data = Pattern(16, 1);
  // With no table row, the write fails before any erase or program reaches the model.
  EXPECT_EQ(0, vnVidHidCls_SPI_Flash_Write(0, 0x100, 16, data.data()));
  EXPECT_EQ(Bytes(0x10000, 0x5A), flash_->Memory());
}

TEST_F(SpiFlashTest, FailedJedecTransferEndsGetInfoAtOnce) {
  Open(kMx512, 256);
  // The first transfer is the id read itself.
  flash_->FailNthTransfer(1);
  DWORD start = clock_.Now();
  EXPECT_EQ(0, vnVidHidCls_SPI_Flash_GetInfo(0, nullptr, nullptr));
  // The clock has not moved: a failed transfer is not retried the way an unknown id is.
  EXPECT_EQ(start, clock_.Now());
}

TEST_F(SpiFlashTest, PageSize32ProgramsASectorIn128Commands) {
  Open(kMx5121, 32);
  Bytes data = Pattern(0x1000, 3);
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x3000, 0x1000, data.data()));
  // 0x1000 bytes / 32 per page = 128 program commands. The single erase covers the one sector at
  // 0x3000.
  EXPECT_EQ(128, flash_->Commands(kSpiPageProgram));
  EXPECT_EQ(1, flash_->Commands(kSpiSectorErase));
  Bytes memory = flash_->Memory();
  EXPECT_EQ(data, Bytes(memory.begin() + 0x3000, memory.begin() + 0x4000));
}

TEST_F(SpiFlashTest, WriteAcrossASectorEndKeepsTheRestOfBothSectors) {
  Open(kMx512, 256);
  Bytes before = Pattern(0x10000, 9);
  flash_->SetMemory(0, before);
  Bytes data = Pattern(100, 200);
  // The range 0x1FCE..0x2031 crosses the boundary at 0x2000. Both sectors are therefore read,
  // erased and reprogrammed whole, keeping the bytes around the new data.
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x2000 - 50, 100, data.data()));
  Bytes expected = before;
  memcpy(expected.data() + 0x2000 - 50, data.data(), 100);
  EXPECT_EQ(expected, flash_->Memory());
  EXPECT_EQ(2, flash_->Commands(kSpiSectorErase));
  EXPECT_EQ(32, flash_->Commands(kSpiPageProgram));  // 2 sectors of 16 pages
}

TEST_F(SpiFlashTest, WriteOfNothingSendsNothing) {
  Open(kMx512, 256);
  // A zero length with null data returns 1 and sends no transfer, so the pointer is never read.
  EXPECT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x100, 0, nullptr));
  EXPECT_TRUE(flash_->Pieces().empty());
}

TEST_F(SpiFlashTest, WriteOnAProtectedFlashUnprotectsFirst) {
  Open(kMx512, 256);
  // Status bits 2-3 set: the protection bits the write must clear before programming.
  flash_->SetStatus(0x0C);
  Bytes data = Pattern(10, 1);
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x10, 10, data.data()));
  EXPECT_EQ(0, flash_->Status() & kSpiStatusProtect);
  Bytes memory = flash_->Memory();
  EXPECT_EQ(data, Bytes(memory.begin() + 0x10, memory.begin() + 0x1A));
}

// Each failure point of a sector write ends it with 0.
TEST_F(SpiFlashTest, AnyFailedTransferFailsTheWrite) {
  Open(kMx512, 256);
  Bytes data = Pattern(300, 1);
  // A successful run first counts the transfers of this write. The failure points are then chosen
  // from that count: first, second, a third, half, last but one and last.
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x100, 300, data.data()));
  int transfers = int(flash_->Pieces().size());
  for (int n : {1, 2, transfers / 3, transfers / 2, transfers - 1, transfers}) {
    SCOPED_TRACE(n);
    flash_->FailNthTransfer(n);
    // Every run targets the same range. Only the return value is checked, not the memory left by a
    // partial write.
    EXPECT_EQ(0, vnVidHidCls_SPI_Flash_Write(0, 0x100, 300, data.data()));
  }
}

TEST_F(SpiFlashTest, StatusWaitEndsAfter3000Ms) {
  Open(kMx512, 256);
  // The busy bit never clears, so every status wait runs until it gives up.
  flash_->SetStuckBusy(true);
  DWORD start = clock_.Now();
  Bytes data = Pattern(4, 1);
  EXPECT_EQ(0, vnVidHidCls_SPI_Flash_Program(0, 0, 4, data.data()));
  // The write enable's wait is the first one: it never sees the enabled bit.
  EXPECT_GE(clock_.Now() - start, kSpiStatusWaitMs);
  EXPECT_LE(clock_.Now() - start, kSpiStatusWaitMs + 3);
  // The program gives up before the page program opcode is sent.
  EXPECT_EQ(0, flash_->Commands(kSpiPageProgram));
}

// A start tick, an optional jump of the tick to another value partway through, and the tick at
// which the wait should end.
struct ClockCase {
  const char* name;
  DWORD start;
  DWORD jump_at;  // 0: none
  DWORD jump_to;
  DWORD end;  // the tick when the wait gives up
};

TEST_F(SpiFlashTest, TickGoingBackRestartsTheMeasurement) {
  // Steady: 1000 + 3000 = 4000. Back at 2500: the tick drops to 100, the wait restarts there and
  // ends at 3100. Wraps: 0xFFFFFC00 is 1024 ticks before the wrap, and timing restarts at 0, so it
  // ends at 3000 rather than 1976.
  const ClockCase kCases[] = {
      {"steady", 1000, 0, 0, 4000},
      {"back at 2500", 1000, 2500, 100, 3100},
      {"wraps", 0xFFFFFC00u, 0, 0, 3000},  // restarts at 0 once the counter wraps
  };
  Open(kMx512, 256);
  flash_->SetStuckBusy(true);
  for (const ClockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    clock_.Set(c.start);
    if (c.jump_at)
      clock_.JumpAt(c.jump_at, c.jump_to);
    // With the busy bit stuck, the enable's status wait gives up and the call returns 0.
    EXPECT_EQ(0, vnVidHidCls_SPI_Flash_WriteEnable(0, 1));
    EXPECT_GE(clock_.Now(), c.end);
    EXPECT_LE(clock_.Now(), c.end + 3);
  }
}

TEST_F(SpiFlashTest, BusyTimeIsWaitedOut) {
  Open(kMx512, 256);
  flash_->SetBusyMs(200);
  Bytes data = Pattern(8, 1);
  DWORD start = clock_.Now();
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Program(0, 0x40, 8, data.data()));
  // Program returns only once the model has stopped being busy, so at least 200 fake milliseconds
  // have passed.
  EXPECT_GE(clock_.Now() - start, 200u);
  Bytes memory = flash_->Memory();
  EXPECT_EQ(data, Bytes(memory.begin() + 0x40, memory.begin() + 0x48));
}

// Pieces of one command: flags 0 until the last, at most 32 data bytes each.
TEST_F(SpiFlashTest, LongTransfersAreSplitWithFlags) {
  Open(kMx512, 256);
  Bytes data = Pattern(256, 5);
  flash_->SetMemory(0x1234, data);

  Bytes out(100);
  // The command piece is opcode 0x03 and the 24-bit address 0x001234. The 100 data bytes follow as
  // 32 + 32 + 32 + 4, and only the last piece carries flag 1.
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Read(0, 0x1234, 100, out.data()));
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 100), out);
  auto pieces = flash_->Pieces();
  ASSERT_EQ(5u, pieces.size());
  EXPECT_EQ((Bytes{0x03, 0x00, 0x12, 0x34}), pieces[0].in);
  EXPECT_FALSE(pieces[0].read);
  EXPECT_EQ(0, pieces[0].flags);
  const int kReadLengths[] = {32, 32, 32, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(pieces[i + 1].read);
    EXPECT_TRUE(pieces[i + 1].in.empty());
    EXPECT_EQ(kReadLengths[i], pieces[i + 1].read_length);
    EXPECT_EQ(i == 3 ? 1 : 0, pieces[i + 1].flags);
  }

  flash_->ClearLog();
  // A 32-byte read fits in one piece, so the command and its data travel together with flag 1.
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Read(0, 0x1234, 32, out.data()));
  pieces = flash_->Pieces();
  ASSERT_EQ(1u, pieces.size());
  EXPECT_EQ((Bytes{0x03, 0x00, 0x12, 0x34}), pieces[0].in);
  EXPECT_EQ(32, pieces[0].read_length);
  EXPECT_EQ(1, pieces[0].flags);

  // A whole page: the command alone, then 8 data pieces.
  flash_->Fill(0xFF);
  flash_->ClearLog();
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Program(0, 0x0100, 256, data.data()));
  pieces = flash_->Pieces();
  std::vector<SimFlash::Piece> program;
  size_t first = 0;
  // Status reads and write enables come before the program, so the scan skips ahead to the first
  // piece opening with 0x02.
  while (first < pieces.size() && (pieces[first].in.empty() || pieces[first].in[0] != 0x02))
    ++first;
  ASSERT_LT(first + 8, pieces.size());
  EXPECT_EQ((Bytes{0x02, 0x00, 0x01, 0x00}), pieces[first].in);
  EXPECT_EQ(0, pieces[first].flags);
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(Bytes(data.begin() + (i - 1) * 32, data.begin() + i * 32), pieces[first + i].in);
    EXPECT_EQ(i == 8 ? 1 : 0, pieces[first + i].flags);
  }
  for (const SimFlash::Piece& p : pieces) {
    EXPECT_LE(p.read_length, 32);
    // 36 = 4 command bytes + 32 data bytes, the largest piece allowed.
    EXPECT_LE(p.in.size(), 36u);
  }
  Bytes memory = flash_->Memory();
  EXPECT_EQ(data, Bytes(memory.begin() + 0x100, memory.begin() + 0x200));
}

// The opcode and write-status byte of every command the protection services send.
std::vector<Bytes> Commands(const std::vector<SimFlash::Piece>& pieces) {
  std::vector<Bytes> out;
  for (const SimFlash::Piece& p : pieces) {
    // Status reads are dropped, so the lists below hold only write enables (0x06) and status
    // writes (0x01 followed by the value).
    if (!p.in.empty() && p.in[0] != kSpiReadStatus)
      out.push_back(p.in);
  }
  return out;
}

TEST_F(SpiFlashTest, ProtectAndUnprotectSequences) {
  Open(kMx512, 256);
  flash_->SetStatus(0x0C);
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_WriteProtect(0, 0));
  // The status write needs write enable; bits 2-3 cleared from the status read after it (0x0E).
  EXPECT_EQ((std::vector<Bytes>{{0x06}, {0x01, 0x02}, {0x06}}), Commands(flash_->Pieces()));
  // The write-enable bit 0x02 stays set after the status write, which the next call relies on.
  EXPECT_EQ(0x02, flash_->Status());

  flash_->ClearLog();
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_WriteProtect(0, 1));
  // Already write-enabled: the status read sees 0x02 and ORs in the protection bits.
  EXPECT_EQ((std::vector<Bytes>{{0x06}, {0x01, 0x0E}}), Commands(flash_->Pieces()));
  EXPECT_EQ(0x0C, flash_->Status());

  // Protected already: nothing more than the enable.
  flash_->ClearLog();
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_WriteProtect(0, 1));
  // The status already holds 0x0C, so no status write is sent.
  EXPECT_EQ((std::vector<Bytes>{{0x06}}), Commands(flash_->Pieces()));

  // Unprotected already: no status write, only the enables.
  flash_->SetStatus(0x00);
  flash_->ClearLog();
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_WriteProtect(0, 0));
  EXPECT_EQ((std::vector<Bytes>{{0x06}, {0x06}}), Commands(flash_->Pieces()));

  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_WriteEnable(0, 0));
  // WriteEnable with 0 disables writing, so the status ends at 0 with the enable bit cleared.
  EXPECT_EQ(0x00, flash_->Status());
}

TEST_F(SpiFlashTest, ErasesClearTheirSpanOnly) {
  struct Case {
    const char* name;
    int (*erase)(uint32_t address);
    uint32_t address;
    uint32_t begin, end;
  } const kCases[] = {
      {"sector", [](uint32_t a) { return vnVidHidCls_SPI_Flash_SectorErase(0, a); }, 0x12345,
       0x12000, 0x13000},
      {"block", [](uint32_t a) { return vnVidHidCls_SPI_Flash_BlockErase(0, a); }, 0x12345, 0x10000,
       0x20000},
      {"chip", [](uint32_t) { return vnVidHidCls_SPI_Flash_ChipErase(0); }, 0, 0, 0x20000},
  };
  // 1 << 0x11 = 0x20000 bytes, the same size passed to the model, so the block at 0x10000 lies
  // inside the flash.
  const uint8_t k1Mbit[3] = {0xC2, 0x20, 0x11};
  Open(k1Mbit, 256, 0x20000);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Refilling with zeros in each case lets each erase's span be measured on its own.
    flash_->Fill(0x00);
    ASSERT_EQ(1, c.erase(c.address));
    Bytes memory = flash_->Memory();
    for (uint32_t a = 0; a < memory.size(); ++a) {
      if (memory[a] != (a >= c.begin && a < c.end ? 0xFF : 0x00)) {
        ADD_FAILURE() << "at " << a;
        // One failure is reported per case, not one per byte.
        break;
      }
    }
    // Bit 0 is busy and bit 1 is write enable; both must be clear.
    EXPECT_EQ(0, flash_->Status() & 3);  // idle and write-disabled
  }
}

TEST_F(SpiFlashTest, ConfigurationEntriesUseTheHeaderBase) {
  struct Case {
    uint8_t header_byte1;
    uint32_t base;
  } const kCases[] = {{'P', 0x1000}, {'Q', 0x2000}};
  Open(kMx512, 256);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.base);
    flash_->Fill(0xFF);
    flash_->SetMemory(0, {0x00, c.header_byte1, 0x00, 0x00});
    Bytes data = Pattern(56, 1);
    // 200 + 56 ends exactly at 256, the allowed limit.
    ASSERT_EQ(S_OK, vnVidHidCls_SpiCfgWrite(200, 56, data.data()));
    Bytes memory = flash_->Memory();
    EXPECT_EQ(data, Bytes(memory.begin() + c.base + 200, memory.begin() + c.base + 256));
    Bytes out(56);
    ASSERT_EQ(S_OK, vnVidHidCls_SpiCfgRead(200, 56, out.data()));
    EXPECT_EQ(data, out);
    // A raw read at base + 200 returns the same bytes, showing configuration offsets are relative
    // to the header base.
    EXPECT_EQ(S_OK, vnVidHidCls_SpiRead(c.base + 200, 56, out.data()));
    EXPECT_EQ(data, out);
  }
  Bytes data(300, 1);
  EXPECT_EQ(E_FAIL, vnVidHidCls_SpiCfgWrite(200, 55, data.data()));  // must end at 256
  // 0 + 257 runs past 256.
  EXPECT_EQ(E_FAIL, vnVidHidCls_SpiCfgRead(0, 257, data.data()));
  // Raw writes have no 256 limit: 300 bytes land at 0x8000.
  EXPECT_EQ(S_OK, vnVidHidCls_SpiWrite(0x8000, 300, data.data()));
  Bytes memory = flash_->Memory();
  EXPECT_EQ(Bytes(300, 1), Bytes(memory.begin() + 0x8000, memory.begin() + 0x8000 + 300));
}

}  // namespace spi_flash_test
}  // namespace sim
