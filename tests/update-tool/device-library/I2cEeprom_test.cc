// The EEPROM image services against the EEPROM model: locating and sizing the image, the string
// area (slots, compaction, the space rule), the write with its protection register, and a
// missing signature.
#include "update-tool/device-library/I2cEeprom.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimEeprom.h"

namespace sim {
namespace i2c_eeprom_test {

using Bytes = std::vector<uint8_t>;

// An image written from the layout: signature, ids, slot table, string index, string area.
struct Image {
  Bytes b = Bytes(256, 0);
  Image() {
    const uint8_t kSignature[4] = {0x2E, 0x7C, 0x67, 0x95};
    memcpy(b.data(), kSignature, 4);
    b[4] = 0x34;  // vendor id 0x1234
    b[5] = 0x12;
    b[6] = 0x78;  // product id 0x5678
    b[7] = 0x56;
  }
  // Puts a descriptor for `kind` into `slot` at `offset`: length 2n + 2, type 3, UTF-16, 0 0.
  void String(int kind, int slot, int offset, const std::u16string& text) {
    int n = int(text.size());
    b[12 + 2 * (slot - 1)] = uint8_t(offset);
    b[13 + 2 * (slot - 1)] = uint8_t(2 * n + 4);
    b[18] = uint8_t(b[18] | (slot << (2 * kind)));
    b[offset] = uint8_t(2 * n + 2);
    b[offset + 1] = 3;
    for (int i = 0; i < n; ++i) {
      b[offset + 2 + 2 * i] = uint8_t(text[i]);
      b[offset + 3 + 2 * i] = uint8_t(text[i] >> 8);
    }
  }
};

Bytes Descriptor(const std::u16string& text) {
  Bytes d = {uint8_t(2 * text.size() + 2), 3};
  for (char16_t c : text) {
    d.push_back(uint8_t(c));
    d.push_back(uint8_t(c >> 8));
  }
  d.push_back(0);
  d.push_back(0);
  return d;
}

class I2cEepromTest : public DevLibTest {
 protected:
  void Make(uint32_t size, const Image& image, uint8_t page = 0) {
    eeprom_ = std::make_unique<SimEeprom>(size);
    base_ = uint16_t(page * 256 + 0x54);
    eeprom_->SetMemory(base_, Bytes(image.b.begin(), image.b.begin() + size));
    eeprom_->SetMemory(1, {page});
    sim_.SetI2cDevice([this](VnI2cTransfer* t, bool read) { return eeprom_->Transfer(t, read); });
    sim_.SetRegister(kEepromProtectReg, 0x85);
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  }

  // The image as the EEPROM holds it now.
  Bytes Stored(int size = 256) {
    Bytes m = eeprom_->Memory();
    Bytes out(size);
    for (int i = 0; i < size; ++i)
      out[i] = m[(base_ + i) % m.size()];
    return out;
  }

