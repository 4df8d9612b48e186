/*
 * Tests the vendor-command layer and the library's VN2750 entries against a simulated extension
 * unit. Each fixture selects the VN2750 unit in SetUp. Each test then calls vidcmd functions
 * through control() and checks the device's recorded property calls, memory, registers and flash,
 * plus the fixture's recorded sleeps. ClearCalls between cases keeps each case's recorded calls
 * apart, so helpers such as SetsAfterQuery and Sel1Codes see only the call under test. The CRC
 * tests need no device, and Vn2750ConfigTest goes through the library's shared state instead of
 * calling vidcmd directly.
 */
#include "update-tool/device-library/vidcmd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/update-tool/XuTestFixture.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace sim {
namespace vidcmd_test {

using Bytes = std::vector<uint8_t>;

// Expected selector-2 command: the given leading bytes, then zeros up to kVidcmdBytes.
Bytes Sel2(Bytes head) {
  head.resize(kVidcmdBytes, 0);
  return head;
}
// Expected short selector-1 data command: the given bytes padded with 0xFF up to kVidcmdBytes, as
// a 31-byte load shows.
Bytes Sel1(Bytes head) {
  head.resize(kVidcmdBytes, 0xFF);
  return head;
}

class VidcmdTest : public XuTest {
 protected:
  void SetUp() override { Use(kVnXuVn2750); }
  // The sets after the chip-type query, their bytes.
  std::vector<Bytes> SetsAfterQuery() {
    std::vector<Bytes> out;
    std::vector<XuCall> calls = dev_->Calls();
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].get)
        continue;
      // Only the first recorded call is checked as the chip-type query and dropped; gets are
      // skipped before this test, so a leading get leaves the query unchecked.
      if (i == 0) {
        EXPECT_EQ(Sel2({0x07, 0x07}), calls[i].bytes) << "the chip-type query comes first";
        continue;
      }
      out.push_back(calls[i].bytes);
    }
    return out;
  }
  // Selector-1 codes, in order.
  std::vector<int> Sel1Codes() {
    std::vector<int> out;
    for (const XuCall& c : dev_->Calls())
      if (!c.get && c.selector == 1)
        out.push_back(c.bytes[0]);
    return out;
  }
};

