// The front API over the simulated transmitter: closed values, the custom command copy, the
// worker threads, the open order, the I2C mode and the EEPROM address.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace devapi_test {

using Routes = std::vector<std::string>;
using FrontTest = DevLibTest;

// Each entry is called while the front's open flag is clear, and must return its closed value. The
// counting and device-string entries, the setters and the chip-generation entry return 0; the
// transfer entries return E_FAIL. The lambdas capture the shared dummy buffers by reference, so
// every call gets valid pointers even though none should be used.
TEST_F(FrontTest, EveryEntryGivesItsClosedValueWithoutTouchingTheLibrary) {
  CountingSeams seams;
  uint8_t b8 = 0, bytes[64] = {};
  uint16_t w1 = 0, w2 = 0;
  uint32_t v = 0;
  char16_t text[kVnOutPathChars] = {};
  const char16_t* path = u"x";
  const HRESULT kFail = E_FAIL;
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t closed;
  } cases[] = {
      {"GetCount", [&] { return devapi_GetCount(); }, 0},
      {"Custom_CMD_Read", [&] { return devapi_Custom_CMD_Read(0, 0, 32, bytes); }, kFail},
      {"Custom_CMD_Write", [&] { return devapi_Custom_CMD_Write(0, 0, 32, bytes); }, kFail},
      {"RegRead", [&] { return devapi_RegRead(0, 0x80, 1, &v); }, kFail},
      {"RegWrite", [&] { return devapi_RegWrite(0, 0x80, 1, &v); }, kFail},
      {"GetDevChipGen", [&] { return devapi_GetDevChipGen(0, &b8); }, 0},
      {"GetFwVersion", [&] { return devapi_GetFwVersion(&b8, &b8); }, kFail},
      {"GetCfgHeader", [&] { return devapi_GetCfgHeader(&v); }, kFail},
      {"GetDevString_Dev0", [&] { return devapi_GetDevString_Dev0(0, text); }, kFail},
      {"GetDevString", [&] { return devapi_GetDevString(0, 0, text); }, 0},
      {"GetVidPid_Dev0", [&] { return devapi_GetVidPid_Dev0(&w1, &w2); }, kFail},
      {"GetVidPid", [&] { return devapi_GetVidPid(0, &w1, &w2); }, kFail},
      {"SetDevString_Dev0", [&] { return devapi_SetDevString_Dev0(0, text); }, kFail},
      {"SetDevString", [&] { return devapi_SetDevString(0, 0, text); }, 0},
      {"SetVidPid_Dev0", [&] { return devapi_SetVidPid_Dev0(&w1, &w2); }, 0},
      {"I2C_Read_Dev0", [&] { return devapi_I2C_Read_Dev0(0xA0, 0, nullptr, 1, bytes); }, kFail},
      {"I2C_Read", [&] { return devapi_I2C_Read(0, 0xA0, 0, nullptr, 1, bytes); }, kFail},
      {"I2C_ReadByPath", [&] { return devapi_I2C_ReadByPath(path, 0xA0, 0, nullptr, 1, bytes); },
       kFail},
      {"I2C_Write_Dev0", [&] { return devapi_I2C_Write_Dev0(0xA0, 1, bytes, 0, nullptr); }, kFail},
      {"I2C_Write", [&] { return devapi_I2C_Write(0, 0xA0, 1, bytes, 0, nullptr); }, kFail},
      {"I2C_WriteByPath", [&] { return devapi_I2C_WriteByPath(path, 0xA0, 1, bytes, 0, nullptr); },
       kFail},
      {"RegRead_Dev0", [&] { return devapi_RegRead_Dev0(0x80, 1, &v); }, kFail},
      {"RegReadByPath", [&] { return devapi_RegReadByPath(path, 0x80, 1, &v); }, kFail},
      {"RegWrite_Dev0", [&] { return devapi_RegWrite_Dev0(0x80, 1, &v); }, kFail},
      {"RegWriteByPath", [&] { return devapi_RegWriteByPath(path, 0x80, 1, &v); }, kFail},
      {"HasSpiConfig", [&] { return devapi_HasSpiConfig(); }, 0},
      {"Eeprom_Read", [&] { return devapi_Eeprom_Read(0, 4, bytes); }, kFail},
      {"Eeprom_Write", [&] { return devapi_Eeprom_Write(0, 4, bytes); }, kFail},
      {"SpiCfgRead", [&] { return devapi_SpiCfgRead(0, 4, bytes); }, kFail},
      {"SpiRead", [&] { return devapi_SpiRead(0, 4, bytes); }, kFail},
      {"SpiCfgWrite", [&] { return devapi_SpiCfgWrite(0, 4, bytes); }, kFail},
      {"SpiWrite", [&] { return devapi_SpiWrite(0, 4, bytes); }, kFail},
      {"Vn2750_Read", [&] { return devapi_Vn2750_Read(0, 0, 4, bytes); }, kFail},
      {"Vn2750_Write", [&] { return devapi_Vn2750_Write(0, 0, 4, bytes); }, kFail},
  };
  // The library itself is open: only the front's flag is clear.
  sim_.SetDevices(kVnKindHid, 1);
  // The library is opened directly, not through devapi_Open*, so the library has a device while
  // the front still counts as closed. This shows that the front's own flag, not the library's
  // state, blocks the calls.
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  // The log is cleared here, so any library traffic from the loop or from the mode setters below
  // would show up in the empty check at the end.
  sim_.ClearCalls();
  for (const Case& c : cases)
    EXPECT_EQ(c.closed, c.call()) << c.name;
  // A nonzero select register means a read-modify-write would change something if a setter reached
  // the library. The mode byte staying 0 and the empty call log show that none of them did.
  sim_.SetRegister(kVnRegI2cSelect, 0x03);
  devapi_SetI2cMode_Dev0(0, 1);
  devapi_SetI2cMode(0, 0, 1);
  devapi_SetI2cModeByPath(path, 0, 1);
  EXPECT_EQ(0, devapi_I2cModeByte());
  EXPECT_TRUE(sim_.Calls().empty());
  // No thread starts shows that the closed entries return before any worker is created.
  EXPECT_EQ(0, seams.thread_starts);
}

