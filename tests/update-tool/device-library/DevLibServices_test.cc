// The library's services: I2C slave modes, the compatibility register, the firmware version by
// every road, the configuration header, and the VN2750 device strings.
#include "update-tool/device-library/DevLibServices.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimEeprom.h"
#include "tests/support/update-tool/SimFlash.h"
#include "update-tool/device-library/BootConfig.h"

namespace sim {
namespace dev_lib_services_test {

using Bytes = std::vector<uint8_t>;

// OpenHid backs I2C with a 256-byte EEPROM model and pass-through with a flash model, and register
// 0 chooses the generation. OpenVn2750 backs custom commands with a plain 256-byte memory.
class ServicesTest : public DevLibTest {
 protected:
  // The default register 0 value is the one these tests treat as generation 1.
  void OpenHid(uint8_t reg0 = 0x00) {
    eeprom_ = std::make_unique<SimEeprom>(256);
    const uint8_t jedec[3] = {0xC2, 0x20, 0x10};
    flash_ = std::make_unique<SimFlash>(jedec, 256, 0x10000);
    // The lambdas capture this, so later SetMemory calls on eeprom_ or flash_ change what the
    // device answers.
    sim_.SetI2cDevice([this](VnI2cTransfer* t, bool read) { return eeprom_->Transfer(t, read); });
    sim_.SetPassThruDevice(
        [this](VnPassThruRecord* r, bool read) { return flash_->Transfer(r, read); });
    sim_.SetRegister(0x0000, reg0);
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  }

  // A VN2750 behind a UVC extension unit: its configuration memory answers the 0xEE commands.
  void OpenVn2750() {
    memory_.assign(256, 0);
    // Only command 0xEE with byte 3 equal to 1 is served, and byte 2 is the address. A read
    // returns the cell in byte 1, a write stores byte 4, and any other command returns 0.
    sim_.SetCustomDevice([this](VnCustomBuffer* b, bool read) {
      if (b->bytes[0] != 0xEE || b->bytes[3] != 1)
        return 0;
      uint8_t& cell = memory_[b->bytes[2]];
      if (read)
        b->bytes[1] = cell;
      else
        cell = b->bytes[4];
      return 1;
    });
    sim_.SetDevices(kVnKindUvc, 1, kVnXuVn2750);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindUvc));
    // The services take the VN2750 road only if the open classified the device so.
    ASSERT_EQ(kVnGenVn2750, VnLib().table[0].chip_gen);
  }

  pmtest::FakeWin32Time clock_;
  std::unique_ptr<SimEeprom> eeprom_;
  std::unique_ptr<SimFlash> flash_;
  std::vector<uint8_t> memory_;
};

// Returns the request of the last I2C read or write in the log, or an all-zero transfer if there
// was none.
VnI2cTransfer LastI2c(const std::vector<Call>& calls) {
  VnI2cTransfer t = {};
  for (const Call& c : calls) {
    if (c.route == "hidreq_I2C_Read" || c.route == "hidreq_I2C_Write")
      memcpy(&t, c.request.data(), sizeof(t));
  }
  return t;
}

// Slave 0x50 is given mode 0x10. A read with no subaddress carries flags 0x10, and a read with one
// subaddress byte carries 0x11.
TEST_F(ServicesTest, SlaveModeRowGivesTheFlags) {
  OpenHid();
  vnVidHidCls_I2C_SetSlaveMode(0x50, 0x10);
  uint8_t out[4];
  const uint8_t sub = 0x07;
  sim_.ClearCalls();
  // A null I2C device makes every slave answer, so the reads succeed apart from the EEPROM model.
  sim_.SetI2cDevice(nullptr);
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_Read(0, 0x50, 0, nullptr, 4, out));
  EXPECT_EQ(0x10, LastI2c(sim_.Calls()).flags);
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_Read(0, 0x50, 1, &sub, 4, out));
  EXPECT_EQ(0x11, LastI2c(sim_.Calls()).flags);
}

