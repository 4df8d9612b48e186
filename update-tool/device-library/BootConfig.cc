/*
 * Reads and rewrites the configuration block that sits in SPI flash a fixed offset past the chip's
 * code. Every operation begins with vnVidHidCls_BootCfg_Read, which takes the boot and user-code
 * addresses from the flash header, picks the code address and copies the block out of its sector.
 * Writers edit that copy and pass it to WriteBack, which rewrites the whole sector and then reads
 * it back to compare. The field getters and setters require a kVnGen5 chip at the index;
 * Pvc2_SetUSBString does not. String slots hold UTF-16 text in USB string-descriptor form, and raw
 * access addresses flash relative to the code address.
 */
#include "update-tool/device-library/BootConfig.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/SpiFlash.h"

namespace {

// Slot offsets in the block of strings 0, 1, 2 and 3.
constexpr int kStringSlot[4] = {72, 10, 134, 224};
// 62 bytes are the 2-byte header plus 30 UTF-16 characters; WriteInfo clears this much before it
// refills a slot.
constexpr int kSlotBytes = 62;
// This is the USB descriptor type for strings, stored in each slot's second byte.
constexpr uint8_t kStringDescriptor = 3;

// Reads a little-endian 24-bit field, the form the flash header uses for its addresses and sizes.
uint32_t Le24(const uint8_t* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

uint16_t Le16(const uint8_t* p) {
  return uint16_t(p[0] | (p[1] << 8));
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Returns false when the index is out of range or its table entry holds no object, so every gated
// call fails for a closed or absent device.
bool HasGeneration(uint32_t index, uint8_t a, uint8_t b) {
  if (!VnIndexValid(index) || !VnLib().table[index].object.load())
    return false;
  uint8_t g = VnLib().table[index].chip_gen;
  return g == a || g == b;
}

bool Gen5(uint32_t index) {
  return HasGeneration(index, kVnGen5, kVnGen5);
}

// Counts characters up to the terminator, so the caller's text must be terminated.
size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n])
    ++n;
  return n;
}

// Puts `chars` characters into a slot; the type byte is left to the caller.
void PutSlotText(uint8_t* slot, const char16_t* text, size_t chars) {
  // The length byte counts the 2-byte header as well: 30 characters give 62, the slot's full size.
  slot[0] = uint8_t(2 * chars + 2);
  for (size_t i = 0; i < chars; ++i)
    PutLe16(slot + 2 + 2 * i, uint16_t(text[i]));
}

// The slot's text, at most 30 characters however long its length byte says it is.
size_t SlotText(const uint8_t* slot, char16_t* out) {
  // A length byte below 2 means no text, and an odd length drops its last byte. For example, 0x1A
  // (26) gives (26-2)/2 = 12 characters.
  size_t chars = slot[0] >= 2 ? (slot[0] - 2) / 2 : 0;
  chars = std::min<size_t>(chars, kBootCfgStringChars);
  for (size_t i = 0; i < chars; ++i)
    out[i] = char16_t(Le16(slot + 2 + 2 * i));
  // The terminator goes at index chars, so out needs kBootCfgStringChars + 1 units.
  out[chars] = 0;
  return chars;
}

// The system code page is taken as ASCII: anything else becomes '?'.
void ToCodePage(const char16_t* text, char* out, size_t room) {
  size_t i = 0;
  // The loop stops at the terminator or one short of room, so when room is at least 1 the result
  // is terminated within room.
  for (; text[i] && i + 1 < room; ++i)
    out[i] = text[i] < 0x80 ? char(text[i]) : '?';
  out[i] = 0;
}

// Widens each byte to its own value. It reads at most room bytes, so the source need not be
// terminated, and it keeps one unit of out for the terminator; it returns the count.
size_t FromCodePage(const char* text, size_t room, char16_t* out, size_t out_room) {
  size_t n = 0;
  while (n < room && text[n] && n + 1 < out_room) {
    out[n] = char16_t(uint8_t(text[n]));
    ++n;
  }
  out[n] = 0;
  return n;
}