TEST_F(FrontTest, OpenTriesUvcThenHid) {
  sim_.SetDevices(kVnKindUvc, 0);
  sim_.SetDevices(kVnKindHid, 0);
  EXPECT_EQ(0, devapi_Open());
  // With no device of either kind, Open enumerates UVC first, then HID, and returns 0. After two
  // HID devices appear, the next Open settles on HID and the count follows them.
  EXPECT_EQ((std::vector<int>{kVnKindUvc, kVnKindHid}), sim_.EnumeratedKinds());
  EXPECT_EQ(0, devapi_GetCount());
  sim_.SetDevices(kVnKindHid, 2);
  EXPECT_EQ(1, devapi_Open());
  EXPECT_EQ(kVnKindHid, vnVidHidCls_GetDevType());
  EXPECT_EQ(2, devapi_GetCount());
}

TEST_F(FrontTest, CustomReadSendsAtMost32BytesAndZerosBehind) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  std::vector<uint8_t> answer(32);
  for (int i = 0; i < 32; ++i)
    answer[i] = uint8_t(0x80 + i);
  sim_.SetCustomAnswer(answer);
  struct Case {
    uint32_t length;
    int sent;
  } cases[] = {{40, 32}, {32, 32}, {4, 4}, {0, 0}};
  for (const Case& c : cases) {
    uint8_t buffer[40];
    for (int i = 0; i < 40; ++i)
      buffer[i] = uint8_t(i + 1);
    sim_.ClearCalls();
    ASSERT_EQ(S_OK, devapi_Custom_CMD_Read(0, 0, c.length, buffer)) << c.length;
    // Only the first "sent" caller bytes are copied behind the command byte, and the rest are
    // zeros. For a length of 4, bytes 1..4 are 1,2,3,4 and bytes 5..32 are 0.
    std::vector<uint8_t> expected(33, 0);  // byte 0: the command byte
    for (int i = 0; i < c.sent; ++i)
      expected[1 + i] = uint8_t(i + 1);
    ASSERT_EQ(1u, sim_.Calls().size());
    EXPECT_EQ(expected, sim_.Calls()[0].request) << c.length;
    // The answer fills all 32 bytes whatever the requested length, even for a length of 0.
    EXPECT_EQ(answer, std::vector<uint8_t>(buffer, buffer + 32));
    EXPECT_EQ(33, buffer[32]);  // past the 32-byte buffer: untouched
  }
}

