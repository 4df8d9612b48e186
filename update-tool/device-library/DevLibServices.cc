/*
 * Builds device services on top of the routing table: I2C transfers with the EEPROM register-0x06
 * rule and per-slave modes, the slave probe, and per-generation readers and writers for firmware
 * version, configuration bytes, device strings and VID/PID. I2C entries go through AnyGenTransfer,
 * which fills a VnI2cTransfer with FillTransfer and then runs the dispatch inside Locked, which
 * holds the library mutex for that one call. The slave-mode table in VnLib() is shared:
 * LoadSlaveModes and the probe write it, and SlaveMode reads it while a transfer is being built.
 * Each generation-specific entry checks HasDevice before it reads chip_gen to choose a path.
 */
#include "update-tool/device-library/DevLibServices.h"

#include <cstdio>
#include <cstring>

#include "update-tool/device-library/BootConfig.h"
#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/I2cEeprom.h"
#include "update-tool/device-library/SpiFlash.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace {

// Length of the VN2750 header. ReadVn2750Header fetches it one byte at a time, and the firmware
// version and string offsets are indexed into it.
constexpr int kVn2750HeaderBytes = 47;
constexpr uint8_t kVn2750MemoryAccess = 0xEE;
constexpr int kVn2750StringMax = 31;
// Capacity passed to the EEPROM string reader; it equals the length of the caller's text buffer.
constexpr int kDevStringChars = kVnOutPathChars;

// The index must be valid (below 24 and below the count) and the entry's object non-null; both are
// read atomically without the mutex.
bool HasDevice(uint32_t index) {
  return VnIndexValid(index) && VnLib().table[index].object.load();
}

// Reads chip_gen without the mutex; callers run HasDevice on the same index first.
uint8_t Generation(uint32_t index) {
  return VnLib().table[index].chip_gen;
}

// Runs `call` with the library mutex held and entry `index`'s device object; the current device
// index is set only when asked.
template <typename Call>
HRESULT Locked(uint32_t index, bool set_current, Call call) {
  // Checked before waiting so an empty entry fails at once; the object is loaded again under the
  // mutex because it may have been released in between.
  if (!HasDevice(index))
    return E_FAIL;
  if (set_current)
    VnLib().current_index.store(index);
  if (!VnLibLock())
    return E_FAIL;
  void* device = VnLib().table[index].object.load();
  // A null object after locking yields E_FAIL without invoking `call`.
  bool ok = device && call(device);
  VnLibUnlock();
  return ok ? S_OK : E_FAIL;
}

// Register 0x06 bit 2 cleared before an EEPROM transfer; a failed read skips the write. The
// mutex is held.
void ClearEepromSelect(void* device) {
  // Read-modify-write: only bit 2 is cleared and the other bits are kept. If the read fails
  // nothing is written, and a failed write is ignored.
  VnRegRequest reg = {kVnRegI2cSelect, 1, 0};
  if (!VnDispatchReg(kVnOpRegRead, device, &reg))
    return;
  reg.value &= ~4u;
  VnDispatchReg(kVnOpRegWrite, device, &reg);
}

bool FillTransfer(VnI2cTransfer* t,
                  uint8_t slave,
                  uint8_t write_length,
                  const uint8_t* write,
                  uint8_t second_length,
                  const uint8_t* second) {
  // Either length above the buffer size fails, and so does write data missing for a nonzero write
  // length. A null `second` with a nonzero length leaves the read buffer zeroed by the memset.
  if (write_length > kVnI2cBufferBytes || second_length > kVnI2cBufferBytes ||
      (write_length && !write))
    return false;
  memset(t, 0, sizeof(*t));
  t->slave = slave;
  if (write_length) {
    t->flags |= kVnI2cFlagWritePhase;
    memcpy(t->write, write, write_length);
    t->write_length = write_length;
  }
  // For raw writes the bytes travel in the second part. For example WriteRaw with 3 bytes gives no
  // write-phase flag, read_length 3, and read[0..2] set to the bytes.
  t->read_length = second_length;
  if (second && second_length)
    memcpy(t->read, second, second_length);
  return true;
}

