// The dispatch over every kind, extension-unit kind and operation: which route serves it, or
// E_FAIL; the BDA register form; the register-0x06 bus selection of I2C transfers.
#include <string>
#include <vector>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_dispatch_test {

using Routes = std::vector<std::string>;

// The order matches the columns of Row::routes, and the dispatch test walks kCustomRead to
// kDataWrite as integers, so a new operation must go in both at the same place.
enum Op {
  kCustomRead,
  kCustomWrite,
  kRegRead,
  kRegWrite,
  kI2cRead,
  kI2cWrite,
  kPassRead,
  kPassWrite,
  kDataRead,
  kDataWrite
};

// Runs one operation on device 0 with small fixed arguments; only the route taken and the result
// matter. The final return is reached only for a value outside Op.
HRESULT RunOp(Op op) {
  VnCustomBuffer custom = {};
  uint32_t value = 1;
  uint8_t bytes[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  switch (op) {
    case kCustomRead:
      return vnVidHidCls_Custom_CMD_Read(0, &custom);
    case kCustomWrite:
      return vnVidHidCls_Custom_CMD_Write(0, &custom);
    case kRegRead:
      return vnVidHidCls_RegRead(0, 0x40, 1, &value);
    case kRegWrite:
      return vnVidHidCls_RegWrite(0, 0x40, 1, &value);
    case kI2cRead:
      return vnVidHidCls_I2C_Read(0, 0x50, 1, bytes, 4, out);
    case kI2cWrite:
      // One subaddress byte, then three data bytes from bytes + 1.
      return vnVidHidCls_I2C_Write(0, 0x50, 1, bytes, 3, bytes + 1);
    case kPassRead:
      return vnVidHidCls_PassThru_Read(0, 0x50, 0, 1, bytes, 4, out);
    case kPassWrite:
      return vnVidHidCls_PassThru_Write(0, 0x50, 0, 1, bytes, 0, nullptr);
    case kDataRead:
      return vnVidHidCls_DataRead_Dev0(0x10, &value);
    case kDataWrite:
      return vnVidHidCls_DataWrite_Dev0(0x10, 7);
  }
  return E_FAIL;
}

// One device kind and, for UVC rows, which extension unit it exposes; xu_kind is 0 for the other
// kinds.
struct Row {
  const char* name;
  uint8_t kind;
  int32_t xu_kind;
  // Route per operation, in Op order; "" has no route (E_FAIL, nothing sent).
  const char* routes[10];
};

// A cell naming two routes expects both calls in that order: the BDA register operations first
// read the chip id.
const Row kRows[] = {
    {"uvc-varnel",
     kVnKindUvc,
     kVnXuVarnel,
     {"vidxu_Custom_CMD_Read", "vidxu_Custom_CMD_Write", "vidxu_RegRead", "vidxu_RegWrite",
      "vidxu_I2cRead", "vidxu_I2cWrite", "vidxu_PassThroughRead", "vidxu_PassThroughWrite", "",
      ""}},
    {"uvc-vn2750",
     kVnKindUvc,
     kVnXuVn2750,
     {"vidxu_Custom_CMD_Read", "vidxu_Custom_CMD_Write", "vidxu_Aveo_RegRead",
      "vidxu_Aveo_RegWrite", "vidxu_Aveo_I2cRead", "vidxu_Aveo_I2cWrite", "vidxu_PassThroughRead",
      "vidxu_PassThroughWrite", "", ""}},
    // The third kind has no register read; its write goes to the second kind's routine.
    {"uvc-etron",
     kVnKindUvc,
     kVnXuEtron,
     {"vidxu_Custom_CMD_Read", "vidxu_Custom_CMD_Write", "", "vidxu_Aveo_RegWrite",
      "vidxu_Aveo_I2cRead", "vidxu_Aveo_I2cWrite", "vidxu_PassThroughRead",
      "vidxu_PassThroughWrite", "", ""}},
    {"hid",
     kVnKindHid,
     0,
     {"hidreq_Custom_CMD_Read", "hidreq_Custom_CMD_Write", "hidreg_RegRead", "hidreg_RegWrite",
      "hidreq_I2C_Read", "hidreq_I2C_Write", "hidreq_PassThru_Read", "hidreq_PassThru_Write",
      "hidreq_Data_Read", "hidreq_Data_Write"}},
    {"vendor-video",
     kVnKindVendorVideo,
     0,
     {"", "", "vendor_RegRead", "vendor_RegWrite", "vendor_I2cRead", "vendor_I2cWrite",
      "vendor_PassThruRead", "vendor_PassThruWrite", "", ""}},
    // BDA register access reads the chip id (0x30 here: the 8-bit form) first.
    {"bda",
     kVnKindBda,
     0,
     {"", "", "bda_RegRead8 bda_RegRead8", "bda_RegRead8 bda_RegWrite8", "bda_I2cRead",
      "bda_I2cWrite", "", "", "", ""}},
};

// Splits on single spaces: "" gives no entries, matching an operation that sends nothing, and
// "bda_RegRead8 bda_RegWrite8" gives two.
Routes Split(const std::string& text) {
  Routes out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos)
      end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

using DispatchTest = DevLibTest;

TEST_F(DispatchTest, EveryKindAndOperationTakesItsRouteOrFails) {
  for (const Row& row : kRows) {
    // Each row sets up one device of its kind and reopens the library before its ten operations.
    sim_.SetDevices(row.kind, 1, row.xu_kind);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(row.kind)) << row.name;
    for (int op = kCustomRead; op <= kDataWrite; ++op) {
      // Cleared before each operation so the recorded routes belong to that operation alone.
      sim_.ClearCalls();
      std::string expected = row.routes[op];
      EXPECT_EQ(expected.empty() ? E_FAIL : S_OK, RunOp(static_cast<Op>(op)))
          << row.name << " op " << op;
      EXPECT_EQ(Split(expected), sim_.Routes()) << row.name << " op " << op;
    }
    vnVidHidCls_Close();
  }
}