// Splits config_addr into its sector start and the offset within that sector; the mask assumes a
// power-of-two sector size. For example, with 4096-byte sectors, 0x1F80 gives start 0x1000 and
// offset 0xF80. The result is false when the block would run past the sector's end.
bool ConfigSector(const VnBootConfig& config, uint32_t* start, uint32_t* offset) {
  *start = config.config_addr & ~(kSpiSectorBytes - 1);
  *offset = config.config_addr - *start;
  return *offset + kBootCfgBytes <= kSpiSectorBytes;
}

}  // namespace

// On any failure *config is left untouched and 0 is returned; on success the whole struct is
// replaced at once.
int vnVidHidCls_BootCfg_Read(uint32_t index, VnBootConfig* config) {
  if (!config)
    return 0;
  VnBootConfig c;
  memset(&c, 0, sizeof(c));
  if (!vnVidHidCls_SPI_Flash_Read(index, 0, sizeof(c.header), c.header))
    return 0;
  c.boot_addr = Le24(c.header + 2);
  c.boot_size = Le24(c.header + 5);
  c.user_code_addr = Le24(c.header + 10);
  c.user_code_size = Le24(c.header + 13);
  VnTrace("Boot config Info :");
  VnTrace("BootAddr :\t\t0x%08X", c.boot_addr);
  VnTrace("BootSize :\t\t0x%08X", c.boot_size);
  VnTrace("UserCodeAddr :\t0x%08X", c.user_code_addr);
  VnTrace("UserCodeSize :\t0x%08X", c.user_code_size);
  // A nonzero user-code size marks chip type 2, whose block follows the user code; otherwise type
  // 1 places it after the boot code.
  c.chip_type = c.user_code_size ? 2 : 1;
  c.code_addr = c.chip_type == 2 ? c.user_code_addr : c.boot_addr;
  c.config_addr = c.code_addr + kBootCfgOffset;
  // The block's address must lie in the first 64 KiB (0x10000) of flash.
  if (c.config_addr >= 0x10000) {
    VnTrace("Code size error Size:0x%04x", c.config_addr);
    return 0;
  }
  uint32_t start, offset;
  if (!ConfigSector(c, &start, &offset)) {
    VnTrace("Config block crosses its sector:0x%04x", c.config_addr);
    return 0;
  }
  // The whole sector is read, and the block is copied out at the same offset that WriteBack later
  // writes it to.
  std::vector<uint8_t> sector(kSpiSectorBytes);
  if (!vnVidHidCls_SPI_Flash_Read(index, start, kSpiSectorBytes, sector.data()))
    return 0;
  memcpy(c.block, sector.data() + offset, kBootCfgBytes);
  // The signature is built from two little-endian halves, low half first, which is the order
  // WriteInfo stores kBootCfgSignature in.
  uint32_t signature = Le16(c.block) | (uint32_t(Le16(c.block + 2)) << 16);
  VnTrace("Signature:0x%x VID:0x%04x PID:0x%04x FwVersion:0x%04x", signature, Le16(c.block + 4),
          Le16(c.block + 6), Le16(c.block + 8));
  VnTrace("Default UVC property value: 0x%04x", c.block[kBootCfgBlockBytes + 4]);
  *config = c;
  return 1;
}

// Performs a read-modify-write of the containing sector, so the bytes around the block survive.
// Only config_addr and block are used. Success requires the read-back to match byte for byte.
int vnVidHidCls_BootCfg_WriteBack(uint32_t index, const VnBootConfig& config) {
  uint32_t start, offset;
  if (!ConfigSector(config, &start, &offset))
    return 0;
  std::vector<uint8_t> sector(kSpiSectorBytes);
  if (!vnVidHidCls_SPI_Flash_Read(index, start, kSpiSectorBytes, sector.data()))
    return 0;
  memcpy(sector.data() + offset, config.block, kBootCfgBytes);
  if (!vnVidHidCls_SPI_Flash_Write(index, start, kSpiSectorBytes, sector.data()))
    return 0;
  std::vector<uint8_t> back(kSpiSectorBytes);
  if (!vnVidHidCls_SPI_Flash_Read(index, start, kSpiSectorBytes, back.data()))
    return 0;
  if (back != sector) {
    VnTrace("Write sector data != Read back verifier \n");
    return 0;
  }
  return 1;
}