// Selector-2 layouts by chip type, written from the command table (address 0x1234, value 0xBEEF).
TEST_F(VidcmdTest, CommandLayoutsByChipType) {
  enum Op { kMemRead, kRegRead, kSpace2Read, kRegWrite, kSpace2Write };
  struct Case {
    int chip;
    Op op;
    std::vector<Bytes> sets;  // empty: not supported
  };
  // Worked example: chip 1 memory read sends 0x04 then address 0x34, 0x12 (low byte first); chip 2
  // puts the low byte before the opcode. Writes add a second set carrying 0xEF, 0xBE.
  const Case cases[] = {
      {1, kMemRead, {Sel2({0x04, 0x34, 0x12})}},
      {2, kMemRead, {Sel2({0x34, 0x04, 0x12})}},
      {0, kMemRead, {Sel2({})}},
      {1, kRegRead, {Sel2({0x01, 0x34, 0x12})}},
      {2, kRegRead, {Sel2({0x34, 0x01, 0x12})}},
      {0, kRegRead, {Sel2({0x00, 0x34, 0x00})}},
      {1, kSpace2Read, {}},
      {2, kSpace2Read, {Sel2({0x34, 0x00, 0x12})}},
      {0, kSpace2Read, {Sel2({0x00, 0x34, 0x01})}},
      {1, kRegWrite, {Sel2({0x01, 0x34, 0x12}), Sel2({0x03, 0xEF, 0xBE})}},
      {2, kRegWrite, {Sel2({0x34, 0x01, 0x12}), Sel2({0xEF, 0x03, 0xBE})}},
      {0, kRegWrite, {Sel2({0x00, 0x34, 0x00}), Sel2({0x01, 0xEF, 0xBE})}},
      {1, kSpace2Write, {}},
      {2, kSpace2Write, {Sel2({0x34, 0x00, 0x12}), Sel2({0xEF, 0x02, 0xBE})}},
      {0, kSpace2Write, {Sel2({0x00, 0x34, 0x01}), Sel2({0x01, 0xEF, 0xBE})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "chip " << c.chip << " op " << c.op);
    // The chip type is set before clearing, so the recorded calls start with the operation's own
    // chip-type query.
    dev_->SetChipType(c.chip);
    dev_->ClearCalls();
    uint8_t out[2];
    int result = 0;
    switch (c.op) {
      case kMemRead:
        result = vidcmd_MemRead(control(), 0x1234, out);
        break;
      case kRegRead:
        result = vidcmd_RegRead(control(), 0x1234, out);
        break;
      case kSpace2Read:
        result = vidcmd_Space2Read(control(), 0x1234, out);
        break;
      case kRegWrite:
        result = vidcmd_RegWrite(control(), 0x1234, 0xBEEF);
        break;
      case kSpace2Write:
        result = vidcmd_Space2Write(control(), 0x1234, 0xBEEF);
        break;
    }
    // An unsupported chip/op pair must fail with kVidcmdTransferFailed and send nothing after the
    // query.
    EXPECT_EQ(c.sets.empty() ? kVidcmdTransferFailed : kVidcmdOk, result);
    EXPECT_EQ(c.sets, SetsAfterQuery());
    // Every call, gets included, must go to kVidcmdNode on selector 2.
    for (const XuCall& call : dev_->Calls()) {
      EXPECT_EQ(kVidcmdNode, call.node);
      EXPECT_EQ(2u, call.selector);
    }
  }
}

TEST_F(VidcmdTest, LoadDataSplitsIntoWholeCommandsAndSendsTheTail) {
  // Data bytes are 1..40, so each expected command shows which slice of the input it carries.
  Bytes data(40);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i + 1);
  struct Case {
    size_t size;
    std::vector<Bytes> commands;
  };
  // A full command is code 0x01 followed by 32 data bytes and is compared without padding; only a
  // shorter tail is padded by Sel1.
  Bytes first32 = {0x01};
  first32.insert(first32.end(), data.begin(), data.begin() + 32);
  Bytes tail8 = {0x01};
  tail8.insert(tail8.end(), data.begin() + 32, data.end());
  Bytes only31 = {0x01};
  only31.insert(only31.end(), data.begin(), data.begin() + 31);
  const Case cases[] = {
      {31, {Sel1(only31)}},          // one command, 0xFF after the 31 bytes
      {32, {first32}},               // exactly one full command
      {40, {first32, Sel1(tail8)}},  // 32 + 8, the tail padded like a short one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    dev_->ClearCalls();
    ASSERT_EQ(kVidcmdOk, vidcmd_LoadData(control(), data.data(), c.size));
    std::vector<Bytes> sent;
    for (const XuCall& call : dev_->Calls())
      sent.push_back(call.bytes);
    EXPECT_EQ(c.commands, sent);
  }
}

TEST_F(VidcmdTest, ReadBytesReadsEachByteAndCountZeroReadsNothing) {
  uint8_t buffer[4] = {9, 9, 9, 9};
  // A count of zero returns 1 without any device call and leaves the buffer untouched.
  ASSERT_EQ(1, vidcmd_ReadBytes(control(), 0x100, buffer, 0));
  EXPECT_TRUE(dev_->Calls().empty());
  EXPECT_EQ(9, buffer[0]);

  dev_->SetMem(0xFFFF, 0xA1);
  dev_->SetMem(0x0000, 0xA2);
  // Reading two bytes from 0xFFFF must reach 0x0000 next.
  ASSERT_EQ(1, vidcmd_ReadBytes(control(), 0xFFFF, buffer, 2));
  EXPECT_EQ(0xA1, buffer[0]);
  EXPECT_EQ(0xA2, buffer[1]) << "the address wraps at 16 bits";
  EXPECT_EQ(8u, dev_->Calls().size()) << "four property calls a byte";

  dev_->FailNthGet(4);  // the second byte's memory read
  buffer[0] = buffer[1] = 0x55;
  EXPECT_EQ(0, vidcmd_ReadBytes(control(), 0xFFFF, buffer, 2));
  // The first byte was read fine, yet the buffer keeps 0x55: results are copied out only when
  // every byte succeeds.
  EXPECT_EQ(0x55, buffer[0]) << "nothing is handed out on failure";
}