// Returns the mode of the first of the 4 rows whose address matches, or 0 when none matches, so
// slaves never loaded add no flag bits.
uint16_t SlaveMode(uint8_t slave) {
  const VnSlaveModeTable& t = VnLib().slave_modes;
  for (int i = 0; i < 4; ++i) {
    if (t.address[i] == slave)
      return t.mode[i];
  }
  return 0;
}

// An I2C transfer with the register-0x06 adjustment for 0xA0 on every generation; other slaves
// take their mode. `hid_mode` >= 0 sends it straight to the HID routes in that mode.
HRESULT AnyGenTransfer(uint32_t index,
                       bool set_current,
                       bool read,
                       int hid_mode,
                       uint8_t slave,
                       uint8_t write_length,
                       const uint8_t* write,
                       uint8_t second_length,
                       const uint8_t* second,
                       uint8_t* out) {
  VnI2cTransfer t;
  // Reads pass no second data, so the read buffer starts zeroed; `out` is required only when bytes
  // are to be read.
  if (!FillTransfer(&t, slave, write_length, write, second_length, read ? nullptr : second) ||
      (read && second_length && !out))
    return E_FAIL;
  return Locked(index, set_current, [&](void* device) {
    // The EEPROM slave gets the register adjustment and no mode bits; every other slave ORs its
    // table mode into the flags.
    if (slave == kEepromSlave)
      ClearEepromSelect(device);
    else
      t.flags |= SlaveMode(slave);
    int done;
    // A non-negative hid_mode skips the dispatch table and calls the HID I2C route directly; a
    // missing route counts as failure.
    if (hid_mode >= 0) {
      VnHidI2cRoute route = read ? VnRoutes().hidreq_I2C_Read : VnRoutes().hidreq_I2C_Write;
      done = route ? route(device, &t, hid_mode) : 0;
    } else {
      done = VnDispatchI2c(read ? kVnOpI2cRead : kVnOpI2cWrite, device, &t);
    }
    if (!done)
      return false;
    // The caller's buffer is written only after the transfer succeeds.
    if (read && second_length)
      memcpy(out, t.read, second_length);
    return true;
  });
}

bool EepromRead(uint16_t address, uint8_t length, uint8_t* out) {
  // Two-byte big-endian sub-address: 0x0164 becomes {0x01, 0x64}. Always entry 0.
  const uint8_t sub[2] = {uint8_t(address >> 8), uint8_t(address)};
  return vnVidHidCls_I2C_Read(0, kEepromSlave, 2, sub, length, out) == S_OK;
}

bool RegRead0(uint16_t address, uint32_t* value) {
  return vnVidHidCls_RegRead(0, address, 1, value) == S_OK;
}

// Whether the configuration lives in SPI flash (register 0x05 bit 7). A failed read fails.
bool ConfigInSpi(bool* spi) {
  uint32_t status = 0;
  if (!RegRead0(kVnRegI2cStatus, &status))
    return false;
  *spi = status & 0x80;
  return true;
}

bool ReadConfig(bool spi, uint32_t address, uint8_t length, uint8_t* out) {
  // The SPI reader signals success with 1 and the EEPROM path with S_OK. EEPROM addresses are
  // truncated to 16 bits.
  return spi ? vnVidHidCls_SPI_Flash_Read(0, address, length, out) == 1
             : EepromRead(uint16_t(address), length, out);
}

// The 47-byte VN2750 configuration header, one custom command per byte.
bool ReadVn2750Header(uint8_t header[kVn2750HeaderBytes]) {
  // Byte `a` is fetched with address high byte 0 and count 1, and the value comes back in
  // bytes[1]. Any failed read abandons the whole header.
  for (int a = 0; a < kVn2750HeaderBytes; ++a) {
    VnCustomBuffer b = {};
    b.bytes[0] = kVn2750MemoryAccess;
    b.bytes[1] = 0;
    b.bytes[2] = uint8_t(a);
    b.bytes[3] = 1;
    if (vnVidHidCls_Custom_CMD_Read(0, &b) != S_OK)
      return false;
    header[a] = b.bytes[1];
  }
  return true;
}