// Slave 0xA0 reports mode 1 without any device call.
TEST_F(ServicesTest, SlaveModeOfA0IsOneWithoutDeviceAccess) {
  OpenHid();
  sim_.ClearCalls();
  uint8_t mode = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_GetSlaveMode(0xA0, &mode));
  EXPECT_EQ(1, mode);
  EXPECT_TRUE(sim_.Calls().empty());
}

// The first query loads the table from EEPROM offset 0x6C: four addresses, then four modes in
// matching columns. So 0x52 maps to 0x01 and 0x50 maps to 0x10.
TEST_F(ServicesTest, ProbeLoadsTheTableThenProbes) {
  OpenHid();
  // EEPROM: header page 0, the table at 0x6C: addresses 0x50 0x52 0 0, modes 0x10 0x01 0 0.
  eeprom_->SetMemory(0x6C, {0x50, 0x52, 0, 0, 0x10, 0x01, 0, 0});
  uint8_t mode = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_GetSlaveMode(0x52, &mode));
  EXPECT_EQ(1, mode);
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_GetSlaveMode(0x50, &mode));
  EXPECT_EQ(0x10, mode);
  // 0x60 is not in the table: probed with a 1-byte read, flags 1; the model answers only 0xA0.
  EXPECT_EQ(E_FAIL, vnVidHidCls_I2C_GetSlaveMode(0x60, &mode));
  sim_.SetI2cDevice(nullptr);  // now every slave answers
  sim_.ClearCalls();
  // The successful probe is recorded in row 0 of the table with mode 1.
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_ProbeSlave(0x60));
  VnI2cTransfer probe = LastI2c(sim_.Calls());
  EXPECT_EQ(1, probe.flags);
  EXPECT_EQ(0x60, probe.slave);
  EXPECT_EQ(1, probe.read_length);
  EXPECT_EQ(0x60, VnLib().slave_modes.address[0]);
  EXPECT_EQ(1, VnLib().slave_modes.mode[0]);
}

// The chip id and register 0x0C choose the value. For example, chip 0x32 gives 0x16 with 0x0C at 1
// and 0x17 with it at 0. Chip 0x41 at address 0x101C with 0x0C at 0 gives 0x41, and address 0x2000
// gives 0.
TEST_F(ServicesTest, CompatibilityRegister) {
  struct Case {
    uint8_t chip;
    uint8_t r0c;
    uint16_t address;
    uint32_t want;
  } const kCases[] = {
      {0x32, 0x01, 0x1000, 0x16}, {0x32, 0x00, 0x1000, 0x17}, {0x30, 0x01, 0x1000, 0x62},
      {0x41, 0x01, 0x1000, 0x6A}, {0x41, 0x00, 0x101C, 0x41}, {0x41, 0x00, 0x2000, 0},
  };
  OpenHid();
  for (const Case& c : kCases) {
    // Tracing by the expected value identifies a failing case.
    SCOPED_TRACE(c.want);
    sim_.SetRegister(kVnRegChipId, c.chip);
    sim_.SetRegister(0x0C, c.r0c);
    uint32_t v = 99;
    ASSERT_EQ(S_OK, vnVidHidCls_GetCompatReg(c.address, &v));
    EXPECT_EQ(c.want, v);
  }
  uint32_t v = 99;
  // When the chip-id read fails, the call returns E_FAIL and v keeps its preset 99.
  sim_.FailNthTransfer(1);  // the chip id
  EXPECT_EQ(E_FAIL, vnVidHidCls_GetCompatReg(0x101C, &v));
  EXPECT_EQ(99u, v);
}