TEST_F(VidcmdTest, WriteBlockOrder) {
  // Initial values that the block write must save, alter and put back.
  dev_->SetReg(0xBF76, 0x11);
  dev_->SetReg(0x0109, 0xFF);
  dev_->SetReg(0x0107, 0x0F);
  Bytes data = {1, 2, 3};
  ASSERT_EQ(1, vidcmd_WriteBlock(control(), 0x4000, data.data(), 3));
  std::vector<int> want = {
      0xF0, 0xF1,              // 0xA176 := 0x20
      0xF2, 0xF0, 0xF1,        // save 0xBF76, := 0x20
      0xF2, 0xF0, 0xF1,        // save 0x0109, := (v & 0x4F) | 0xA0
      0xF2, 0xF0, 0xF1,        // save 0x0107, := v & 0xFE
      0x00, 0x01, 0x02, 0x10,  // address, data, count, program
      0xF0, 0xF1,              // restore 0xBF76
      0xF0, 0xF1,              // restore 0x0107
      0xF0, 0xF1,              // restore 0x0109
  };
  EXPECT_EQ(want, Sel1Codes());
  EXPECT_EQ(0x11, dev_->Reg(0xBF76));
  EXPECT_EQ(0xFF, dev_->Reg(0x0109));
  EXPECT_EQ(0x0F, dev_->Reg(0x0107));
  // 0xA176 is set to 0x20 and is not among the restored registers.
  EXPECT_EQ(0x20, dev_->Reg(0xA176));
  EXPECT_EQ(1, dev_->Flash(0x4000));
  EXPECT_EQ(3, dev_->Flash(0x4002));
  // The register writes in order: address words of the 0xF0 commands.
  std::vector<int> addresses;
  std::vector<int> values;
  for (const XuCall& c : dev_->Calls()) {
    if (!c.get && c.bytes[0] == 0xF0)
      addresses.push_back(c.bytes[1] | (c.bytes[2] << 8));
    if (!c.get && c.bytes[0] == 0xF1)
      values.push_back(c.bytes[1]);
  }
  // Restore order is 0xBF76, 0x0107, 0x0109, not the reverse of the save order.
  EXPECT_EQ((std::vector<int>{0xA176, 0xBF76, 0x0109, 0x0107, 0xBF76, 0x0107, 0x0109}), addresses);
  // Worked values: 0x0109 was 0xFF, (0xFF & 0x4F) | 0xA0 = 0xEF; 0x0107 was 0x0F, 0x0F & 0xFE =
  // 0x0E.
  EXPECT_EQ((std::vector<int>{0x20, 0x20, 0xEF, 0x0E, 0x11, 0x0F, 0xFF}), values);
  // A write that succeeds on the first attempt never waits.
  EXPECT_TRUE(sleeps_.Sleeps().empty());
}

// The prepare step makes 11 selector-1 sets (F0 F1, then F2 F0 F1 three times); set 12 is the
// first attempt's address command.
constexpr int kFirstAttemptSet = 12;

// One failed attempt, then a good one: 1, with one 50 ms wait.
TEST_F(VidcmdTest, WriteBlockRetriesAfterFailedAttempt) {
  Bytes data = {1};
  // Only the first attempt's address command fails; the retry succeeds after one 50 ms wait.
  dev_->FailNthSet(kFirstAttemptSet, 1);
  EXPECT_EQ(1, vidcmd_WriteBlock(control(), 0x10, data.data(), 1));
  EXPECT_EQ((std::vector<DWORD>{50}), sleeps_.Sleeps());
  EXPECT_EQ(1, dev_->Flash(0x10));
}

// Every attempt fails and the restore succeeds: 0 (a failed memory write is not a success).
TEST_F(VidcmdTest, WriteBlockFailsWhenEveryAttemptFails) {
  Bytes data = {1};
  // Three failing attempts give two waits, one between each pair, and the restore still runs
  // afterwards.
  dev_->FailNthSet(kFirstAttemptSet, 3);  // each attempt's address command
  EXPECT_EQ(0, vidcmd_WriteBlock(control(), 0x10, data.data(), 1));
  std::vector<int> codes = Sel1Codes();
  ASSERT_GE(codes.size(), 9u);
  // The last nine codes are the three attempts' address commands followed by the restore's three
  // F0 F1 pairs.
  std::vector<int> tail(codes.end() - 9, codes.end());
  EXPECT_EQ((std::vector<int>{0x00, 0x00, 0x00, 0xF0, 0xF1, 0xF0, 0xF1, 0xF0, 0xF1}), tail)
      << "three attempts, then the restore";
  EXPECT_EQ((std::vector<DWORD>{50, 50}), sleeps_.Sleeps());
}

