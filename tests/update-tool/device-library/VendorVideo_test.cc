// Vendor video and BDA transports through the DirectShow seam: the property layouts, the SYS
// size code, the BDA register form, both enumerations, and the memories behind them.
#include "update-tool/device-library/VendorVideo.h"

#include <cstring>
#include <memory>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimDShow.h"
#include "tests/support/update-tool/SimEeprom.h"
#include "tests/support/update-tool/SimFlash.h"
#include "tests/support/update-tool/SimVendor.h"
#include "update-tool/device-library/I2cEeprom.h"
#include "update-tool/device-library/SpiFlash.h"

namespace sim {
namespace vendor_video_test {

using Bytes = std::vector<uint8_t>;

// The SYS set {85548EFB-86C8-4E57-B2FA-802B1B86C2AA} and the BDA set
// {846A4C4E-76D8-42EC-A333-121F365A4DA8} as they lie in memory.
const Bytes kSysSet = {0xFB, 0x8E, 0x54, 0x85, 0xC8, 0x86, 0x57, 0x4E,
                       0xB2, 0xFA, 0x80, 0x2B, 0x1B, 0x86, 0xC2, 0xAA};
// The first eight bytes are the GUID's three leading fields stored little-endian. The last eight
// follow in order.
const Bytes kBdaSet = {0x4E, 0x4C, 0x6A, 0x84, 0xD8, 0x76, 0xEC, 0x42,
                       0xA3, 0x33, 0x12, 0x1F, 0x36, 0x5A, 0x4D, 0xA8};

// Joining parts lets the expected property buffers be written field by field.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts)
    out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Installed as the release route, so each object the library releases goes back through the seam,
// and ds_.Alive can drop to zero.
void ReleaseThroughSeam(void* device) {
  w32::DShowSeam().Current().Release(static_cast<HANDLE>(device));
}

class VendorVideoTest : public DevLibTest {
 protected:
  void SetUp() override {
    // The vendor routes are filled over the recording ones, then the release route is replaced.
    DevLibRoutes routes = SimTransmitter::RecordingRoutes();
    VnVendorFillRoutes(&routes);
    routes.ReleaseDeviceObject = ReleaseThroughSeam;
    VnInstallRoutes(routes);
    // Each property buffer the seam passes reaches vendor_, which logs it and answers. Its pass
    // and i2c hooks forward to the flash and EEPROM models.
    ds_.SetPropertyHandler(
        [this](int device, uint8_t* b, ULONG n) { return vendor_.Handle(device, b, n); });
    const uint8_t jedec[3] = {0xC2, 0x20, 0x10};
    flash_ = std::make_unique<SimFlash>(jedec, 256, 0x10000);
    eeprom_ = std::make_unique<SimEeprom>(256);
    // These lambdas read flash_ and eeprom_ on each call, so both must stay set for the whole
    // test.
    vendor_.pass = [this](VnPassThruRecord* r, bool read) { return flash_->Transfer(r, read); };
    vendor_.i2c = [this](VnI2cTransfer* t, bool read) { return eeprom_->Transfer(t, read); };
  }

  // All devices share one name and path, so enumeration cannot tell them apart by either.
  SimCaptureDevice Device(const GUID& category) {
    SimCaptureDevice d;
    d.category = category;
    d.name = u"Bridge";
    d.path = u"\\\\?\\pci#bridge";
    return d;
  }