TEST_F(FrontTest, CustomReadFailureLeavesTheBuffer) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  // The only transfer, the custom exchange itself, fails, so nothing may be copied back.
  sim_.FailNthTransfer(1);
  uint8_t buffer[32];
  memset(buffer, 0x66, sizeof(buffer));
  EXPECT_EQ(E_FAIL, devapi_Custom_CMD_Read(0, 0, 32, buffer));
  EXPECT_EQ(0x66, buffer[0]);
  EXPECT_EQ(0x66, buffer[31]);
}

TEST_F(FrontTest, TransfersRunOnAWorkerAndCloseStopsThem) {
  CountingSeams seams;
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  uint32_t value = 0x0102;
  // RegWrite and RegRead each start one worker, giving two starts. After Close the read fails in
  // the front, starts no thread and leaves the caller's value at 0x99.
  EXPECT_EQ(S_OK, devapi_RegWrite(0, 0x40, 2, &value));
  EXPECT_EQ(0x0102u, sim_.Register(0x40, 2));
  value = 0;
  EXPECT_EQ(S_OK, devapi_RegRead(0, 0x80, 1, &value));
  EXPECT_EQ(0x12u, value);
  EXPECT_EQ(2, seams.thread_starts);

  devapi_Close();
  value = 0x99;
  EXPECT_EQ(E_FAIL, devapi_RegRead(0, 0x80, 1, &value));
  EXPECT_EQ(0x99u, value);
  EXPECT_EQ(2, seams.thread_starts);
  // Closing the front also closes the library, so the device type returns to none.
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
}

TEST_F(FrontTest, ChipGenerationPassesTheLibraryResultOn) {
  // Register 0 set to 0xC1 falls in the range the generation probe maps to generation 6.
  sim_.SetRegister(0x0000, 0xC1);
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  uint8_t generation = 0;
  EXPECT_EQ(1, devapi_GetDevChipGen(0, &generation));
  EXPECT_EQ(6, generation);
  // No device at entry 1: the thread ran, but the library found nothing.
  EXPECT_EQ(0, devapi_GetDevChipGen(1, &generation));
  // The output is overwritten with 1 rather than kept at 6, so a 0 result still writes a
  // generation.
  EXPECT_EQ(1, generation);
}

TEST_F(FrontTest, SetI2cModeReadModifyWritesBit2Of06) {
  CountingSeams seams;
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  struct Case {
    int select, mode;
    // Bit 2 of the select register is cleared when select is 1 and set otherwise, and all other
    // bits are kept: 0xFF becomes 0xFB, 0x01 becomes 0x05, 0x00 becomes 0x04. Mode 1 gives the
    // mode byte 0x10, mode 0 gives 0x00.
    uint8_t before, after, mode_byte;
  } cases[] = {
      {1, 1, 0xFF, 0xFB, 0x10},
      {0, 0, 0x01, 0x05, 0x00},
      {2, 1, 0x00, 0x04, 0x10},
  };
  for (const Case& c : cases) {
    sim_.SetRegister(kVnRegI2cSelect, c.before);
    sim_.ClearCalls();
    int starts = seams.thread_starts;
    devapi_SetI2cMode_Dev0(c.select, c.mode);
    EXPECT_EQ(c.after, sim_.Register(kVnRegI2cSelect)) << c.select;
    EXPECT_EQ(c.mode_byte, devapi_I2cModeByte());
    EXPECT_EQ((Routes{"hidreg_RegRead", "hidreg_RegWrite"}), sim_.Routes());
    // Each call runs its read and its write on separate workers: two starts per call.
    EXPECT_EQ(starts + 2, seams.thread_starts);
  }
  // A failed read changes neither the register nor the mode byte.
  sim_.SetRegister(kVnRegI2cSelect, 0x00);
  // With the read failing, no write follows. Had it gone through, select 0 would have set bit 2
  // (0x04), and the mode byte would have become 0x00 instead of keeping 0x10 from the last case.
  sim_.FailNthTransfer(1);
  devapi_SetI2cMode_Dev0(0, 0);
  EXPECT_EQ(0x00u, sim_.Register(kVnRegI2cSelect));
  EXPECT_EQ(0x10, devapi_I2cModeByte());
}