// The register form depends on the chip id. With 0x30 even address 0x1234 goes the 8-bit way; with
// 0xA0, addresses up to 0xFF go 8-bit and 0x0100 goes 16-bit; with 0xB1 it is 16-bit.
TEST_F(DispatchTest, BdaRegisterFormFollowsTheChipIdAndTheAddress) {
  struct Case {
    uint8_t chip_id;
    uint16_t address;
    Routes read;
  } cases[] = {
      {0x30, 0x1234, {"bda_RegRead8", "bda_RegRead8"}},
      {0xA0, 0x00FF, {"bda_RegRead8", "bda_RegRead8"}},
      {0xA0, 0x0100, {"bda_RegRead8", "bda_RegRead16"}},
      {0xB1, 0x1234, {"bda_RegRead8", "bda_RegRead16"}},
  };
  sim_.SetDevices(kVnKindBda, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindBda));
  for (const Case& c : cases) {
    sim_.SetRegister(kVnRegChipId, c.chip_id);
    sim_.ClearCalls();
    uint32_t value = 0;
    EXPECT_EQ(S_OK, vnVidHidCls_RegRead(0, c.address, 1, &value));
    EXPECT_EQ(c.read, sim_.Routes()) << std::hex << int(c.chip_id) << " " << c.address;
    // The first access reads 0x0A, length 1.
    std::vector<Call> calls = sim_.Calls();
    ASSERT_FALSE(calls.empty());
    // Register 0x0A, low byte first, length 1 and four zero value bytes: the register record laid
    // out in the last test.
    EXPECT_EQ((std::vector<uint8_t>{0x0A, 0x00, 0x01, 0, 0, 0, 0}), calls[0].request);
  }
}