  pmtest::FakeWin32Time clock_;
  SimDShow ds_;
  SimVendor vendor_;
  std::unique_ptr<SimFlash> flash_;
  std::unique_ptr<SimEeprom> eeprom_;
};

TEST_F(VendorVideoTest, PropertyLayoutsGolden) {
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindVendorVideo));
  vendor_.ClearLog();
  uint32_t value = 0;
  // A one-byte read at register 0x0A produces a set (0x1005) naming the register and size, then a
  // get (0x1006) returning the value.
  ASSERT_EQ(S_OK, vnVidHidCls_RegRead(0, 0x0A, 1, &value));
  auto log = vendor_.Log();
  ASSERT_EQ(2u, log.size());
  EXPECT_EQ(Cat({kSysSet,
                 {0x05, 0x10, 0x00, 0x00},    // id 0x1005
                 {0x02, 0x00, 0x00, 0x00},    // flags: set
                 {0x01, 0x0A, 0x00, 0x00},    // 0x0A * 256 + size code 1
                 {0x00, 0x00, 0x00, 0x00}}),  // zero
            log[0].buffer);
  EXPECT_EQ(Cat({kSysSet,
                 {0x06, 0x10, 0x00, 0x00},  // id 0x1006
                 {0x01, 0x00, 0x00, 0x00},  // flags: get
                 {0x00, 0x00, 0x00, 0x00},  // value
                 {0x00, 0x00, 0x00, 0x00}}),
            log[1].buffer);

  vendor_.ClearLog();
  const uint8_t sub[2] = {0x01, 0x64};
  uint8_t out[7];
  ASSERT_EQ(S_OK, vnVidHidCls_I2C_Read(0, 0xA0, 2, sub, 7, out));
  log = vendor_.Log();
  // Generation 1: register 0x06 read and written back first (four register calls).
  ASSERT_EQ(6u, log.size());
  // The four register calls are dropped so the two I2C properties sit at log[0] and log[1].
  log.erase(log.begin(), log.begin() + 4);
  EXPECT_EQ(Cat({kSysSet,
                 {0x29, 0x10, 0x00, 0x00},  // id 0x1029: I2C read request
                 {0x02, 0x00, 0x00, 0x00},  // set
                 {0xA0, 0x00, 0x00, 0x00},  // device address
                 {0x02, 0x00, 0x00, 0x00},  // first count: sub-address length
                 {0x07, 0x00, 0x00, 0x00},  // second count: data length
                 {0x01, 0x64},              // payload: the sub-address
                 Bytes(66, 0)}),
            log[0].buffer);
  EXPECT_EQ(Cat({kSysSet,
                 {0x2A, 0x10, 0x00, 0x00},  // id 0x102A: I2C read result
                 {0x01, 0x00, 0x00, 0x00},  // get
                 Bytes(12, 0),              // device and counts cleared
                 Bytes(68, 0)}),            // payload cleared
            log[1].buffer);
}

TEST_F(VendorVideoTest, SysSizeCodes) {
  const struct {
    uint8_t length;
    uint8_t code;
  } kCases[] = {{1, 1}, {2, 2}, {3, 1}, {4, 4}};
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindVendorVideo));
  for (const auto& c : kCases) {
    vendor_.ClearLog();
    uint32_t value = 0;
    ASSERT_EQ(S_OK, vnVidHidCls_RegRead(0, 0x1234, c.length, &value));
    auto log = vendor_.Log();
    ASSERT_FALSE(log.empty());
    // Bytes 24-25 hold the address's low byte times 256 plus the code. For length 4 that is 0x34 *
    // 256 + 4 = 0x3404, and the high byte 0x12 does not appear here.
    EXPECT_EQ(0x34u * 256 + c.code, log[0].buffer[24] | (log[0].buffer[25] << 8));
  }
}