  pmtest::FakeWin32Time clock_;
  std::unique_ptr<SimEeprom> eeprom_;
  uint16_t base_ = 0;
};

TEST_F(I2cEepromTest, SecondByteOneGivesBase0154) {
  Image image;
  image.b[173] = 0x01;  // image offset 172 is EEPROM address 0: the header's second byte
  Make(256, image, 0x01);
  I2cEeprom e(0);
  ASSERT_TRUE(e.valid());
  EXPECT_EQ(0x0154, e.base());
  EXPECT_EQ(256, e.image_size());
  auto reads = eeprom_->ReadAddresses();
  ASSERT_EQ(3u + 64u, reads.size());
  EXPECT_EQ(0x0000, reads[0]);  // locate
  EXPECT_EQ(0x0154, reads[1]);  // signature
  EXPECT_EQ(0x01D4, reads[2]);  // base + 128: a 128-byte part would answer with the signature
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(uint16_t(0x0154 + 4 * i), reads[3 + i]);
  EXPECT_EQ(64, clock_.Sleeps());
  EXPECT_EQ(128u, clock_.Slept());
  EXPECT_EQ(0, memcmp(image.b.data(), I2cEeprom::Image(), 256));
}

TEST_F(I2cEepromTest, A128ByteEepromTakes32ReadsAnd32Writes) {
  Image image;
  Make(128, image);
  {
    I2cEeprom e(0);
    ASSERT_TRUE(e.valid());
    EXPECT_EQ(128, e.image_size());
    EXPECT_EQ(106, e.free_offset());
    EXPECT_EQ(22, e.free_space());
    EXPECT_EQ(3 + 32, eeprom_->Reads());
    ASSERT_EQ(1, e.SetVidPid(0xAAAA, 0xBBBB));
  }
  EXPECT_EQ(32, eeprom_->Writes());
  Bytes stored = Stored(128);
  EXPECT_EQ((Bytes{0xAA, 0xAA, 0xBB, 0xBB}), Bytes(stored.begin() + 4, stored.begin() + 8));
  uint16_t vid = 0, pid = 0;
  ASSERT_EQ(1, vnVidHidCls_Eeprom_GetVidPid(0, &vid, &pid));
  EXPECT_EQ(0xAAAA, vid);
  EXPECT_EQ(0xBBBB, pid);
}

TEST_F(I2cEepromTest, StringsBeyondTheSpaceRuleAreRefusedUnwritten) {
  Image image;
  Make(256, image);
  ASSERT_EQ(1, vnVidHidCls_Eeprom_SetString(0, 0, std::u16string(30, u'a').c_str()));  // 64
  ASSERT_EQ(1, vnVidHidCls_Eeprom_SetString(0, 1, std::u16string(20, u'b').c_str()));  // 44
  int writes = eeprom_->Writes();
  Bytes before = eeprom_->Memory();
  // 64 + 44 + 54 = 162 > 150.
  EXPECT_EQ(0, vnVidHidCls_Eeprom_SetString(0, 2, std::u16string(25, u'c').c_str()));
  EXPECT_EQ(writes, eeprom_->Writes());
  EXPECT_EQ(before, eeprom_->Memory());
  // The byte at 33 counts too: with it at 10, 64 + 44 + 36 (16 characters) = 144 + 10 > 150.
  Image counted;
  counted.b[33] = 10;
  counted.String(0, 1, 106, std::u16string(30, u'a'));
  counted.String(1, 2, 170, std::u16string(20, u'b'));
  eeprom_->SetMemory(base_, counted.b);
  EXPECT_EQ(0, vnVidHidCls_Eeprom_SetString(0, 2, std::u16string(16, u'c').c_str()));
  EXPECT_EQ(1, vnVidHidCls_Eeprom_SetString(0, 2, std::u16string(13, u'c').c_str()));  // 30
}

TEST_F(I2cEepromTest, NewStringTakesTheFreeSlotAtTheFreeOffset) {
  Image image;
  image.String(0, 1, 106, u"AB");   // slot length 8
  image.String(2, 2, 114, u"XYZ");  // slot length 10
  Make(256, image);
  ASSERT_EQ(1, vnVidHidCls_Eeprom_SetString(0, 1, u"Q"));
  Bytes s = Stored();
  EXPECT_EQ(124, s[16]);  // slot 3 offset: 106 + 8 + 10
  EXPECT_EQ(6, s[17]);    // slot 3 length: 2 x 1 + 4
  EXPECT_EQ(1 | (3 << 2) | (2 << 4), s[18]);
  EXPECT_EQ(Descriptor(u"Q"), Bytes(s.begin() + 124, s.begin() + 130));
  char16_t text[260] = {};
  ASSERT_EQ(1, vnVidHidCls_Eeprom_GetString(0, 1, text, 260));
  EXPECT_EQ(u"Q", std::u16string(text));
  ASSERT_EQ(1, vnVidHidCls_Eeprom_GetString(0, 2, text, 260));
  EXPECT_EQ(u"XYZ", std::u16string(text));
}

TEST_F(I2cEepromTest, RemovingAStringMovesTheNextBack) {
  Image image;
  image.String(0, 1, 106, u"AB");
  image.String(2, 2, 114, u"XYZ");
  Make(256, image);
  ASSERT_EQ(1, vnVidHidCls_Eeprom_SetString(0, 0, u""));
  Bytes s = Stored();
  EXPECT_EQ((Bytes{0, 0, 106, 10, 0, 0, 2 << 4}), Bytes(s.begin() + 12, s.begin() + 19));
  EXPECT_EQ(Descriptor(u"XYZ"), Bytes(s.begin() + 106, s.begin() + 116));
  char16_t text[4] = {u'u', u'v', u'w', 0};
  ASSERT_EQ(1, vnVidHidCls_Eeprom_GetString(0, 0, text, 4));  // no slot: nothing copied
  EXPECT_EQ(u"uvw", std::u16string(text));
  ASSERT_EQ(1, vnVidHidCls_Eeprom_GetString(0, 2, text, 3));  // cut to the room
  EXPECT_EQ(u"XY", std::u16string(text));
}

TEST_F(I2cEepromTest, MissingSignatureFailsEveryService) {
  Image image;
  image.b[0] = 0x2F;
  Make(256, image);
  {
    I2cEeprom e(0);
    EXPECT_FALSE(e.valid());
  }
  uint16_t vid = 7, pid = 7;
  char16_t text[8] = {u'k', 0};
  EXPECT_EQ(0, vnVidHidCls_Eeprom_GetVidPid(0, &vid, &pid));
  EXPECT_EQ(0, vnVidHidCls_Eeprom_GetString(0, 0, text, 8));
  EXPECT_EQ(0, vnVidHidCls_Eeprom_SetVidPid(0, 1, 2));
  EXPECT_EQ(0, vnVidHidCls_Eeprom_SetString(0, 0, u"x"));
  EXPECT_EQ(7, vid);
  EXPECT_EQ(u'k', text[0]);
  EXPECT_EQ(0, eeprom_->Writes());
  EXPECT_EQ(0x85u, sim_.Register(kEepromProtectReg));
}

// Register 0x80: bit 7 cleared for the write, the value as read put back after it, whether the
// write succeeded or not.
TEST_F(I2cEepromTest, ProtectionRegisterEndsAsItBegan) {
  struct Case {
    const char* name;
    uint8_t start;
    int fail_write;  // 0: none; else the n-th EEPROM write transfer fails
  } const kCases[] = {{"bit set", 0x85, 0}, {"bit clear", 0x05, 0}, {"write fails", 0x85, 3}};
  Image image;
  Make(256, image);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    sim_.SetRegister(kEepromProtectReg, c.start);
    I2cEeprom e(0);
    ASSERT_TRUE(e.valid());
    sim_.ClearCalls();
    if (c.fail_write) {
      // Transports from here: register 0x80 read and write, then per image transfer the
      // register 0x06 read and write and the I2C write.
      sim_.FailNthTransfer(2 + 3 * (c.fail_write - 1) + 3);
    }
    EXPECT_EQ(c.fail_write ? 0 : 1, e.SetVidPid(1, 2));
    EXPECT_EQ(c.start, sim_.Register(kEepromProtectReg));
    std::vector<uint32_t> written;
    for (const Call& call : sim_.Calls()) {
      VnRegRequest r;
      if (call.route != "hidreg_RegWrite" || call.request.size() != sizeof(r))
        continue;
      memcpy(&r, call.request.data(), sizeof(r));
      uint32_t value = r.value;
      if (r.address == kEepromProtectReg)
        written.push_back(value);
    }
    EXPECT_EQ((std::vector<uint32_t>{uint32_t(c.start & 0x7F), c.start}), written);
  }
}

}  // namespace i2c_eeprom_test
}  // namespace sim
