// Boot configuration in SPI flash, against the flash model: where the block lies, the verified
// write-back, the USB strings, the information record, raw writes and the image template.
#include "update-tool/device-library/BootConfig.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimFlash.h"
#include "update-tool/device-library/SpiFlash.h"

namespace sim {
namespace boot_config_test {

using Bytes = std::vector<uint8_t>;

// Every trace line the library emits while the hook is set, already formatted; tests clear it
// before the call they check.
std::vector<std::string> g_traces;
// Trace hook: formats each message into a 512-character buffer, so a longer line is stored cut
// short.
void Capture(const char* format, va_list args) {
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  g_traces.push_back(text);
}

// A whole-line exact match, so an expected text must carry any trailing newline the library
// prints.
bool Traced(const std::string& text) {
  for (const std::string& t : g_traces) {
    if (t == text)
      return true;
  }
  return false;
}

// A 16-byte boot header: 24-bit values low byte first.
Bytes Header(uint32_t boot_addr, uint32_t user_code_addr, uint32_t user_code_size) {
  Bytes h(16, 0);
  // Stores v in three bytes at offset at, low byte first: 0x4000 gives 00 40 00.
  auto put24 = [&](int at, uint32_t v) {
    h[at] = uint8_t(v);
    h[at + 1] = uint8_t(v >> 8);
    h[at + 2] = uint8_t(v >> 16);
  };
  // Only these four fields are set; BootSize is fixed at 0x1000 and every other header byte stays
  // zero.
  put24(2, boot_addr);
  put24(5, 0x1000);  // BootSize
  put24(10, user_code_addr);
  put24(13, user_code_size);
  return h;
}

class BootConfigTest : public DevLibTest {
 protected:
  // A 64 KiB flash model serves every pass-through transfer. The library is opened before the
  // trace hook goes in, so the traces of opening are not captured.
  void SetUp() override {
    const uint8_t jedec[3] = {0xC2, 0x20, 0x10};  // MX25L512E: page 256, 64 KiB
    flash_ = std::make_unique<SimFlash>(jedec, 256, 0x10000);
    sim_.SetPassThruDevice(
        [this](VnPassThruRecord* r, bool read) { return flash_->Transfer(r, read); });
    sim_.SetRegister(0x0000, 0xB0);  // generation 5
    sim_.SetDevices(kVnKindHid, 1);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
    ASSERT_EQ(kVnGen5, VnLib().table[0].chip_gen);
    g_traces.clear();
    VnSetTraceHook(Capture);
  }

  // Copies n bytes from a snapshot of the flash, so later writes do not change what was returned.
  Bytes At(uint32_t address, size_t n) {
    Bytes m = flash_->Memory();
    return Bytes(m.begin() + address, m.begin() + address + n);
  }