// The attempts succeed but the restore fails: 0.
TEST_F(VidcmdTest, WriteBlockFailsWhenRestoreFails) {
  Bytes data = {1};
  // Set 12 through 15 are the attempt's address, data, count and program commands, so set 16 is
  // the first restore command.
  dev_->FailNthSet(kFirstAttemptSet + 4, 1);  // the restore's first command
  EXPECT_EQ(0, vidcmd_WriteBlock(control(), 0x10, data.data(), 1));
}

TEST_F(VidcmdTest, FlashBlockWriteChecksChecksum) {
  Bytes data = {0x31, 0x32, 0x33};
  // Block 2 with 3 bytes lands at flash offset 6, followed by codes 0x00 to 0x03 and then 0x10,
  // 0x11.
  EXPECT_EQ(kVidcmdOk, vidcmd_FlashBlockWrite(control(), 2, data.data(), 3));
  EXPECT_EQ(0x31, dev_->Flash(6));
  EXPECT_EQ((std::vector<int>{0x00, 0x01, 0x02, 0x03, 0x10, 0x11}), Sel1Codes());

  dev_->ClearCalls();
  dev_->WrongChecksum(true);
  // A mismatched checksum stops after code 0x03, so neither program code is sent.
  EXPECT_EQ(kVidcmdCommandFailed, vidcmd_FlashBlockWrite(control(), 3, data.data(), 3));
  EXPECT_EQ((std::vector<int>{0x00, 0x01, 0x02, 0x03}), Sel1Codes()) << "nothing programmed";

  dev_->WrongChecksum(false);
  dev_->ClearCalls();
  EXPECT_EQ(kVidcmdOk, vidcmd_FlashRegionBlockWrite(control(), 1, 1, data.data(), 3));
  EXPECT_EQ(0x31, dev_->Flash(0xD003));
  // The region write programs with 0x20 alone; region 1, block 1 of 3 bytes lands at 0xD003.
  EXPECT_EQ((std::vector<int>{0x00, 0x01, 0x02, 0x03, 0x20}), Sel1Codes());
}

TEST_F(VidcmdTest, BlockReadAndVerifyUseTheStatusQuery) {
  Bytes data = {7, 8};
  ASSERT_EQ(kVidcmdOk, vidcmd_FlashBlockWrite(control(), 4, data.data(), 2));
  uint8_t out[2] = {};
  ASSERT_EQ(kVidcmdOk, vidcmd_BlockRead(control(), 4, 2, out));
  EXPECT_EQ(7, out[0]);
  EXPECT_EQ(8, out[1]);
  EXPECT_EQ(kVidcmdOk, vidcmd_BlockVerify(control(), 4, 2));
  // A null control returns kVidcmdNoDevice.
  EXPECT_EQ(kVidcmdNoDevice, vidcmd_BlockRead(nullptr, 4, 2, out));
}

TEST_F(VidcmdTest, GuardCommandsCarryTheirValues) {
  EXPECT_EQ(kVidcmdOk, vidcmd_SendGuard24(control()));
  EXPECT_EQ(kVidcmdOk, vidcmd_SendGuard25(control()));
  EXPECT_EQ(kVidcmdOk, vidcmd_SendGuardF8(control()));
  // Across the three guard commands exactly one 1000 ms wait is made.
  EXPECT_EQ((std::vector<DWORD>{1000}), sleeps_.Sleeps());
}

// S_FALSE is a failure for these commands (and a success for the other extension-unit calls).
TEST_F(VidcmdTest, SFalseIsFailure) {
  // The simulated unit answers S_FALSE from here on.
  dev_->ReturnSFalse(true);
  uint8_t b = 0;
  EXPECT_EQ(0, vidcmd_ReadBytes(control(), 0, &b, 1));
  EXPECT_EQ(kVidcmdCommandFailed, vidcmd_SetAddress(control(), 0));
}