// The device set up here is generation one, which reads and rewrites register 0x06 before each I2C
// transfer.
TEST_F(DispatchTest, GenerationOneSelectsTheI2cBusThroughRegister06) {
  // Only the low two bits change, to 2 or 1 as the mode asks: 0xF1 becomes 0xF2, and the high bits
  // stay.
  struct Case {
    uint8_t mode;  // the slave's mode byte: the transfer's flags
    uint8_t before;
    uint8_t after;
  } cases[] = {
      {0x04, 0xF1, 0xF2},  // bit 2: low bits 2
      {0x20, 0xF2, 0xF1},  // bit 5: low bits 1
      {0x24, 0xF3, 0xF2},  // both: bit 2 wins
  };
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  for (const Case& c : cases) {
    vnVidHidCls_I2C_SetSlaveMode(0x50, c.mode);
    sim_.SetRegister(kVnRegI2cSelect, c.before);
    sim_.ClearCalls();
    uint8_t out[2];
    EXPECT_EQ(S_OK, vnVidHidCls_I2C_Read(0, 0x50, 0, nullptr, 2, out));
    EXPECT_EQ((Routes{"hidreg_RegRead", "hidreg_RegWrite", "hidreq_I2C_Read"}), sim_.Routes());
    EXPECT_EQ(c.after, sim_.Register(kVnRegI2cSelect)) << int(c.mode);
  }
}

TEST_F(DispatchTest, FailedBusSelectionFailsTheTransfer) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  vnVidHidCls_I2C_SetSlaveMode(0x50, 0x04);
  // Failing the Nth transfer stops the sequence there: no further call is made, and out keeps its
  // 0x77.
  for (int failing : {1, 2}) {  // the read of 0x06, then its write
    sim_.ClearCalls();
    sim_.FailNthTransfer(failing);
    uint8_t out[2] = {0x77, 0x77};
    EXPECT_EQ(E_FAIL, vnVidHidCls_I2C_Read(0, 0x50, 0, nullptr, 2, out)) << failing;
    EXPECT_EQ(size_t(failing), sim_.Routes().size());
    EXPECT_EQ(0x77, out[0]);
  }
}

TEST_F(DispatchTest, OtherGenerationsSendTheTransferAlone) {
  sim_.SetRegister(0x0000, 0xB0);  // generation 5
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  // 0x24 would select a bus on generation one, but here no register 0x06 access happens.
  vnVidHidCls_I2C_SetSlaveMode(0x50, 0x24);
  sim_.ClearCalls();
  uint8_t out[2];
  EXPECT_EQ(S_OK, vnVidHidCls_I2C_Read(0, 0x50, 0, nullptr, 2, out));
  EXPECT_EQ((Routes{"hidreq_I2C_Read"}), sim_.Routes());
}

TEST_F(DispatchTest, RecordsReachTheTransportAsLaidOut) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  sim_.ClearCalls();
  uint32_t value = 0x11223344;
  // Length 3, yet the record carries all four value bytes.
  ASSERT_EQ(S_OK, vnVidHidCls_RegWrite(0, 0x1234, 3, &value));
  const uint8_t reg[] = {
      0x34, 0x12,              // address, little-endian
      0x03,                    // length
      0x44, 0x33, 0x22, 0x11,  // value, little-endian
  };
  ASSERT_EQ(1u, sim_.Calls().size());
  EXPECT_EQ(std::vector<uint8_t>(reg, reg + sizeof(reg)), sim_.Calls()[0].request);

  sim_.ClearCalls();
  const uint8_t sub[] = {0x01, 0x02};
  const uint8_t second[] = {0xAA};
  // Two subaddress bytes and one data byte.
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_Write(0, 0x50, 2, sub, 1, second));
  // 134 bytes: flags, slave, a 64-byte write buffer and its length, then a 64-byte read buffer and
  // its length. The two subaddress bytes go in the write buffer and the data byte in the read
  // buffer.
  std::vector<uint8_t> i2c(134, 0);
  i2c[0] = 0x01;  // flags: write phase
  i2c[2] = 0x50;  // slave, low byte
  i2c[4] = 0x01;  // write buffer (64 bytes from offset 4)
  i2c[5] = 0x02;
  i2c[68] = 2;     // write length
  i2c[69] = 0xAA;  // second part in the read buffer (64 bytes from offset 69)
  i2c[133] = 1;    // second-part length
  ASSERT_EQ(1u, sim_.Calls().size());
  EXPECT_EQ(i2c, sim_.Calls()[0].request);
}

}  // namespace dev_lib_dispatch_test
}  // namespace sim
