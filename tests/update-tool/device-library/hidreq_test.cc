// The bridge's feature-report protocol, byte by byte, and its behaviour on the simulated bridge.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "tests/update-tool/device-library/HidFixture.h"

namespace sim {
namespace hidreq_test {

constexpr char kBasicPath[] = "\\\\?\\hid#vid_1234&pid_abcd#basic";

// The exchanges of a mode-0 status check on a generation-1 bridge: probe, then register 0x05.
std::vector<HidExchange> StatusCheck() {
  return {
      Cmd(0x08, 0x00, 0x00, 0x04),  // probe: 16-bit read of register 0x0000, 4 bytes
      Get93(),
      Cmd(0x00, 0x05, 0x01, 0x00),  // 8-bit read of register 0x05, 1 byte
      Get93(),
  };
}

std::vector<HidExchange> Join(std::vector<HidExchange> a, const std::vector<HidExchange>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class HidWireTest : public HidTest {
 protected:
  void SetUp() override {
    HidTest::SetUp();
    hid_.Add(SimHid::Bridge(kBasicPath, false));
    basic_ = w32::HidSeam().Current().Open(kBasicPath, 0xC0000000u, 3, 0);
    ASSERT_NE(nullptr, basic_);
    hid_.ClearExchanges();
  }
  void TearDown() override {
    w32::HidSeam().Current().Close(basic_);
    HidTest::TearDown();
  }
  HANDLE basic_ = nullptr;
};

VnI2cTransfer I2c(uint16_t flags,
                  std::vector<uint8_t> write,
                  uint8_t read_length,
                  std::vector<uint8_t> second = {}) {
  VnI2cTransfer t = {};
  t.flags = flags;
  t.slave = 0xA0;
  std::copy(write.begin(), write.end(), t.write);
  t.write_length = static_cast<uint8_t>(write.size());
  std::copy(second.begin(), second.end(), t.read);
  t.read_length = read_length;
  return t;
}

TEST_F(HidWireTest, EveryCommandCodeOnTheWire) {
  struct Case {
    const char* name;
    bool basic;  // on the bridge without extended commands
    std::function<int(void*)> run;
    std::vector<HidExchange> wire;
  } cases[] = {
      {"0x00 register read, 8-bit",
       false,
       [](void* d) {
         VnRegRequest r = {0x0040, 2, 0};
         return hidreg_RegRead(d, &r);
       },
       {
           Cmd(0x08, 0x00, 0x00, 0x04),  // generation probe
           Get93(),
           Cmd(0x00, 0x40, 0x02, 0x00),  // code 0x00, address 0x40, length 2, 0
           Get93(),
       }},
      {"0x08 register read, 16-bit",
       false,
       [](void* d) {
         VnRegRequest r = {0x1234, 3, 0};
         return hidreg_RegRead(d, &r);
       },
       {
           Cmd(0x08, 0x00, 0x00, 0x04),  // generation probe
           Get93(),
           Cmd(0x08, 0x34, 0x12, 0x03),  // code 0x08, address low, address high, length
           Get93(),
       }},
      {"0x01 register write, 8-bit",
       false,
       [](void* d) {
         VnRegRequest r = {0x0040, 2, 0xBEEF};
         return hidreg_RegWrite(d, &r);
       },
       {
           Cmd(0x01, 0x00, 0x00, 0x00),  // code 0x01
           Block(0x93, {0x40,            // address
                        0x02,            // length
                        0xEF, 0xBE}),    // value, little-endian
       }},
      {"0x09 register write, 16-bit",
       false,
       [](void* d) {
         VnRegRequest r = {0x0140, 3, 0x112233};
         return hidreg_RegWrite(d, &r);
       },
       {
           Cmd(0x09, 0x00, 0x00, 0x00),      // code 0x09
           Block(0x93, {0x40, 0x01,          // address low, high
                        0x03,                // length
                        0x33, 0x22, 0x11}),  // value, little-endian
       }},
      {"0x04 data read",
       false,
       [](void* d) {
         VnRegRequest r = {0x21, 4, 0};
         return hidreq_Data_Read(d, &r);
       },
       {
           Cmd(0x04, 0x21, 0x04, 0x00),  // code 0x04, address, length, 0
           Get93(),
       }},
      {"0x05 data write",
       false,
       [](void* d) {
         VnRegRequest r = {0x21, 1, 0x5A};
         return hidreq_Data_Write(d, &r);
       },
       {
           Cmd(0x05, 0x00, 0x00, 0x00),  // code 0x05
           Block(0x93, {0x21,            // address
                        0x01,            // length
                        0x5A}),          // value
       }},
      {"0x02 basic I2C read, mode 0", true,
       [](void* d) {
         VnI2cTransfer t = I2c(0, {}, 5);
         return hidreq_I2C_Read(d, &t, 0);
       },
       Join(
           {
               Block(0x97, {0x0C, 0x00,      // extended read, refused
                            0xA0,            // slave
                            0x00,            // F
                            0x00,            // write length
                            0x05}),          // read length
               Cmd(0x02, 0xA0, 0x05, 0x01),  // code 0x02, slave, read length, 1
               Get93(),
           },
           StatusCheck())},
      {"0x06 basic I2C read, mode 1",
       true,
       [](void* d) {
         VnI2cTransfer t = I2c(kVnI2cFlagOption, {}, 5);
         return hidreq_I2C_Read(d, &t, 1);
       },
       {
           Block(0x97, {0x0C, 0x00, 0xA0,  // extended read, refused
                        0x01,              // F
                        0x00, 0x05}),      // write length, read length
           Cmd(0x06, 0xA0, 0x05, 0x01),    // code 0x06, slave, read length, F
           Get93(),
       }},
      {"0x03 basic I2C write, mode 0", true,
       [](void* d) {
         VnI2cTransfer t = I2c(kVnI2cFlagWritePhase, {0x10, 0x20}, 0);
         return hidreq_I2C_Write(d, &t, 0);
       },
       Join(
           {
               Block(0x97, {0x0D, 0x00, 0xA0, 0x00,  // extended write, refused
                            0x02, 0x10, 0x20,        // write length, bytes
                            0x00}),                  // second-part length
               Cmd(0x03, 0x00, 0x00, 0x00),          // code 0x03
               Block(0x93, {0xA0,                    // slave
                            0x02,                    // write length + read length
                            0x00,                    // G = F (no second part)
                            0x10, 0x20}),            // write bytes
           },
           StatusCheck())},
      {"0x07 basic I2C write, mode 1, with a second part",
       true,
       [](void* d) {
         VnI2cTransfer t = I2c(kVnI2cFlagWritePhase, {0x10}, 2, {0x77, 0x88});
         return hidreq_I2C_Write(d, &t, 1);
       },
       {
           Block(0x97, {0x0D, 0x00, 0xA0, 0x00,  // extended write, refused
                        0x01, 0x10,              // write length, bytes
                        0x02, 0x77, 0x88}),      // second-part length, bytes
           Cmd(0x07, 0x00, 0x00, 0x00),          // code 0x07
           Block(0x93, {0xA0,                    // slave
                        0x03,                    // write length + read length
                        0x01,                    // G = 1: a second part follows
                        0x10,                    // write bytes
                        0x77, 0x88}),            // second part
       }},
      {"0x0A pass-through read",
       false,
       [](void* d) {
         VnPassThruRecord r = {};
         r.mode = 2;
         r.target = 0x1155;
         r.read_length = 6;
         return hidreq_PassThru_Read(d, &r);
       },
       {
           Cmd(0x0A, 0x55, 0x06, 0x02),  // code 0x0A, target, read length, mode
           Get93(),
       }},
      {"0x0B pass-through write",
       false,
       [](void* d) {
         VnPassThruRecord r = {};
         r.mode = 1;
         r.target = 0x55;
         r.write[0] = 0xAA;
         r.write_length = 1;
         r.read[0] = 0xCC;
         r.read_length = 1;
         return hidreq_PassThru_Write(d, &r);
       },
       {
           Cmd(0x0B, 0x00, 0x00, 0x00),  // code 0x0B
           Block(0x93, {0x55,            // target
                        0x02,            // write length + read length
                        0x01,            // mode
                        0xAA,            // write bytes
                        0xCC}),          // the read buffer's first read-length bytes
       }},
      {"0x0C extended I2C read",
       false,
       [](void* d) {
         VnI2cTransfer t = I2c(kVnI2cFlagOption, {0x00, 0x10}, 4);
         return hidreq_I2C_Read(d, &t, 0);
       },
       {
           Block(0x97, {0x0C, 0x00,  // code, 0
                        0xA0,        // slave
                        0x01,        // F
                        0x02,        // write length
                        0x00, 0x10,  // write bytes
                        0x04}),      // read length
           Get93(),
       }},
      {"0x0D extended I2C write",
       false,
       [](void* d) {
         VnI2cTransfer t = I2c(kVnI2cFlagWritePhase, {0x00, 0x10}, 1, {0x99});
         return hidreq_I2C_Write(d, &t, 0);
       },
       {
           Block(0x97, {0x0D, 0x00,  // code, 0
                        0xA0,        // slave
                        0x00,        // F
                        0x02,        // write length
                        0x00, 0x10,  // write bytes
                        0x01,        // read length
                        0x99}),      // the read buffer's first byte
           Block(0x93, {0x0D, 0x00, 0xA0, 0x00, 0x02, 0x00, 0x10, 0x01, 0x99}),  // same block
       }},
      {"0x1D custom read",
       false,
       [](void* d) {
         VnCustomBuffer b = {};
         b.bytes[0] = 0xEE;  // never sent
         for (int i = 1; i <= 32; ++i)
           b.bytes[i] = static_cast<uint8_t>(i);
         return hidreq_Custom_CMD_Read(d, &b);
       },
       {
           Block(0x97,
                 {0x1D,                                                                // code
                  1,    2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,    // bytes 1-16
                  17,   18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}),  // 17-32
           Get93(),
       }},
      {"0x1E custom write",
       false,
       [](void* d) {
         VnCustomBuffer b = {};
         b.bytes[1] = 0x51;
         b.bytes[32] = 0x52;
         return hidreq_Custom_CMD_Write(d, &b);
       },
       {
           Block(0x97, {0x1E,                                                    // code
                        0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,       // bytes 1-16
                        0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x52}),  // bytes 17-32
           Block(0x93, {0x1E, 0x51, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    // same block
                        0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x52}),
       }},
  };
  VnLib().table[0].chip_gen = kVnGen1;
  for (const Case& c : cases) {
    hid_.ClearExchanges();
    EXPECT_EQ(1, c.run(c.basic ? basic_ : device_)) << c.name;
    EXPECT_EQ(c.wire, hid_.Exchanges()) << c.name;
  }
}

TEST_F(HidWireTest, RegisterWritesFollowTheStoredGeneration) {
  // Generation 5 (stored, not probed): the 16-bit form even below 0x100.
  VnLib().table[0].chip_gen = kVnGen5;
  VnRegRequest r = {0x0040, 1, 0x7F};
  ASSERT_EQ(1, hidreg_RegWrite(device_, &r));
  std::vector<HidExchange> wire = {
      Cmd(0x09, 0x00, 0x00, 0x00),            // code 0x09
      Block(0x93, {0x40, 0x00, 0x01, 0x7F}),  // address low, high, length, value
  };
  EXPECT_EQ(wire, hid_.Exchanges());
  EXPECT_EQ(0x7Fu, sim_.Register(0x40));
}

TEST_F(HidTest, GenerationProbeAndRegisterReadOnGenerationFive) {
  sim_.SetRegister(0x0000, 0xB3);
  sim_.SetRegister(0x0040, 0x01020304, 4);
  uint8_t generation = 0;
  ASSERT_EQ(1, hidreg_GetChipGen(device_, &generation));
  EXPECT_EQ(kVnGen5, generation);
  hid_.ClearExchanges();
  VnRegRequest r = {0x0040, 4, 0};
  ASSERT_EQ(1, hidreg_RegRead(device_, &r));
  std::vector<HidExchange> exchanges = hid_.Exchanges();
  ASSERT_EQ(4u, exchanges.size());                       // a register read costs four exchanges
  EXPECT_EQ(Cmd(0x08, 0x40, 0x00, 0x04), exchanges[2]);  // code 0x08 below 0x100
  // The value is the register, not the report id: answer byte k is report data byte k.
  EXPECT_EQ(0x01020304u, uint32_t{r.value});
}

TEST_F(HidTest, RegisterWriteCostsTwoExchanges) {
  VnLib().table[0].chip_gen = kVnGen1;
  VnRegRequest r = {0x0040, 2, 0x1234};
  ASSERT_EQ(1, hidreg_RegWrite(device_, &r));
  EXPECT_EQ(2u, hid_.Exchanges().size());
  EXPECT_EQ(0x1234u, sim_.Register(0x40, 2));
}

TEST_F(HidTest, ProbeAnswersMapToGenerations) {
  struct Case {
    uint8_t byte0;
    uint8_t generation;
  } cases[] = {{0xB0, 5}, {0xB3, 5}, {0xBF, 5}, {0xC0, 6}, {0xCA, 6},
               {0x93, 1}, {0x10, 1}, {0xA0, 1}, {0xD0, 1}, {0x00, 1}};
  for (const Case& c : cases) {
    sim_.SetRegister(0x0000, c.byte0);
    uint8_t generation = 0;
    ASSERT_EQ(1, hidreg_GetChipGen(device_, &generation));
    EXPECT_EQ(c.generation, generation) << std::hex << int(c.byte0);
  }
  hid_.FailNthExchange(2);  // the get
  uint8_t generation = 9;
  EXPECT_EQ(0, hidreg_GetChipGen(device_, &generation));
  EXPECT_EQ(kVnGen1, generation);
}

TEST_F(HidTest, FailedExchangesFailAtOnceAndLeaveOutputs) {
  // Every exchange of each operation in turn fails: the operation fails, sends nothing more and
  // leaves its output as it was.
  for (int n = 1; n <= 4; ++n) {
    hid_.ClearExchanges();
    hid_.FailNthExchange(n);
    VnRegRequest r = {0x1234, 4, 0xCAFEF00D};
    int ok = hidreg_RegRead(device_, &r);
    if (n == 1 || n == 2) {
      // A failed probe is generation 1; the read goes on.
      EXPECT_EQ(1, ok) << n;
      EXPECT_EQ(n == 1 ? 3u : 4u, hid_.Exchanges().size());
    } else {
      EXPECT_EQ(0, ok) << n;
      EXPECT_EQ(0xCAFEF00Du, uint32_t{r.value});
      EXPECT_EQ(static_cast<size_t>(n), hid_.Exchanges().size());
    }
  }
  for (int n = 1; n <= 2; ++n) {
    hid_.ClearExchanges();
    hid_.FailNthExchange(n);
    VnCustomBuffer b = {};
    memset(b.bytes, 0x5C, sizeof(b.bytes));
    EXPECT_EQ(0, hidreq_Custom_CMD_Read(device_, &b));
    for (uint8_t byte : b.bytes)
      EXPECT_EQ(0x5C, byte);
    EXPECT_EQ(static_cast<size_t>(n), hid_.Exchanges().size());
  }
}

TEST_F(HidTest, ExtendedReadAnswerCount) {
  struct Case {
    uint8_t count;  // answer byte 0
    uint8_t read_length;
    int ok;
    int copied;
  } cases[] = {
      {0, 4, 0, 0},     // no bytes: fail
      {39, 4, 0, 0},    // past the block: fail, no fallback
      {255, 4, 0, 0},   //
      {1, 4, 1, 1},     // fewer than asked: only what came
      {4, 4, 1, 4},     //
      {38, 64, 1, 38},  // the most a block carries
      {10, 3, 1, 3},    // more than asked: the read length
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> answer = {c.count};
    for (int i = 1; i < 40; ++i)
      answer.push_back(static_cast<uint8_t>(0x40 + i));
    hid_.SetNextAnswer(answer);
    hid_.ClearExchanges();
    VnI2cTransfer t = I2c(0, {}, c.read_length);
    memset(t.read, 0xEE, sizeof(t.read));
    EXPECT_EQ(c.ok, hidreq_I2C_Read(device_, &t, 0)) << int(c.count);
    EXPECT_EQ(2u, hid_.Exchanges().size()) << "no fallback";
    for (int i = 0; i < kVnI2cBufferBytes; ++i)
      EXPECT_EQ(i < c.copied ? 0x41 + i : 0xEE, t.read[i]) << int(c.count) << " " << i;
  }
}

TEST_F(HidWireTest, BasicReadRunsTheWritePhaseOnACopyWithoutReadLength) {
  sim_.SetI2cAnswer({0x11, 0x22, 0x33});
  VnI2cTransfer t = I2c(kVnI2cFlagWritePhase | kVnI2cFlagOption, {0x00, 0x08}, 3);
  ASSERT_EQ(1, hidreq_I2C_Read(basic_, &t, 1));
  std::vector<HidExchange> wire = {
      Block(0x97, {0x0C, 0x00, 0xA0, 0x01, 0x02, 0x00, 0x08, 0x03}),  // extended read, refused
      Block(0x97, {0x0D, 0x00, 0xA0, 0x01, 0x02, 0x00, 0x08, 0x00}),  // write phase, refused
      Cmd(0x07, 0x00, 0x00, 0x00),                                    // basic write, mode 1
      Block(0x93, {0xA0,                                              // slave
                   0x02,                                              // write length + 0
                   0x01,                                              // G = F
                   0x00, 0x08}),                                      // write bytes
      Cmd(0x06, 0xA0, 0x03, 0x01),                                    // basic read, mode 1
      Get93(),
  };
  EXPECT_EQ(wire, hid_.Exchanges());
  EXPECT_EQ(0x11, t.read[0]);
  EXPECT_EQ(0x33, t.read[2]);
  EXPECT_EQ(3, int{t.read_length});  // the caller's record keeps its read length
}

TEST_F(HidWireTest, ModeZeroChecksStatusBitFourModeOneDoesNot) {
  sim_.SetRegister(0x05, 0x10);
  VnI2cTransfer t = I2c(0, {}, 2);
  EXPECT_EQ(0, hidreq_I2C_Read(basic_, &t, 0));
  VnI2cTransfer w = I2c(kVnI2cFlagWritePhase, {1}, 0);
  EXPECT_EQ(0, hidreq_I2C_Write(basic_, &w, 0));
  hid_.ClearExchanges();
  EXPECT_EQ(1, hidreq_I2C_Read(basic_, &t, 1));
  EXPECT_EQ(1, hidreq_I2C_Write(basic_, &w, 1));
  for (const HidExchange& e : hid_.Exchanges())
    EXPECT_NE(Cmd(0x00, 0x05, 0x01, 0x00), e) << "mode 1 reads no status";
  // Other status bits do not fail a transfer.
  sim_.SetRegister(0x05, 0xEF);
  EXPECT_EQ(1, hidreq_I2C_Read(basic_, &t, 0));
  // A status read that fails fails the transfer: the status get is the fifth exchange.
  sim_.SetRegister(0x05, 0x00);
  hid_.FailNthExchange(7);  // 0x97, 0x87, get, probe 0x87, probe get, 0x87 reg 5, get
  memset(t.read, 0xEE, sizeof(t.read));
  EXPECT_EQ(0, hidreq_I2C_Read(basic_, &t, 0));
  EXPECT_EQ(0xEE, t.read[0]) << "untouched on failure";
}

TEST_F(HidTest, CustomReadFillsBytesOneToThirtyTwo) {
  std::vector<uint8_t> payload;
  for (int i = 0; i < 32; ++i)
    payload.push_back(static_cast<uint8_t>(0xA0 + i));
  sim_.SetCustomAnswer(payload);
  VnCustomBuffer b = {};
  b.bytes[0] = 0x3C;
  ASSERT_EQ(1, hidreq_Custom_CMD_Read(device_, &b));
  EXPECT_EQ(0x3C, b.bytes[0]);
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(payload[i], b.bytes[1 + i]) << i;
}

TEST_F(HidTest, OversizedRequestsAreRefusedBeforeAnythingIsSent) {
  VnI2cTransfer read = I2c(0, std::vector<uint8_t>(35, 1), 1);
  EXPECT_EQ(0, hidreq_I2C_Read(device_, &read, 0));
  VnI2cTransfer write = I2c(0, std::vector<uint8_t>(30, 1), 5);
  EXPECT_EQ(0, hidreq_I2C_Write(device_, &write, 0));
  VnPassThruRecord pass = {};
  pass.write_length = 30;
  pass.read_length = 8;
  EXPECT_EQ(0, hidreq_PassThru_Write(device_, &pass));
  VnRegRequest reg = {0x10, 5, 0};
  EXPECT_EQ(0, hidreg_RegWrite(device_, &reg));
  EXPECT_EQ(0, hidreq_Data_Write(device_, &reg));
  EXPECT_TRUE(hid_.Exchanges().empty());
  // At the limits they go out.
  VnI2cTransfer read34 = I2c(0, std::vector<uint8_t>(34, 1), 1);
  EXPECT_EQ(1, hidreq_I2C_Read(device_, &read34, 0));
  VnI2cTransfer write34 = I2c(0, std::vector<uint8_t>(30, 1), 4);
  EXPECT_EQ(1, hidreq_I2C_Write(device_, &write34, 0));
  pass.read_length = 7;
  EXPECT_EQ(1, hidreq_PassThru_Write(device_, &pass));
}

TEST_F(HidTest, FeatureWrappersCopyTheDataAfterTheReportId) {
  hid_.SetNextAnswer({0xB3, 0x01, 0x02});
  uint8_t out[40];
  ASSERT_EQ(1, hid_GetFeature(device_, 0x93, out, 40));
  EXPECT_EQ(0xB3, out[0]);  // not the report id
  EXPECT_EQ(0x02, out[2]);
  uint8_t big[65] = {};
  EXPECT_EQ(0, hid_SetFeature(device_, 0x93, big, 65));
  EXPECT_EQ(0, hid_GetFeature(device_, 0x93, big, 65));
  EXPECT_EQ(1u, hid_.Exchanges().size());
}

}  // namespace hidreq_test
}  // namespace sim