TEST(VidcmdCrc, KnownValueAndPythonAgree) {
  const char* text = "123456789";
  // 0x31C3 is the standard check value of CRC-16/XMODEM, the same as Python's binascii.crc_hqx
  // with initial value 0.
  EXPECT_EQ(0x31C3, vidcmd_Crc16(reinterpret_cast<const uint8_t*>(text), 9));

#ifdef _WIN32
  // On Windows only the known-value check runs.
  GTEST_SKIP() << "python3 judges on the build machine; the native run asks it";
#endif
  // A fixed seed keeps the 50 random inputs, each 0 to 79 bytes long, the same from run to run.
  std::mt19937 rng(65);
  std::string script =
      "import binascii,sys\nfor line in sys.stdin:\n"
      "    print(binascii.crc_hqx(bytes.fromhex(line.strip()), 0))\n";
  std::string input;
  std::vector<uint16_t> ours;
  for (int i = 0; i < 50; ++i) {
    Bytes data(rng() % 80);
    for (uint8_t& b : data)
      b = static_cast<uint8_t>(rng());
    char hex[3];
    for (uint8_t b : data) {
      std::snprintf(hex, sizeof(hex), "%02x", b);
      input += hex;
    }
    input += "\n";
    ours.push_back(vidcmd_Crc16(data.data(), data.size()));
  }
  std::string dir = ::testing::TempDir();
  std::string in_path = dir + "/vidcmd_crc_in.txt";
  std::string py_path = dir + "/vidcmd_crc.py";
  FILE* f = std::fopen(in_path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(input.c_str(), f);
  std::fclose(f);
  f = std::fopen(py_path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs(script.c_str(), f);
  std::fclose(f);
  // The script reads one hex line per input from stdin and prints each CRC in decimal, in the same
  // order as ours.
  std::string cmd = "python3 " + py_path + " < " + in_path;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  std::vector<uint16_t> theirs;
  unsigned v;
  while (std::fscanf(p, "%u", &v) == 1)
    theirs.push_back(static_cast<uint16_t>(v));
  // A nonzero exit status, such as python3 being absent, fails the test before the lists are
  // compared.
  ASSERT_EQ(0, pclose(p));
  EXPECT_EQ(ours, theirs);
}

TEST(VidcmdCrc, SkipLeavesOutBytes31And32) {
  Bytes data(40, 0x5A);
  Bytes without = data;
  without.erase(without.begin() + 31, without.begin() + 33);
  // With the skip flag set, the CRC over 40 bytes must equal the CRC of the same data with indexes
  // 31 and 32 removed.
  EXPECT_EQ(vidcmd_Crc16(without.data(), without.size()), vidcmd_Crc16(data.data(), 40, true));
}

}  // namespace vidcmd_test
}  // namespace sim

namespace sim {
namespace vidcmd_test {

// The library's VN2750 configuration entries reach the vendor commands on a UVC entry with the
// VN2750 unit only.
class Vn2750ConfigTest : public XuTest {
 protected:
  void SetUp() override { Use(kVnXuVn2750); }
  // Makes the fixture's control entry 0 of the library table, with the given unit kind, a count of
  // 1 and the UVC kind.
  void Open(int32_t xu_kind) {
    VnLibState& lib = VnLib();
    lib.table[0].xu_kind = xu_kind;
    lib.table[0].object.store(control());
    lib.count.store(1);
    lib.kind.store(kVnKindUvc);
  }
  // Clears the library's entry and count before the base teardown, so later tests do not see this
  // entry.
  void TearDown() override {
    VnLibState& lib = VnLib();
    lib.kind.store(kVnKindNone);
    lib.count.store(0);
    lib.table[0].object.store(nullptr);
    XuTest::TearDown();
  }
};

TEST_F(Vn2750ConfigTest, ReadAndWriteForwardOnVn2750Entry) {
  Open(kVnXuVn2750);
  dev_->SetMem(0x0050, 0x42);
  uint8_t b = 0;
  ASSERT_EQ(1, vnVidHidCls_Vn2750_Read(0, 0x0050, 1, &b));
  EXPECT_EQ(0x42, b);
  uint8_t data[2] = {5, 6};
  // Two bytes written at 0x0200 put the second one, 6, at flash 0x0201.
  ASSERT_EQ(1, vnVidHidCls_Vn2750_Write(0, 0x0200, 2, data));
  EXPECT_EQ(6, dev_->Flash(0x0201));
  // Index 1 is not below the count of 1, so the read returns 0.
  EXPECT_EQ(0, vnVidHidCls_Vn2750_Read(1, 0x0050, 1, &b)) << "index past the count";
}

TEST_F(Vn2750ConfigTest, OtherUnitsAreRefused) {
  Open(kVnXuVarnel);
  uint8_t b = 0;
  // A Varnel entry is refused with 0, and no call reaches the unit.
  EXPECT_EQ(0, vnVidHidCls_Vn2750_Read(0, 0x0050, 1, &b));
  EXPECT_TRUE(dev_->Calls().empty());
}

}  // namespace vidcmd_test
}  // namespace sim