// The VN2750 header's string offset of a string type; 0 for none.
uint8_t Vn2750StringOffset(const uint8_t* header, int type) {
  // Header bytes 22, 21 and 23 hold the offsets for types 0, 1 and 2.
  switch (type) {
    case 0:
      return header[22];
    case 1:
      return header[21];
    case 2:
      return header[23];
    default:
      return 0;
  }
}

// Device string type -> EEPROM string kind: type 0 is kind 1, type 1 kind 0, type 2 kind 2.
int EepromKind(int type) {
  // Type 0 maps to kind 1 and type 1 to kind 0; type 2, and any other type, passes through, but
  // the callers accept only 0 to 2.
  return type == 0 ? 1 : type == 1 ? 0 : type;
}

HRESULT LoadSlaveModes() {
  bool spi = false;
  if (!ConfigInSpi(&spi))
    return E_FAIL;
  uint8_t header[4];
  uint8_t rows[8];
  if (!ReadConfig(spi, 0, 4, header))
    return E_FAIL;
  // For SPI, 'P' in header byte 1 gives 0x1000+24 = 0x1018 and anything else gives 0x2018. For
  // EEPROM the address is header[1]*256 + 0x6C, so header[1] = 2 gives 0x026C.
  uint32_t at = spi ? (header[1] == 'P' ? 0x1000u : 0x2000u) + 24 : header[1] * 256u + 0x6C;
  if (!ReadConfig(spi, at, 8, rows))
    return E_FAIL;
  // The 8 bytes are 4 slave addresses followed by their 4 modes, and the table is replaced whole
  // under the mutex.
  if (!VnLibLock())
    return E_FAIL;
  VnSlaveModeTable& t = VnLib().slave_modes;
  memcpy(t.address, rows, 4);
  memcpy(t.mode, rows + 4, 4);
  VnLibUnlock();
  return S_OK;
}

}  // namespace

HRESULT vnVidHidCls_I2C_Read_Dev0_AnyGen(uint8_t slave,
                                         uint8_t write_length,
                                         const uint8_t* write,
                                         uint8_t read_length,
                                         uint8_t* read) {
  // Entry 0, the current index is left unchanged, and hid_mode -1 routes through the dispatch
  // table.
  return AnyGenTransfer(0, false, true, -1, slave, write_length, write, read_length, nullptr, read);
}

HRESULT vnVidHidCls_I2C_WriteRaw(uint32_t index,
                                 uint8_t slave,
                                 uint8_t length,
                                 const uint8_t* bytes) {
  if (length && !bytes)
    return E_FAIL;
  return AnyGenTransfer(index, true, false, -1, slave, 0, nullptr, length, bytes, nullptr);
}

HRESULT vnVidHidCls_I2C_WriteRaw_Dev0(uint8_t slave, uint8_t length, const uint8_t* bytes) {
  return vnVidHidCls_I2C_WriteRaw(0, slave, length, bytes);
}

HRESULT vnVidHidCls_HID_I2C_Read(uint8_t slave,
                                 uint8_t write_length,
                                 const uint8_t* write,
                                 uint8_t read_length,
                                 uint8_t* read) {
  // The kind is read without the mutex; HID transfers use mode 1.
  if (VnLib().kind.load() != kVnKindHid)
    return E_FAIL;
  return AnyGenTransfer(0, true, true, 1, slave, write_length, write, read_length, nullptr, read);
}

HRESULT vnVidHidCls_HID_I2C_Write(uint8_t slave,
                                  uint8_t write_length,
                                  const uint8_t* write,
                                  uint8_t second_length,
                                  const uint8_t* second) {
  if (VnLib().kind.load() != kVnKindHid || (second_length && !second))
    return E_FAIL;
  return AnyGenTransfer(0, true, false, 1, slave, write_length, write, second_length, second,
                        nullptr);
}