TEST_F(FrontTest, EepromAddressFollowsTheHeaderLowByteFirst) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  // The header is read from EEPROM address 0, and its byte 1 (2) sets the page. The data address
  // is then page x 256 + 0x54 + offset: for offset 0x10 that is 0x0264, for offset 0 it is 0x0254.
  sim_.SetI2cAnswer({0x00, 0x02, 0x00, 0x00});  // header byte 1: page 2
  sim_.ClearCalls();
  uint8_t out[4];
  ASSERT_EQ(S_OK, devapi_Eeprom_Read(0x10, 4, out));
  // Each transfer to 0xA0 on generation 1 clears bit 2 of 0x06 first.
  EXPECT_EQ((Routes{"hidreg_RegRead", "hidreg_RegWrite", "hidreq_I2C_Read", "hidreg_RegRead",
                    "hidreg_RegWrite", "hidreq_I2C_Read"}),
            sim_.Routes());
  // In the 134-byte request, byte 0 holds the flags, byte 2 the slave, bytes 4 and 5 the EEPROM
  // address (zero for the header), byte 68 the write length and byte 133 the read length.
  std::vector<uint8_t> header(134, 0);
  header[0] = 0x01;  // flags: write phase
  header[2] = 0xA0;  // slave
  header[68] = 2;    // write length: address 0x0000
  header[133] = 4;   // read length: the header
  // Entries 2 and 5 are the two I2C transfers, each preceded by its read-modify-write pair.
  EXPECT_EQ(header, sim_.Calls()[2].request);
  std::vector<uint8_t> data(134, 0);
  data[0] = 0x01;
  data[2] = 0xA0;
  data[4] = 0x64;  // 2 x 256 + 0x54 + 0x10 = 0x0264, low byte first
  data[5] = 0x02;
  data[68] = 2;
  data[133] = 4;
  EXPECT_EQ(data, sim_.Calls()[5].request);

  sim_.ClearCalls();
  const uint8_t bytes[3] = {9, 8, 7};
  ASSERT_EQ(S_OK, devapi_Eeprom_Write(0x00, 3, bytes));
  std::vector<uint8_t> write(134, 0);
  write[0] = 0x01;
  write[2] = 0xA0;
  write[4] = 0x54;  // 0x0254
  write[5] = 0x02;
  write[68] = 2;
  write[69] = 9;  // the bytes follow the address on the bus
  write[70] = 8;
  write[71] = 7;
  write[133] = 3;
  // The write also reads the header first, so its own transfer is again the sixth call.
  EXPECT_EQ(write, sim_.Calls()[5].request);
}

TEST_F(FrontTest, ThreadedI2cHandsTheModeByteWithTheSlave) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  devapi_SetI2cMode_Dev0(0, 1);  // mode byte 0x10
  sim_.ClearCalls();
  uint8_t out[2];
  const uint8_t sub[1] = {0x33};
  ASSERT_EQ(S_OK, devapi_I2C_Read_Dev0(0x50, 1, sub, 2, out));
  std::vector<Call> calls = sim_.Calls();
  ASSERT_FALSE(calls.empty());
  // Mode 1 left 0x10 in the mode byte. The threaded read ORs it into the flags byte with the
  // write-phase bit that the subaddress brings, giving 0x11.
  EXPECT_EQ(0x11, calls.back().request[0]);  // 0x10 from the mode byte, 0x01 write phase
}

}  // namespace devapi_test
}  // namespace sim