  pmtest::FakeWin32Time clock_;
  std::unique_ptr<SimFlash> flash_;
};

// In these cases the block sits at user code address plus size when user code has a size (chip
// type 2), else at boot address plus 0x2000 (type 1): 0xD000 gives 0xF000, and 0xE000 gives
// 0x10000, past the 64 KiB flash. The block is 320 bytes, so from 0xCEC0 it ends at 0xD000, while
// from 0xCF00 it would cross it.
TEST_F(BootConfigTest, BlockAddressFromTheHeader) {
  struct Case {
    const char* name;
    uint32_t boot_addr, user_code_addr, user_code_size;
    bool ok;
    uint32_t config_addr;
    uint8_t chip_type;
    const char* trace;
  } const kCases[] = {
      {"boot code at 0xD000", 0xD000, 0x4000, 0, true, 0xF000, 1, nullptr},
      {"user code at 0x4000", 0xD000, 0x4000, 0x2000, true, 0x6000, 2, nullptr},
      {"boot code at 0xE000", 0xE000, 0, 0, false, 0, 0, "Code size error Size:0x10000"},
      {"block crosses its sector", 0xAF00, 0, 0, false, 0, 0, nullptr},
      {"block ends at its sector end", 0xAEC0, 0, 0, true, 0xCEC0, 1, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Erased again each case, so a block left by an earlier case cannot satisfy a failing one.
    flash_->Fill(0xFF);
    flash_->SetMemory(0, Header(c.boot_addr, c.user_code_addr, c.user_code_size));
    // Read back as signature 0x95677c2e, vendor 0x1234, product 0x5678 and firmware 0x0102, each
    // low byte first, as the trace checked at the end of the loop expects.
    Bytes block = {0x2E, 0x7C, 0x67, 0x95, 0x34, 0x12, 0x78, 0x56, 0x02, 0x01};
    // Failing cases get no block, so they must fail on the header alone.
    if (c.ok)
      flash_->SetMemory(c.config_addr, block);
    g_traces.clear();
    VnBootConfig config;
    ASSERT_EQ(c.ok ? 1 : 0, vnVidHidCls_BootCfg_Read(0, &config));
    if (c.trace) {
      EXPECT_TRUE(Traced(c.trace));
    }
    if (!c.ok)
      continue;
    EXPECT_EQ(c.config_addr, config.config_addr);
    EXPECT_EQ(c.chip_type, config.chip_type);
    EXPECT_EQ(block, Bytes(config.block, config.block + block.size()));
    EXPECT_TRUE(Traced("Signature:0x95677c2e VID:0x1234 PID:0x5678 FwVersion:0x0102"));
  }
}

TEST_F(BootConfigTest, WriteBackVerifiesTheSector) {
  flash_->SetMemory(0, Header(0xD000, 0, 0));
  VnBootConfig config;
  ASSERT_EQ(1, vnVidHidCls_BootCfg_Read(0, &config));
  // Byte 6 of the block lands at 0xF000 + 6 after the write-back.
  config.block[6] = 0xAB;
  ASSERT_EQ(1, vnVidHidCls_BootCfg_WriteBack(0, config));
  EXPECT_EQ(0xAB, At(0xF006, 1)[0]);

  // A bit that does not program: the read-back differs.
  flash_->SetStuckBits(0xF007, 0x01);
  // Bit 0 at 0xF007 stays set, so writing 0x00 reads back as 0x01 and the write-back returns 0.
  config.block[7] = 0x00;
  g_traces.clear();
  EXPECT_EQ(0, vnVidHidCls_BootCfg_WriteBack(0, config));
  EXPECT_TRUE(Traced("Write sector data != Read back verifier \n"));
}

TEST_F(BootConfigTest, SetUsbStringTakesThirtyCharacters) {
  flash_->SetMemory(0, Header(0xD000, 0, 0));
  // Slot 0 starts as a 4-byte string descriptor of type 3 at block offset 72, 62 bytes long.
  Bytes slot0(62, 0);
  slot0[0] = 4;
  slot0[1] = 3;
  flash_->SetMemory(0xF000 + 72, slot0);
  std::u16string text31(31, u'x');
  flash_->ClearLog();
  // 31 characters do not fit the 62-byte slot; the call fails before any page program.
  EXPECT_EQ(0, Pvc2_SetUSBString(0, text31.c_str()));
  EXPECT_EQ(0, flash_->Commands(kSpiPageProgram));

  std::u16string text30;
  for (int i = 0; i < 30; ++i)
    text30 += char16_t(u'A' + i % 26);
  ASSERT_EQ(1, Pvc2_SetUSBString(0, text30.c_str()));
  Bytes slot = At(0xF000 + 72, 62);
  EXPECT_EQ(62, slot[0]);  // 2 x 30 + 2
  EXPECT_EQ(3, slot[1]);   // descriptor type kept
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(uint8_t(text30[i]), slot[2 + 2 * i]);
    EXPECT_EQ(0, slot[3 + 2 * i]);
  }
  // Room for 30 characters and the terminator.
  char16_t back[31];
  ASSERT_EQ(1, vnVidHidCls_BootCfg_GetString(0, 0, back));
  EXPECT_EQ(text30, std::u16string(back));

  g_traces.clear();
  EXPECT_EQ(0, Pvc2_SetUSBString(3, u"x"));
  EXPECT_TRUE(Traced("Pvc2_SetUSBString unknown string type\n"));
}

TEST_F(BootConfigTest, InformationRecordWritesTheBlock) {
  flash_->SetMemory(0, Header(0xD000, 0, 0));
  Bytes second(34);
  for (int i = 0; i < 34; ++i)
    second[i] = uint8_t(0x80 + i);
  flash_->SetMemory(0xF000 + 286, second);

  // Reading the record also gives the chip name of the generation 5 chip set up here.
  VnBootInfo info;
  ASSERT_EQ(1, vnVidHidCls_BootCfg_ReadInfo(0, &info));
  EXPECT_STREQ("VN3780", info.chip_name);
  info.vendor_id = 0x1234;
  info.product_id = 0x5678;
  info.fw_version = 0x0A0B;
  strcpy(info.strings[0], "Zero");
  strcpy(info.strings[1], "One");
  strcpy(info.strings[2], "");
  strcpy(info.strings[3], "Three");
  for (int i = 0; i < kBootCfgSettingsBytes; ++i)
    info.settings[i] = uint8_t(i + 1);
  for (int i = 0; i < kBootCfgInfoSecondBytes; ++i)
    info.second[i] = uint8_t(0x40 + i);
  // The layout checked below: string 1 at offset 10, string 0 at 72, string 2 at 134, settings
  // from 196 to 223, string 3 at 224. Bytes 286 to 289 keep what flash held, while info.second
  // fills 290 to 319.
  ASSERT_EQ(1, vnVidHidCls_BootCfg_WriteInfo(0, &info));

  Bytes block = At(0xF000, 320);
  const Bytes kHead = {
      0x2E, 0x7C, 0x67, 0x95,                  // signature 0x95677C2E
      0x34, 0x12,                              // vendor id
      0x78, 0x56,                              // product id
      0x0B, 0x0A,                              // firmware version
      8,    3,    'O',  0,    'n', 0, 'e', 0,  // string 1 at 10: length 2 x 3 + 2, type 3
  };
  EXPECT_EQ(kHead, Bytes(block.begin(), block.begin() + kHead.size()));
  EXPECT_EQ((Bytes{10, 3, 'Z', 0, 'e', 0, 'r', 0, 'o', 0}),
            Bytes(block.begin() + 72, block.begin() + 82));
  EXPECT_EQ((Bytes{2, 3}), Bytes(block.begin() + 134, block.begin() + 136));  // empty string 2
  // String 3, Three: length 2 x 5 + 2 = 12, type 3.
  EXPECT_EQ(12, block[224]);
  EXPECT_EQ(3, block[225]);
  EXPECT_EQ(1, block[196]);
  EXPECT_EQ(28, block[223]);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 4),
            Bytes(block.begin() + 286, block.begin() + 290));
  EXPECT_EQ(0x40, block[290]);
  EXPECT_EQ(0x40 + 29, block[319]);