// Worked example: P = 2, so O is read at 0x232, which wraps to 0x32 and gives 0x10. The version is
// then at 0x200 + 0x10 + 2 = 0x212, which wraps to 0x12.
TEST_F(ServicesTest, FirmwareVersionByEveryGeneration1Road) {
  OpenHid();
  // Chip id 0xA0 or more: P at 0x0001, O at P * 256 + 0x32, version at P * 256 + O + 2.
  eeprom_->SetMemory(0x01, {0x02});
  eeprom_->SetMemory(0x32, {0x10});  // 0x232 in a 256-byte part
  eeprom_->SetMemory(0x12, {0x03, 0x04});
  sim_.SetRegister(kVnRegChipId, 0xA5);
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0x03, major);
  EXPECT_EQ(0x04, minor);

  // Below 0xA0, configuration in SPI flash: header byte 1 * 256 + 0x154.
  sim_.SetRegister(kVnRegChipId, 0x32);
  // I2C status 0x80 selects the flash road, and 0x00 later selects the EEPROM. Header byte 1 = 3
  // gives 3 * 256 + 0x154 = 0x454.
  sim_.SetRegister(kVnRegI2cStatus, 0x80);
  flash_->SetMemory(0, {0x00, 0x03, 0x00, 0x00});
  flash_->SetMemory(0x454, {0x05, 0x06});
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0x05, major);
  EXPECT_EQ(0x06, minor);

  // Below 0xA0, configuration in the EEPROM: (header byte 1 + 1) * 256 + 0x54.
  sim_.SetRegister(kVnRegI2cStatus, 0x00);
  // Header byte 1 = 0 gives (0 + 1) * 256 + 0x54 = 0x154, which wraps to 0x54.
  eeprom_->SetMemory(0x00, {0x00, 0x00, 0x00, 0x00});
  eeprom_->SetMemory(0x54, {0x07, 0x08});  // 0x154 in a 256-byte part
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0x07, major);
  EXPECT_EQ(0x08, minor);
  uint32_t header = 0;
  // The header read succeeds on the same EEPROM setup.
  ASSERT_EQ(S_OK, vnVidHidCls_GetCfgHeader(&header));

  // A failed register read decides nothing.
  sim_.FailNthTransfer(1);
  EXPECT_EQ(E_FAIL, vnVidHidCls_GetFwVersion(&major, &minor));
  sim_.FailNthTransfer(1);
  EXPECT_EQ(E_FAIL, vnVidHidCls_GetCfgHeader(&header));
}