namespace sim {
namespace devapi_test {

// A thread seam whose bounded wait for a worker reports the time-out at once, as if the front's
// 10 s had passed.
class ImpatientThreads {
 public:
  // The Wait hook is a lambda without captures, so it reaches the real seam through the static
  // self_. Only waits of exactly kDevApiWaitMs become immediate time-outs; every other wait goes
  // to the copied real hooks.
  ImpatientThreads() {
    self_ = this;
    real_ = w32::ThreadSeam().Current();
    impatient_ = real_;
    impatient_.Wait = [](HANDLE thread, DWORD ms) -> DWORD {
      return ms == kDevApiWaitMs ? WAIT_TIMEOUT : self_->real_.Wait(thread, ms);
    };
    old_ = w32::ThreadSeam().Install(&impatient_);
  }
  // Restores the seam that was current before construction. Since self_ is a single static, only
  // one instance may be alive at a time.
  ~ImpatientThreads() {
    w32::ThreadSeam().Install(old_);
    self_ = nullptr;
  }

 private:
  static inline ImpatientThreads* self_ = nullptr;
  w32::ThreadCalls real_;
  w32::ThreadCalls impatient_;
  const w32::ThreadCalls* old_;
};

// With transfers held, both front calls time out at once and return E_FAIL. The late workers write
// only their own copies, so after they are released and finish, the caller's value and buffer
// still hold 0x77 and 0x66.
TEST_F(FrontTest, AStuckWorkerGivesEFailAndWritesOnlyItsOwnCopy) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  sim_.HoldTransfers(true);
  const int before = sim_.Entered();
  {
    ImpatientThreads impatient;
    uint32_t value = 0x77;
    EXPECT_EQ(E_FAIL, devapi_RegRead(0, 0x80, 1, &value));
    uint8_t buffer[32];
    memset(buffer, 0x66, sizeof(buffer));
    EXPECT_EQ(E_FAIL, devapi_Custom_CMD_Read(0, 0, 32, buffer));
    // The workers share a mutex, so while transfers are held only one is inside the transport.
    sim_.WaitEntered(before + 1);  // one worker in its transport, the other at the mutex
    sim_.HoldTransfers(false);
    sim_.WaitEntered(before + 2);
    sim_.WaitIdle();
    EXPECT_EQ(0x77u, value);
    EXPECT_EQ(0x66, buffer[0]);
  }
  // The late workers' transfers ran; a new call works as before.
  uint32_t value = 0;
  // Once the real waits are back, a fresh read succeeds, which shows the late workers gave up the
  // mutex.
  EXPECT_EQ(S_OK, devapi_RegRead(0, 0x80, 1, &value));
  EXPECT_EQ(0x12u, value);
}

}  // namespace devapi_test
}  // namespace sim

namespace sim {
namespace devapi_test {

// The threaded entries of the services that are not linked yet: each runs on one worker and
// answers as for a device without the service.
TEST_F(FrontTest, UnlinkedServicesRunOnAWorkerAndAnswerZero) {
  // Each of the four calls starts one worker and returns 0 without touching its output: text keeps
  // 'a', bytes keeps 5.
  CountingSeams seams;
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  char16_t text[kVnOutPathChars] = {u'a', 0};
  uint8_t bytes[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(0, devapi_GetDevString(0, 1, text));
  EXPECT_EQ(u'a', text[0]);
  EXPECT_EQ(0, devapi_SetDevString(0, 1, text));
  EXPECT_EQ(0, devapi_Vn2750_Read(0, 0x10, 8, bytes));
  EXPECT_EQ(5, bytes[0]);
  EXPECT_EQ(0, devapi_Vn2750_Write(0, 0x10, 8, bytes));
  EXPECT_EQ(4, seams.thread_starts);
}

}  // namespace devapi_test
}  // namespace sim