// The vendor id is the 16-bit field at block offset 4.
int vnVidHidCls_BootCfg_GetVid(uint32_t index, uint16_t* vendor_id) {
  VnBootConfig c;
  if (!vendor_id || !Gen5(index) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  *vendor_id = Le16(c.block + 4);
  return 1;
}

// The product id is at block offset 6 and the firmware version at offset 8, both little-endian.
int vnVidHidCls_BootCfg_GetPidFwVer(uint32_t index, uint16_t* product_id, uint16_t* version) {
  VnBootConfig c;
  if (!product_id || !version || !Gen5(index) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  *product_id = Le16(c.block + 6);
  *version = Le16(c.block + 8);
  return 1;
}

// Both fields are written into a freshly read block, so everything else in it is kept.
int vnVidHidCls_BootCfg_SetPidFwVer(uint32_t index, uint16_t product_id, uint16_t version) {
  VnBootConfig c;
  if (!Gen5(index) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  PutLe16(c.block + 6, product_id);
  PutLe16(c.block + 8, version);
  return vnVidHidCls_BootCfg_WriteBack(index, c);
}

// Only slots 0 to 2 can be read here; slot 3 is reached through ReadInfo. Text longer than 30
// characters is cut to 30.
int vnVidHidCls_BootCfg_GetString(uint32_t index, int n, char16_t text[kBootCfgStringChars + 1]) {
  VnBootConfig c;
  if (!text || n < 0 || n > 2 || !Gen5(index) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  SlotText(c.block + kStringSlot[n], text);
  return 1;
}

int vnVidHidCls_BootCfg_ReadInfo(uint32_t index, VnBootInfo* info) {
  VnBootConfig c;
  if (!info || !Gen5(index) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  // Zeroing first leaves every unused byte of the names and strings zero.
  memset(info, 0, sizeof(*info));
  // chip_type comes from Read: 2 when a user-code size is present, otherwise 1.
  strcpy(info->chip_name, c.chip_type == 2 ? "VN37180" : "VN3780");
  info->chip_type = c.chip_type;
  info->vendor_id = Le16(c.block + 4);
  info->product_id = Le16(c.block + 6);
  info->fw_version = Le16(c.block + 8);
  for (int s = 0; s < 4; ++s) {
    char16_t text[kBootCfgStringChars + 1];
    SlotText(c.block + kStringSlot[s], text);
    // Characters at or above 0x80 arrive as '?'.
    ToCodePage(text, info->strings[s], kBootCfgInfoStringBytes);
  }
  memcpy(info->settings, c.block + kBootCfgSettingsOffset, kBootCfgSettingsBytes);
  memcpy(info->second, c.block + kBootCfgBlockBytes + 4, kBootCfgInfoSecondBytes);
  return 1;
}

// All four strings are converted and length-checked before flash is touched, so a string that is
// too long writes nothing. The signature, ids, version, slots, settings and second area are then
// rewritten, and the rest of the block is kept.
int vnVidHidCls_BootCfg_WriteInfo(uint32_t index, const VnBootInfo* info) {
  if (!info || !Gen5(index))
    return 0;
  // The two extra units let FromCodePage hold a 31st character plus its terminator, so a string
  // one past the limit is caught rather than silently cut.
  char16_t text[4][kBootCfgStringChars + 2];
  size_t chars[4];
  for (int s = 0; s < 4; ++s) {
    chars[s] =
        FromCodePage(info->strings[s], kBootCfgInfoStringBytes, text[s], kBootCfgStringChars + 2);
    if (chars[s] > size_t(kBootCfgStringChars)) {
      // A slot holds 30 characters; a longer string is not cut short behind the caller's back.
      VnTrace("String %d longer than %d characters\n", s, kBootCfgStringChars);
      return 0;
    }
  }
  VnBootConfig c;
  if (!vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  PutLe16(c.block, uint16_t(kBootCfgSignature));
  PutLe16(c.block + 2, uint16_t(kBootCfgSignature >> 16));
  PutLe16(c.block + 4, info->vendor_id);
  PutLe16(c.block + 6, info->product_id);
  PutLe16(c.block + 8, info->fw_version);
  for (int s = 0; s < 4; ++s) {
    uint8_t* slot = c.block + kStringSlot[s];
    // Clearing the slot first means shorter new text leaves none of the old characters behind.
    memset(slot, 0, kSlotBytes);
    PutSlotText(slot, text[s], chars[s]);
    // The type byte is set last because PutSlotText leaves it alone.
    slot[1] = kStringDescriptor;
  }
  memcpy(c.block + kBootCfgSettingsOffset, info->settings, kBootCfgSettingsBytes);
  memcpy(c.block + kBootCfgBlockBytes + 4, info->second, kBootCfgInfoSecondBytes);
  return vnVidHidCls_BootCfg_WriteBack(index, c);
}

// Acts on device 0 only. The length test comes before the flash read, and the slot-number test
// comes after it.
int Pvc2_SetUSBString(int n, const char16_t* text) {
  if (!text)
    return 0;
  size_t chars = WideLength(text);
  if (chars > size_t(kBootCfgStringChars))
    return 0;
  VnBootConfig c;
  if (!vnVidHidCls_BootCfg_Read(0, &c))
    return 0;
  if (n < 0 || n > 2) {
    VnTrace("%S unknown string type\n", L"Pvc2_SetUSBString");
    return 0;
  }
  // Unlike WriteInfo, this leaves the slot's other bytes and its type byte as they were; the new
  // length byte bounds what SlotText reads back.
  PutSlotText(c.block + kStringSlot[n], text, chars);
  return vnVidHidCls_BootCfg_WriteBack(0, c);
}

// offset counts from the code address, which is the user code on type 2 chips and the boot code on
// type 1.
int vnVidHidCls_BootCfg_RawRead(uint32_t index, uint32_t offset, uint32_t count, uint8_t* buffer) {
  VnBootConfig c;
  if (!vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  return vnVidHidCls_SPI_Flash_Read(index, c.code_addr + offset, count, buffer);
}

// Writes sector by sector, each a read-modify-write. For example, with 4096-byte sectors, address
// 0x1F00 and count 0x200 write 0x100 bytes at the end of sector 0x1000 and 0x100 at the start of
// 0x2000. A count of 0 writes nothing and returns 1 once Read succeeds.
int vnVidHidCls_BootCfg_RawWrite(uint32_t index,
                                 uint32_t offset,
                                 uint32_t count,
                                 const uint8_t* data) {
  VnBootConfig c;
  if ((count && !data) || !vnVidHidCls_BootCfg_Read(index, &c))
    return 0;
  uint32_t address = c.code_addr + offset;
  uint32_t start = address & ~(kSpiSectorBytes - 1);
  uint32_t in_sector = address - start;
  std::vector<uint8_t> sector(kSpiSectorBytes);
  bool ok = true;
  while (count) {
    uint32_t n = std::min(kSpiSectorBytes - in_sector, count);
    if (!vnVidHidCls_SPI_Flash_Read(index, start, kSpiSectorBytes, sector.data()))
      return 0;
    memcpy(sector.data() + in_sector, data, n);
    // Every sector is attempted; the result says whether all of them were written.
    if (!vnVidHidCls_SPI_Flash_Write(index, start, kSpiSectorBytes, sector.data()))
      ok = false;
    data += n;
    count -= n;
    start += kSpiSectorBytes;
    // Every sector after the first is written from its own start.
    in_sector = 0;
  }
  return ok ? 1 : 0;
}

// Needs a kVnGen5 or kVnGen6 chip. The buffer is zeroed, then marked at offsets 16 and 16 + 3072;
// the return value is the number of bytes filled.
int vnVidHidCls_GetImageTemplate(uint32_t index, uint8_t buffer[kBootTemplateBytes]) {
  if (!buffer || !HasGeneration(index, kVnGen5, kVnGen6))
    return 0;
  static const uint8_t kHead[8] = {'7', 'C', '2', 'E', 0xAA, 0xBB, 0xCC, 0x00};
  memset(buffer, 0, kBootTemplateBytes);
  memcpy(buffer + 16, kHead, sizeof(kHead));
  memcpy(buffer + 16 + 3072, "7C2E", 4);  // a 376-byte block, zero behind its magic
  return kBootTemplateBytes;
}

int vnVidHidCls_GetImageTemplateSize(uint32_t index) {
  return HasGeneration(index, kVnGen5, kVnGen6) ? kBootTemplateFullBytes : 0;
}

// Takes no index and needs no device, so it returns the same value for every chip.
int vnVidHidCls_GetImageDescriptorArea() {
  return 3744;
}