// Register 0 = 0xB0 makes the device generation 5, where the version location comes from header
// bytes in flash.
TEST_F(ServicesTest, FirmwareVersionGeneration5) {
  OpenHid(0xB0);
  ASSERT_EQ(kVnGen5, VnLib().table[0].chip_gen);
  // No readable configuration (the header puts it at 0x10000): preset 0xFF, still S_OK.
  flash_->SetMemory(0, Bytes{0, 0, 0x00, 0xE0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0xFF, major);
  EXPECT_EQ(0xFF, minor);
  // With 0xD0 the version sits at 0xF008. The byte 0x34 there is the minor and the next byte,
  // 0x12, is the major.
  flash_->SetMemory(0, Bytes{0, 0, 0x00, 0xD0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  flash_->SetMemory(0xF008, {0x34, 0x12});
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0x12, major);
  EXPECT_EQ(0x34, minor);
}

// The version is at cells 9 and 10. Cells 21 to 23 hold string offsets for types 0 to 2, and an
// offset of 0 means none. Each string is a length byte followed by its characters. A stored length
// of 40 comes back as 31 characters.
TEST_F(ServicesTest, Vn2750VersionAndStrings) {
  OpenVn2750();
  memory_[9] = 0x01;
  memory_[10] = 0x22;
  memory_[21] = 0x80;  // type 1
  memory_[22] = 0x00;  // type 0: none
  memory_[23] = 0x90;  // type 2
  memory_[0x80] = 40;  // stored length above 31
  for (int i = 0; i < 40; ++i)
    memory_[0x81 + i] = uint8_t('a' + i % 26);
  memory_[0x90] = 3;
  memcpy(&memory_[0x91], "xyz", 3);
  uint8_t major = 0, minor = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_GetFwVersion(&major, &minor));
  EXPECT_EQ(0x01, major);
  EXPECT_EQ(0x22, minor);

  char16_t text[260];
  for (auto& c : text)
    c = u'#';
  ASSERT_EQ(S_OK, vnVidHidCls_GetDevString(0, 0, text));
  // Type 0 has no string: the call still returns S_OK and writes nothing.
  EXPECT_EQ(u'#', text[0]);  // offset 0: untouched
  ASSERT_EQ(S_OK, vnVidHidCls_GetDevString(0, 1, text));
  EXPECT_EQ(31u, std::u16string(text).size());
  ASSERT_EQ(S_OK, vnVidHidCls_GetDevString(0, 2, text));
  EXPECT_EQ(u"xyz", std::u16string(text));

  sim_.ClearCalls();
  // A 32-character string is rejected before any device call, while "Hi" is stored as length 2 and
  // then its bytes.
  EXPECT_EQ(E_FAIL, vnVidHidCls_SetDevString(0, 2, std::u16string(32, u'q').c_str()));
  EXPECT_TRUE(sim_.Calls().empty());
  ASSERT_EQ(S_OK, vnVidHidCls_SetDevString(0, 2, u"Hi"));
  EXPECT_EQ((Bytes{2, 'H', 'i'}), Bytes(memory_.begin() + 0x90, memory_.begin() + 0x93));
  ASSERT_EQ(S_OK, vnVidHidCls_GetDevString(0, 2, text));
  EXPECT_EQ(u"Hi", std::u16string(text));
}

// A four-byte signature heads a 256-byte image at 0x54, and header byte 1 = 0 points the
// generation-1 road there.
TEST_F(ServicesTest, Generation1StringsAndIdsGoThroughTheEepromImage) {
  OpenHid();
  Bytes image(256, 0);
  const uint8_t kSignature[4] = {0x2E, 0x7C, 0x67, 0x95};
  memcpy(image.data(), kSignature, 4);
  eeprom_->SetMemory(0x54, image);
  eeprom_->SetMemory(0x01, {0x00});
  ASSERT_EQ(S_OK, vnVidHidCls_SetDevString(0, 0, u"Name"));
  char16_t text[260] = {};
  ASSERT_EQ(S_OK, vnVidHidCls_GetDevString(0, 0, text));
  EXPECT_EQ(u"Name", std::u16string(text));
  Bytes m = eeprom_->Memory();
  // Setting the type-0 string sets bit 2 in image byte 18.
  EXPECT_EQ(1 << 2, m[(0x54 + 18) % 256]);  // type 0 is the image's kind 1
  const uint16_t vid = 0x1111, pid = 0x2222;
  // SetVidPid reports success as 1, while GetVidPid returns S_OK.
  ASSERT_EQ(1, vnVidHidCls_SetVidPid(0, &vid, &pid));
  uint16_t v = 0, p = 0;
  ASSERT_EQ(S_OK, vnVidHidCls_GetVidPid(0, &v, &p));
  EXPECT_EQ(vid, v);
  EXPECT_EQ(pid, p);
}

TEST_F(ServicesTest, DateAndTime) {
  OpenHid();
  // The bytes are year, month, day, hour, minute, second and a letter. The seconds come back
  // unpadded, so 5 gives "16:30:5 P".
  eeprom_->SetMemory(0x64, {24, 12, 15, 16, 30, 5, 'P'});  // 0x0164 in a 256-byte part
  std::string date, time;
  ASSERT_EQ(S_OK, VnReadDateTime(&date, &time));
  EXPECT_EQ("12/15/24", date);
  EXPECT_EQ("16:30:5 P", time);
}

}  // namespace dev_lib_services_test
}  // namespace sim