  VnBootInfo back;
  ASSERT_EQ(1, vnVidHidCls_BootCfg_ReadInfo(0, &back));
  EXPECT_STREQ("One", back.strings[1]);
  EXPECT_STREQ("Three", back.strings[3]);
  EXPECT_EQ(0x0A0B, back.fw_version);
  uint16_t pid = 0, version = 0, vid = 0;
  ASSERT_EQ(1, vnVidHidCls_BootCfg_GetPidFwVer(0, &pid, &version));
  ASSERT_EQ(1, vnVidHidCls_BootCfg_GetVid(0, &vid));
  EXPECT_EQ(0x5678, pid);
  EXPECT_EQ(0x1234, vid);

  // A 31-character string refuses the whole record.
  memset(info.strings[2], 'y', 31);
  info.strings[2][31] = 0;
  flash_->ClearLog();
  EXPECT_EQ(0, vnVidHidCls_BootCfg_WriteInfo(0, &info));
  EXPECT_EQ(0, flash_->Commands(kSpiPageProgram));
}

TEST_F(BootConfigTest, RawWriteAcrossSectorsAndItsFailure) {
  // Raw addresses count from the code start at 0x4000: offset 0x1000 - 100 is 0x4F9C, and 200
  // bytes run 100 past 0x5000 into the next sector.
  flash_->SetMemory(0, Header(0x4000, 0, 0));  // code at 0x4000
  Bytes before = flash_->Memory();
  Bytes data(200, 0x11);
  ASSERT_EQ(1, vnVidHidCls_BootCfg_RawWrite(0, 0x1000 - 100, 200, data.data()));
  Bytes expected = before;
  memset(expected.data() + 0x4000 + 0x1000 - 100, 0x11, 200);
  EXPECT_EQ(expected, flash_->Memory());
  Bytes out(200);
  ASSERT_EQ(1, vnVidHidCls_BootCfg_RawRead(0, 0x1000 - 100, 200, out.data()));
  EXPECT_EQ(data, out);

  // The last transfer of the second sector's write fails: the first sector is written, the
  // result is 0.
  flash_->ClearLog();
  Bytes data2(200, 0x22);
  ASSERT_EQ(1, vnVidHidCls_BootCfg_RawWrite(0, 0x1000 - 100, 200, data2.data()));
  // The count of transfers one such write takes; failing the last of them hits the second sector's
  // part.
  int transfers = int(flash_->Pieces().size());
  Bytes data3(200, 0x33);
  flash_->FailNthTransfer(transfers);
  EXPECT_EQ(0, vnVidHidCls_BootCfg_RawWrite(0, 0x1000 - 100, 200, data3.data()));
  // The first sector's 100 bytes hold the new data even though the call returned 0.
  EXPECT_EQ(Bytes(100, 0x33), At(0x4000 + 0x1000 - 100, 100));
}