HRESULT vnVidHidCls_I2C_ProbeSlave(uint8_t slave) {
  // The EEPROM slave is accepted without loading the table. Any other slave reloads the table from
  // configuration memory on every call.
  if (!HasDevice(0))
    return E_FAIL;
  if (slave == kEepromSlave)
    return S_OK;
  HRESULT loaded = LoadSlaveModes();
  if (loaded != S_OK)
    return loaded;
  const VnSlaveModeTable& t = VnLib().slave_modes;
  for (int i = 0; i < 4; ++i) {
    if (t.address[i] == slave)
      return S_OK;
  }
  VnI2cTransfer probe;
  // No write phase, a one-byte read, and the flags set to exactly 1. The return value is ignored
  // because lengths 0 and 1 always fit.
  FillTransfer(&probe, slave, 0, nullptr, 1, nullptr);
  probe.flags = 1;
  return Locked(0, true, [&](void* device) {
    if (!VnDispatchI2c(kVnOpI2cRead, device, &probe))
      return false;
    // On success row 0 is overwritten with (slave, 1).
    VnLib().slave_modes.address[0] = slave;
    VnLib().slave_modes.mode[0] = 1;
    return true;
  });
}

HRESULT vnVidHidCls_I2C_GetSlaveMode(uint8_t slave, uint8_t* mode) {
  if (!mode)
    return E_FAIL;
  if (slave == kEepromSlave) {
    *mode = 1;
    return S_OK;
  }
  if (vnVidHidCls_I2C_ProbeSlave(slave) != S_OK)
    return E_FAIL;
  *mode = uint8_t(SlaveMode(slave));
  return S_OK;
}