TEST_F(VendorVideoTest, BdaRegisterForm) {
  const struct {
    uint8_t chip;
    uint16_t address;
    bool word;
  } kCases[] = {{0xA5, 0x0100, true}, {0xA5, 0x00FF, false}, {0x50, 0x0100, false}};
  ds_.Add(Device(w32::kBdaReceiverComponentCategory));
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindBda));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    // The chip id is read first, through register 0x0A (log[0]).
    vendor_.SetRegister(kVnRegChipId, c.chip);
    vendor_.ClearLog();
    uint32_t value = 0;
    ASSERT_EQ(S_OK, vnVidHidCls_RegRead(0, c.address, 1, &value));
    auto log = vendor_.Log();
    ASSERT_GE(log.size(), 2u);
    // Register 0x0A with the page form: get 0x1036, device 0xFF, count 1, length 1, 0x0A.
    EXPECT_EQ(Cat({kBdaSet,
                   {0x36, 0x10, 0, 0},
                   {1, 0, 0, 0},
                   {0xFF, 0, 0, 0},
                   {1, 0, 0, 0},
                   {1, 0, 0, 0},
                   {0x0A},
                   Bytes(67, 0)}),
              log[0].buffer);
    if (c.word) {
      ASSERT_EQ(3u, log.size());
      EXPECT_EQ(kVnPropRegAddress, log[1].id);
      // Address times 256 plus 1: 0x0100 gives 0x010001 in bytes 24-26.
      EXPECT_EQ(uint32_t(c.address) * 256 + 1,
                log[1].buffer[24] | (log[1].buffer[25] << 8) | (log[1].buffer[26] << 16));
      EXPECT_EQ(kVnPropRegData, log[2].id);
    } else {
      ASSERT_EQ(2u, log.size());
      EXPECT_EQ(kVnPropBdaI2c, log[1].id);
      // Byte 36 is the first payload byte, after 16 set bytes and five 4-byte fields. For 0x0100
      // on chip 0x50 it carries 0x00.
      EXPECT_EQ(uint8_t(c.address), log[1].buffer[36]);
    }
  }
}

TEST_F(VendorVideoTest, BdaFoundInTheSecondWalk) {
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindBda));
  // Only a video input device exists, yet Init with the BDA kind finds it and reports the BDA
  // type.
  EXPECT_EQ(kVnKindBda, vnVidHidCls_GetDevType());
  EXPECT_EQ(1, vnVidHidCls_GetDevCount());
  vnVidHidCls_Close();
  // Close releases every object the library still held.
  EXPECT_EQ(0, ds_.Alive());
}

TEST_F(VendorVideoTest, EnumerationSkipsDevicesThatDoNotAnswer) {
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  // The device at index 1 gives no answer to property calls.
  vendor_.SetDead(1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindVendorVideo));
  EXPECT_EQ(2, vnVidHidCls_GetDevCount());
  EXPECT_EQ(2, ds_.Alive());  // the two controls the table holds
  vnVidHidCls_Close();
  EXPECT_EQ(0, ds_.Alive());
  vendor_.SetDead(0);
  vendor_.SetDead(2);
  // In this state Init fails for both kinds and leaves no object held.
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindVendorVideo));
  EXPECT_EQ(0, ds_.Alive());
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindBda));
}

TEST_F(VendorVideoTest, FlashAndEepromBehindTheSysDriver) {
  ds_.Add(Device(w32::kVideoInputDeviceCategory));
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindVendorVideo));
  Bytes data(100);
  for (int i = 0; i < 100; ++i)
    data[i] = uint8_t(i * 3);
  // The same cross-sector write as the flash test, here carried through the vendor pass-through
  // property.
  ASSERT_EQ(1, vnVidHidCls_SPI_Flash_Write(0, 0x2000 - 50, 100, data.data()));
  Bytes memory = flash_->Memory();
  EXPECT_EQ(data, Bytes(memory.begin() + 0x2000 - 50, memory.begin() + 0x2000 + 50));

  Bytes image(256, 0);
  const uint8_t kSignature[4] = {0x2E, 0x7C, 0x67, 0x95};
  memcpy(image.data(), kSignature, 4);
  eeprom_->SetMemory(0x54, image);
  // The image sits at 0x54, and the byte at address 1 is 0, so the base is 0x54.
  eeprom_->SetMemory(0x01, {0x00});
  I2cEeprom e(0);
  ASSERT_TRUE(e.valid());
  ASSERT_EQ(1, e.SetVidPid(0x4321, 0x8765));
  Bytes m = eeprom_->Memory();
  // vid 0x4321 and pid 0x8765 are stored little-endian at base + 4 = 0x58.
  EXPECT_EQ((Bytes{0x21, 0x43, 0x65, 0x87}), Bytes(m.begin() + 0x58, m.begin() + 0x5C));
}

}  // namespace vendor_video_test
}  // namespace sim