TEST_F(BootConfigTest, ImageTemplateGolden) {
  // Filled with 0x99 so any byte the call leaves unwritten shows; the golden image is zero except
  // at the two magics.
  Bytes t(kBootTemplateBytes, 0x99);
  ASSERT_EQ(4064, vnVidHidCls_GetImageTemplate(0, t.data()));
  EXPECT_EQ(4080, vnVidHidCls_GetImageTemplateSize(0));
  EXPECT_EQ(3744, vnVidHidCls_GetImageDescriptorArea());
  Bytes expected(kBootTemplateBytes, 0);
  const uint8_t kAt16[] = {'7', 'C', '2', 'E', 0xAA, 0xBB, 0xCC, 0x00};  // magic, then AA BB CC 00
  memcpy(expected.data() + 16, kAt16, sizeof(kAt16));
  const uint8_t kAt3088[] = {'7', 'C', '2', 'E'};  // a 376-byte block, zero behind the magic
  memcpy(expected.data() + 16 + 3072, kAt3088, sizeof(kAt3088));
  EXPECT_EQ(expected, t);
}

TEST_F(BootConfigTest, GenerationChecks) {
  flash_->SetMemory(0, Header(0xD000, 0, 0));
  // Changing chip_gen in the device table takes effect on the next call without reopening.
  // Generation 6 refuses the vendor id but still yields the template, and generation 1 refuses the
  // template and its size.
  VnLib().table[0].chip_gen = kVnGen6;
  uint16_t vid = 0;
  Bytes t(kBootTemplateBytes);
  EXPECT_EQ(0, vnVidHidCls_BootCfg_GetVid(0, &vid));
  EXPECT_EQ(4064, vnVidHidCls_GetImageTemplate(0, t.data()));
  VnLib().table[0].chip_gen = kVnGen1;
  EXPECT_EQ(0, vnVidHidCls_GetImageTemplate(0, t.data()));
  EXPECT_EQ(0, vnVidHidCls_GetImageTemplateSize(0));
  VnLib().table[0].chip_gen = kVnGen5;
  EXPECT_EQ(1, vnVidHidCls_BootCfg_GetVid(0, &vid));
}

}  // namespace boot_config_test
}  // namespace sim