HRESULT vnVidHidCls_GetFwVersion(uint8_t* major, uint8_t* minor) {
  if (!major || !minor || !HasDevice(0))
    return E_FAIL;
  switch (Generation(0)) {
    case kVnGen1: {
      uint32_t chip = 0;
      if (!RegRead0(kVnRegChipId, &chip))
        return E_FAIL;
      uint8_t v[2];
      // The chain is: byte 0x0001 gives the page, then page*256 + 0x32 gives an offset, then the
      // version sits at page*256 + (offset+2) wrapped within the page. Page 3 with offset 0x10
      // reads 0x0312, and offset 0xFF wraps to 0x0301.
      if (chip >= 0xA0) {
        uint8_t page = 0, offset = 0;
        if (!EepromRead(0x0001, 1, &page) || !EepromRead(uint16_t(page * 256 + 0x32), 1, &offset) ||
            !EepromRead(uint16_t(page * 256 + uint8_t(offset + 2)), 2, v))
          return E_FAIL;
      } else {
        bool spi = false;
        uint8_t header[4];
        if (!ConfigInSpi(&spi) || !ReadConfig(spi, 0, 4, header))
          return E_FAIL;
        // Both forms give the same address: with header[1] = 2 the SPI form is 0x200+0x154 and the
        // EEPROM form is 0x300+0x54, both 0x354.
        uint32_t at = spi ? header[1] * 256u + 0x154 : (header[1] + 1u) * 256 + 0x54;
        if (!ReadConfig(spi, at, 2, v))
          return E_FAIL;
      }
      *major = v[0];
      *minor = v[1];
      return S_OK;
    }
    case kVnGenVn2750: {
      uint8_t header[kVn2750HeaderBytes];
      if (!ReadVn2750Header(header))
        return E_FAIL;
      *major = header[9];
      *minor = header[10];
      return S_OK;
    }
    case kVnGen5: {
      *major = 0xFF;
      *minor = 0xFF;
      // If the boot configuration cannot be read the result is still S_OK, with major and minor
      // left at 0xFF. Otherwise the high byte of the version becomes major.
      uint16_t product = 0, version = 0;
      if (vnVidHidCls_BootCfg_GetPidFwVer(0, &product, &version)) {
        *major = uint8_t(version >> 8);
        *minor = uint8_t(version);
      }
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT vnVidHidCls_GetCfgHeader(uint32_t* header) {
  bool spi = false;
  uint8_t b[4];
  if (!header || !ConfigInSpi(&spi) || !ReadConfig(spi, 0, 4, b))
    return E_FAIL;
  *header = b[0] | (b[1] << 8) | (b[2] << 16) | (uint32_t(b[3]) << 24);
  return S_OK;
}

HRESULT vnVidHidCls_GetCfgByte(uint32_t* value) {
  bool spi = false;
  uint8_t b[4];
  uint8_t byte = 0;
  // With b[1] = 2 the byte comes from 0x0356.
  if (!value || !ConfigInSpi(&spi) || !ReadConfig(spi, 0, 4, b) ||
      !ReadConfig(spi, (b[1] + 1u) * 256 + 0x56, 1, &byte))
    return E_FAIL;
  *value = byte;
  return S_OK;
}

HRESULT vnVidHidCls_GetCompatReg(uint16_t address, uint32_t* value) {
  uint32_t chip = 0;
  if (!value || !RegRead0(kVnRegChipId, &chip))
    return E_FAIL;
  if (address == 0x1000) {
    uint32_t r0c = 0;
    if (!RegRead0(0x0C, &r0c))
      return E_FAIL;
    // The value is 2 when bit 0 of register 0x0C is set and 3 otherwise, plus 0x60 for chip 0x30,
    // 0x14 for chip 0x32, or 0x68 for any other chip. Chip 0x32 with bit 0 clear gives 0x17. Other
    // addresses yield 0 with S_OK.
    uint32_t v = 2 + ((r0c & 1) ? 0 : 1);
    v += chip == 0x30 ? 0x60 : chip == 0x32 ? 0x14 : 0x68;
    *value = v;
  } else if (address == 0x101C) {
    *value = chip;
  } else {
    *value = 0;
  }
  return S_OK;
}

HRESULT vnVidHidCls_GetDevString(uint32_t index, int type, char16_t text[kVnOutPathChars]) {
  if (!text || !HasDevice(index))
    return E_FAIL;
  switch (Generation(index)) {
    case kVnGen1:
      if (type < 0 || type > 2)
        return E_FAIL;
      return vnVidHidCls_Eeprom_GetString(index, EepromKind(type), text, kDevStringChars) ? S_OK
                                                                                          : E_FAIL;
    case kVnGen5: {
      char16_t s[kBootCfgStringChars + 1];
      if (!vnVidHidCls_BootCfg_GetString(index, type, s))
        return E_FAIL;
      // Copies the entire local buffer, terminator slot included.
      memcpy(text, s, sizeof(s));
      return S_OK;
    }
    case kVnGenVn2750: {
      uint8_t header[kVn2750HeaderBytes];
      if (!ReadVn2750Header(header))
        return E_FAIL;
      uint8_t at = Vn2750StringOffset(header, type);
      // When the type has no offset the call succeeds with text unchanged.
      if (at == 0)
        return S_OK;
      VnCustomBuffer b = {};
      b.bytes[0] = kVn2750MemoryAccess;
      b.bytes[2] = at;
      b.bytes[3] = 1;
      if (vnVidHidCls_Custom_CMD_Read(0, &b) != S_OK)
        return E_FAIL;
      // The byte at the offset is the length, capped at 31, and the characters follow it. A failed
      // character read leaves 0, and the address wraps at 8 bits.
      int length = b.bytes[1] < kVn2750StringMax ? b.bytes[1] : kVn2750StringMax;
      for (int j = 0; j < length; ++j) {
        VnCustomBuffer c = {};
        c.bytes[0] = kVn2750MemoryAccess;
        c.bytes[1] = 0;  // stays the read byte when the read fails
        c.bytes[2] = uint8_t(at + 1 + j);
        c.bytes[3] = 1;
        vnVidHidCls_Custom_CMD_Read(0, &c);
        text[j] = char16_t(c.bytes[1]);  // the ANSI code page taken as Latin-1
      }
      text[length] = 0;
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT vnVidHidCls_SetDevString(uint32_t index, int type, const char16_t* text) {
  if (!text || !HasDevice(index))
    return E_FAIL;
  switch (Generation(index)) {
    case kVnGen1:
      if (type < 0 || type > 2)
        return E_FAIL;
      return vnVidHidCls_Eeprom_SetString(index, EepromKind(type), text) ? S_OK : E_FAIL;
    case kVnGen5:
      return Pvc2_SetUSBString(type, text) ? S_OK : E_FAIL;
    case kVnGenVn2750: {
      int length = 0;
      // Counting stops at 32, so a 32-character or longer string is rejected before any device
      // access.
      while (text[length] && length <= kVn2750StringMax)
        ++length;
      if (length > kVn2750StringMax)
        return E_FAIL;
      uint8_t header[kVn2750HeaderBytes];
      if (!ReadVn2750Header(header))
        return E_FAIL;
      uint8_t at = Vn2750StringOffset(header, type);
      if (at == 0)
        return S_OK;
      // Pass j = -1 writes the length at `at`, then the characters follow. "AB" at 0x30 writes 2
      // to 0x30, 'A' to 0x31 and 'B' to 0x32, and any character 0x100 or above is sent as '?'. The
      // first failed write returns its result, and the bytes already written stay.
      for (int j = -1; j < length; ++j) {
        VnCustomBuffer b = {};
        b.bytes[0] = kVn2750MemoryAccess;
        b.bytes[2] = uint8_t(at + 1 + j);
        b.bytes[3] = 1;
        b.bytes[4] = j < 0 ? uint8_t(length) : text[j] < 0x100 ? uint8_t(text[j]) : uint8_t('?');
        HRESULT written = vnVidHidCls_Custom_CMD_Write(0, &b);
        if (written != S_OK)
          return written;
      }
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

HRESULT vnVidHidCls_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id) {
  if (!vendor_id || !product_id || !HasDevice(index))
    return E_FAIL;
  // Only generations 1 and 5 have a VID/PID source; the others fail.
  switch (Generation(index)) {
    case kVnGen1:
      return vnVidHidCls_Eeprom_GetVidPid(index, vendor_id, product_id) ? S_OK : E_FAIL;
    case kVnGen5: {
      uint16_t vid = 0, pid = 0, version = 0;
      if (!vnVidHidCls_BootCfg_GetVid(index, &vid) ||
          !vnVidHidCls_BootCfg_GetPidFwVer(index, &pid, &version))
        return E_FAIL;
      *vendor_id = vid;
      *product_id = pid;
      return S_OK;
    }
    default:
      return E_FAIL;
  }
}

// Returns 1 or 0, not an HRESULT.
int vnVidHidCls_SetVidPid(uint32_t index, const uint16_t* vendor_id, const uint16_t* product_id) {
  if (!vendor_id || !product_id || !HasDevice(index))
    return 0;
  switch (Generation(index)) {
    case kVnGen1:
      return vnVidHidCls_Eeprom_SetVidPid(index, *vendor_id, *product_id);
    case kVnGen5: {
      VnBootConfig c;
      if (!vnVidHidCls_BootCfg_Read(index, &c))
        return 0;
      // Little-endian into block bytes 4 to 7, so vendor 0x1234 stores 0x34 and then 0x12. The
      // rest of the block is written back unchanged.
      c.block[4] = uint8_t(*vendor_id);
      c.block[5] = uint8_t(*vendor_id >> 8);
      c.block[6] = uint8_t(*product_id);
      c.block[7] = uint8_t(*product_id >> 8);
      return vnVidHidCls_BootCfg_WriteBack(index, c);
    }
    default:
      return 0;
  }
}

HRESULT VnReadDateTime(std::string* date, std::string* time) {
  uint8_t b[7];
  const uint8_t sub[2] = {0x01, 0x64};
  // Seven EEPROM bytes from 0x0164 on entry 0; this also sets the current index.
  if (!date || !time ||
      AnyGenTransfer(0, true, true, -1, kEepromSlave, 2, sub, sizeof(b), nullptr, b) != S_OK)
    return E_FAIL;
  char text[64];
  // Printed as b[1]/b[2]/b[0] and b[3]:b[4]:b[5], with b[6] printed as a character.
  snprintf(text, sizeof(text), "%d/%d/%d", b[1], b[2], b[0]);
  *date = text;
  snprintf(text, sizeof(text), "%d:%d:%d %c", b[3], b[4], b[5], b[6]);
  *time = text;
  return S_OK;
}
