/*
 * Carries register, I2C, pass-through and custom-command operations to a video device as
 * extension-unit property sets and gets, each addressed by the kind's GUID from kVnXuTable and the
 * kind's node id from the shared library state. Kind-0 operations try a 32-byte EX selector first
 * and then fall back to legacy selectors, whose payload length must first be announced on the
 * length selector. Kind-1 commands are 32-byte sets and gets of one selector, and kind-2 commands
 * pair a header selector with a 256-byte data selector. The custom-command entry points pick a
 * path from the current table entry's kind, and VnFillUvcRoutes puts the public operations into
 * the routes table.
 */
#include "update-tool/device-library/vidxu.h"

#include <cstring>

#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/VnKsCall.h"
#include "update-tool/device-library/hidreq.h"
#include "update-tool/device-library/vidcmd.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32DShow.h"
#include "windows/win32/Win32Seams.h"

namespace {

// Register transfers move at most the width of the request's value field, so copying n answer
// bytes into a uint32_t stays in bounds.
constexpr int kMaxRegisterBytes = sizeof(VnRegRequest::value);
constexpr int kMaxLegacyBytes = 61;   // sub-address and data of one legacy transfer
constexpr int kKind1WriteCount = 29;  // R[4..32]
constexpr int kKind2WriteCount = 30;  // R[3..32]
// Kind-1 custom reads retry a failed set or get once after this wait, and pause the shorter time
// between a set and its get.
constexpr DWORD kKind1RetryMs = 50;
constexpr DWORD kKind1SetToGetMs = 5;

// The node is looked up by kind, not by device, so every device of one kind is addressed through
// the same node slot.
int Set(void* control, int kind, ULONG selector, const void* data, ULONG length) {
  return vidxu_PropertySet(control, kVnXuTable[kind].guid, VnLib().xu_node_id[kind], selector,
                           length, data);
}
int Get(void* control, int kind, ULONG selector, void* data, ULONG length) {
  return vidxu_PropertyGet(control, kVnXuTable[kind].guid, VnLib().xu_node_id[kind], selector,
                           length, data);
}

void Pause(DWORD ms) {
  w32::TimeSeam().Current().Sleep(ms);
}

// Reads the current index atomically. An index past the table gives -1, which both custom-command
// dispatchers reject through their default case.
int CurrentXuKind() {
  VnLibState& lib = VnLib();
  uint32_t index = lib.current_index.load();
  return index < static_cast<uint32_t>(kVnMaxDevices) ? lib.table[index].xu_kind : -1;
}

// Addresses are sent low byte first, e.g. 0x1234 gives Lo 0x34 and Hi 0x12.
uint8_t Lo(uint16_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
uint8_t Hi(uint16_t v) {
  return static_cast<uint8_t>(v >> 8);
}

// The I2C record's lengths, checked against its buffers.
bool I2cLengthsValid(const VnI2cTransfer& t) {
  return t.write_length <= kVnI2cBufferBytes && t.read_length <= kVnI2cBufferBytes;
}

// The I2C transfer's status (register 0x0005 bit 4); a status that cannot be read fails too.
int I2cStatusClear(void* control) {
  // Reads one byte of the status register through the full vidxu_RegRead fallback chain.
  VnRegRequest status = {kVnRegI2cStatus, 1, 0};
  if (!vidxu_RegRead(control, &status))
    return 0;
  // For example, status 0x12 has bit 4 set and gives 0, while 0x02 gives 1.
  return (status.value & 0x10) ? 0 : 1;
}

// The EX command buffer of an I2C transfer: {0, address, flags bit 4, s, sub-address, d, data}.
void BuildI2cEx(const VnI2cTransfer& t, bool with_data, uint8_t x[kVnI2cBufferBytes * 2 + 8]) {
  // The EX callers only build this when the command fits in 32 bytes, but x is sized for two full
  // buffers, so the copies stay inside x. x[0] keeps the caller's zero. Example: s=2 and d=1 put
  // the sub-address at x[4..5], 1 at x[6] and the data at x[7].
  uint8_t s = t.write_length;
  uint8_t d = t.read_length;
  x[1] = Lo(t.slave);
  x[2] = (t.flags & kVnI2cFlagOption) ? 1 : 0;
  x[3] = s;
  std::memcpy(x + 4, t.write, s);
  x[4 + s] = d;
  if (with_data)
    std::memcpy(x + 5 + s, t.read, d);
}

// Kind-1 command: a 32-byte set of selector 2.
int AveoSet(void* control, const uint8_t command[kXuCommandBytes]) {
  return Set(control, kVnXuVn2750, kXuAveoCommand, command, kXuCommandBytes);
}
int AveoGet(void* control, uint8_t answer[kXuCommandBytes]) {
  return Get(control, kVnXuVn2750, kXuAveoCommand, answer, kXuCommandBytes);
}

// Kind-1 I2C command bytes 3, 4 and 6.
void AveoI2cFields(const VnI2cTransfer& t, uint8_t command[kXuCommandBytes]) {
  // With two or more sub-address bytes, the two are swapped into bytes 3 and 4. With one, write[0]
  // goes to byte 3 and byte 4 takes write[1] as it stands.
  if (t.write_length >= 2) {
    command[3] = t.write[1];
    command[4] = t.write[0];
  } else {
    command[3] = t.write[0];
    command[4] = t.write[1];
  }
  command[5] = Lo(t.slave);
  // Bit 0 is bit 1 of read_length and bit 4 is bit 1 of write_length, e.g. write 2 and read 1 give
  // 0x10, write 2 and read 2 give 0x11.
  command[6] =
      static_cast<uint8_t>(((t.read_length >> 1) & 1) | (((t.write_length >> 1) & 1) << 4));
}

void EtronHeader(const uint8_t block[kXuEtronBlockBytes],
                 uint8_t op,
                 uint8_t header[kXuEtronDataBytes]) {
  // The whole 256-byte buffer is cleared, although the callers send only its first
  // kXuEtronHeaderBytes.
  std::memset(header, 0, kXuEtronDataBytes);
  header[0] = 0xD4;
  header[3] = op;
  header[5] = 0x08;
  header[7] = block[0];
  header[8] = block[1];
  header[9] = block[3];
  // Block bytes 2 and 3 are swapped into header bytes 10 and 9, and the block's length byte goes
  // to byte 14.
  header[10] = block[2];
  header[14] = block[4];
}

void TraceEtronBlock(const char* who, const uint8_t block[kXuEtronBlockBytes]) {
  for (int i = 0; i < kXuEtronBlockBytes; ++i)
    VnTrace("[%s] EtronDataBuf[%d]:0x%X", who, i, block[i]);
}

int Kind1CustomRead(void* control, VnCustomBuffer* buffer) {
  uint8_t* r = buffer->bytes;
  // 0xEE reads r[3] bytes from the address r[1]*256+r[2] (e.g. 0x12, 0x34 give 0x1234) through
  // vidcmd_ReadBytes.
  if (r[0] == 0xEE) {
    uint8_t count = r[3];
    if (count > kVnCustomCommandBytes)
      return 0;
    uint8_t bytes[kVnCustomCommandBytes] = {};
    if (!vidcmd_ReadBytes(control, static_cast<uint16_t>(r[1] * 256 + r[2]), bytes, count))
      return 0;
    // Clearing all 32 bytes after r[0] makes bytes beyond the count read back as zero.
    std::memset(r + 1, 0, kVnCustomCommandBytes);
    std::memcpy(r + 1, bytes, count);
    return 1;
  }
  uint8_t b[kXuCommandBytes] = {};
  // Commands 0x00 and 0x01 carry the two address bytes swapped, 0xF0 passes r[1..32] unchanged,
  // and any other command sends an all-zero buffer.
  switch (r[0]) {
    case 0x00:
    case 0x01:
      b[0] = r[0];
      b[1] = r[2];
      b[2] = r[1];
      break;
    case 0xF0:
      std::memcpy(b, r + 1, kXuCommandBytes);
      break;
    default:
      break;
  }
  VnTrace("VN2750 ExRead Set BufData[0-3]:0x%02x, 0x%02x, 0x%02x, 0x%02x", b[0], b[1], b[2], b[3]);
  // The set and the get each get one retry after kKind1RetryMs, so a read fails only after two
  // failed attempts at one step.
  if (!AveoSet(control, b)) {
    Pause(kKind1RetryMs);
    if (!AveoSet(control, b)) {
      VnTrace("VN2750 ExRead put Retry Fail");
      return 0;
    }
  }
  Pause(kKind1SetToGetMs);
  uint8_t a[kXuCommandBytes] = {};
  if (!AveoGet(control, a)) {
    Pause(kKind1RetryMs);
    if (!AveoGet(control, a)) {
      VnTrace("VN2750 Read get Retry Fail");
      return 0;
    }
  }
  VnTrace("VN2750 ExRead Get BufData[0-3]:0x%02x, 0x%02x, 0x%02x, 0x%02x", a[0], a[1], a[2], a[3]);
  // On success the 32 answer bytes replace r[1..32].
  std::memcpy(r + 1, a, kXuCommandBytes);
  return 1;
}

int Kind1CustomWrite(void* control, VnCustomBuffer* buffer) {
  uint8_t* r = buffer->bytes;
  // 0xEE writes r[3] bytes starting at r[4] to the address r[1]*256+r[2]. The count cap keeps
  // r[4..32] inside the record.
  if (r[0] == 0xEE) {
    uint8_t count = r[3];
    if (count > kKind1WriteCount)
      return 0;
    return vidcmd_WriteBlock(control, static_cast<uint16_t>(r[1] * 256 + r[2]), r + 4, count);
  }
  uint8_t first[kXuCommandBytes] = {};
  uint8_t second[kXuCommandBytes] = {};
  bool two = true;
  // For 0x00 and 0x01 an address command is followed by a value command. For example, r = {0x01,
  // 0x12, 0x34, 0xAB, 0xCD} sends {0x01, 0x34, 0x12} and then {0x03, 0xCD, 0xAB}. Unknown commands
  // send an all-zero first buffer and a 0x00 value command, and 0xF0 sends r[1..32] alone.
  switch (r[0]) {
    case 0x00:
    case 0x01:
      first[0] = r[0];
      first[1] = r[2];
      first[2] = r[1];
      second[0] = r[0] == 0x00 ? 0x02 : 0x03;
      break;
    case 0xF0:
      std::memcpy(first, r + 1, kXuCommandBytes);
      two = false;
      break;
    default:
      second[0] = 0x00;
      break;
  }
  second[1] = r[4];
  second[2] = r[3];
  int ok = AveoSet(control, first);
  if (two)
    ok = AveoSet(control, second);  // the first set's result does not decide
  if (ok)
    VnTrace("VN2750 ExWrite OK Buf data[0-3]: 0x%02X 0x%02X 0x%02X 0x%02x", r[1], r[2], r[3], r[4]);
  else
    VnTrace("VN2750 ExWrite Fail Cmd:0x%02x Addr:0x%02x 0x%02x ", r[0], r[1], r[2]);
  return ok;
}

}  // namespace

int vidxu_PropertyGet(void* control,
                      const GUID& set,
                      ULONG node,
                      ULONG selector,
                      ULONG length,
                      void* data) {
  return VnKsCall(control, set, node, selector, true, data, length, kVnKsNonNegative);
}

int vidxu_PropertySet(void* control,
                      const GUID& set,
                      ULONG node,
                      ULONG selector,
                      ULONG length,
                      const void* data) {
  return VnKsCall(control, set, node, selector, false, const_cast<void*>(data), length,
                  kVnKsNonNegative);
}

// Announces to kind 0 how many bytes the next legacy payload holds. The legacy paths below set it
// back to 1 after their transfer.
int vidxu_SetLength(void* control, uint8_t n) {
  return Set(control, kVnXuVarnel, kXuLength, &n, 1);
}

int vidxu_RegRead(void* control, VnRegRequest* request) {
  uint8_t n = request->length;
  uint16_t address = request->address;
  if (n > kMaxRegisterBytes)
    return 0;
  // EX form: a 32-byte set of {address low, address high, n}, whose 32-byte get starts with the
  // value.
  uint8_t ex[kXuCommandBytes] = {Lo(address), Hi(address), n};
  if (Set(control, kVnXuVarnel, XU_XDATA_EX_READ, ex, kXuCommandBytes)) {
    uint8_t answer[kXuCommandBytes] = {};
    if (Get(control, kVnXuVarnel, XU_XDATA_EX_READ, answer, kXuCommandBytes)) {
      uint32_t value = 0;
      // The value is assembled from the first n answer bytes in memory order, so on little-endian
      // Windows an answer of 0x34, 0x12 with n=2 gives 0x1234.
      std::memcpy(&value, answer, n);
      request->value = value;
      VnTrace("vidxu_RegRead XU_XDATA_EX_READ Get Index:0x%04x  Len:%x -> 0x%x OK", address, n,
              value);
      return 1;
    }
    VnTrace("vidxu_RegRead XU_XDATA_EX_READ Get Index:0x%04x  Len:%x -> 0x%x Fail", address, n, 0);
  }

  // If the length cannot be set, the read ends with 0 without trying the XU_REG_READ form.
  if (!vidxu_SetLength(control, 3))
    return 0;
  uint8_t xdata[3] = {Lo(address), Hi(address), n};
  int ok = 0;
  uint32_t value = 0;
  if (!Set(control, kVnXuVarnel, XU_XDATA_READ, xdata, sizeof(xdata))) {
    VnTrace("vidxu_RegRead XU_XDATA_READ Set Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
  } else if (!Get(control, kVnXuVarnel, XU_XDATA_READ, &value, n)) {
    VnTrace("vidxu_RegRead XU_XDATA_READ Get Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
  } else {
    VnTrace("vidxu_RegRead XU_XDATA_READ Get Index:0x%04x  Len:%x -> 0x%08x OK", address, n, value);
    ok = 1;
  }
  // The length is set back to 1 whether or not the XDATA attempt succeeded, before falling through
  // to the register form.
  vidxu_SetLength(control, 1);
  if (ok) {
    request->value = value;
    return 1;
  }

  if (!vidxu_SetLength(control, 2))
    return 0;
  // This form carries only the address's low byte, so it reaches a different register than the
  // earlier forms for addresses above 0xFF.
  uint8_t reg[2] = {Lo(address), n};
  value = 0;
  if (!Set(control, kVnXuVarnel, XU_REG_READ, reg, sizeof(reg))) {
    VnTrace("vidxu_RegRead XU_REG_READ Set Index:0x%08x  Len:%x -> Fail", address, n);
  } else if (!Get(control, kVnXuVarnel, XU_REG_READ, &value, n)) {
    VnTrace("vidxu_RegRead XU_REG_READ Get Index:0x%08x  Len:%x -> Fail", address, n);
  } else {
    VnTrace("vidxu_RegRead XU_REG_READ Get Index:0x%08x  Len:%x -> 0x%08x OK", address, n, value);
    ok = 1;
  }
  vidxu_SetLength(control, 1);
  if (ok)
    request->value = value;
  return ok;
}

int vidxu_RegWrite(void* control, VnRegRequest* request) {
  uint8_t n = request->length;
  uint16_t address = request->address;
  if (n > kMaxRegisterBytes)
    return 0;
  uint8_t data[kMaxRegisterBytes];
  // The value field's bytes in memory order are the register bytes, and only the first n are sent.
  std::memcpy(data, &request->value, sizeof(data));

  uint8_t ex[kXuCommandBytes] = {Lo(address), Hi(address), n};
  std::memcpy(ex + 3, data, n);
  if (Set(control, kVnXuVarnel, XU_XDATA_EX_WRITE, ex, kXuCommandBytes)) {
    VnTrace("vidxu_RegWrite XU_XDATA_EX_WRITE Index:0x%04x  Len:%x OK", address, n);
    return 1;
  }
  VnTrace("vidxu_RegWrite XU_XDATA_EX_WRITE Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);

  // The XDATA payload is {address low, address high, n, data}, e.g. 5 bytes for n=2.
  if (!vidxu_SetLength(control, static_cast<uint8_t>(n + 3)))
    return 0;
  uint8_t xdata[3 + kMaxRegisterBytes] = {Lo(address), Hi(address), n};
  std::memcpy(xdata + 3, data, n);
  int ok = Set(control, kVnXuVarnel, XU_XDATA_WRITE, xdata, n + 3u);
  if (ok)
    VnTrace("vidxu_RegWrite XU_XDATA_WRITE Index:0x%04x  Len:%x OK", address, n);
  else
    VnTrace("vidxu_RegWrite XU_XDATA_WRITE Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
  vidxu_SetLength(control, 1);
  if (ok)
    return 1;

  // The register form drops the high address byte, so its payload is n+2 bytes.
  if (!vidxu_SetLength(control, static_cast<uint8_t>(n + 2)))
    return 0;
  uint8_t reg[2 + kMaxRegisterBytes] = {Lo(address), n};
  std::memcpy(reg + 2, data, n);
  ok = Set(control, kVnXuVarnel, XU_REG_WRITE, reg, n + 2u);
  if (ok)
    VnTrace("vidxu_RegWrite  XU_REG_WRITE Index:0x%08x  Len:%x -> 0x%08x OK", address, n,
            request->value);
  else
    VnTrace("vidxu_RegWite  XU_REG_WRITE Index:0x%08x  Len:%x -> Fail", address, n);
  vidxu_SetLength(control, 1);
  return ok;
}

// Uses only the XDATA selector, with no EX attempt and no register-form fallback.
int vidxu_RegRead_Ex(void* control, VnRegRequest* request) {
  uint8_t n = request->length;
  uint16_t address = request->address;
  if (n > kMaxRegisterBytes)
    return 0;
  if (!vidxu_SetLength(control, 3))
    return 0;
  uint8_t xdata[3] = {Lo(address), Hi(address), n};
  if (!Set(control, kVnXuVarnel, XU_XDATA_READ, xdata, sizeof(xdata))) {
    VnTrace("vidxu_RegRead_Ex PUT Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
    return 0;
  }
  uint32_t value = 0;
  if (!Get(control, kVnXuVarnel, XU_XDATA_READ, &value, n)) {
    VnTrace("vidxu_RegRead_Ex GET Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
    return 0;
  }
  request->value = value;
  vidxu_SetLength(control, 1);
  VnTrace("vidxu_RegRead_Ex Index:0x%04x  Len:%x -> 0x%08x OK", address, n, value);
  return 1;
}

// Uses only the XDATA write, and sets the length back to 1 whatever the set returned.
int vidxu_RegWrite_Ex(void* control, VnRegRequest* request) {
  uint8_t n = request->length;
  uint16_t address = request->address;
  if (n > kMaxRegisterBytes)
    return 0;
  if (!vidxu_SetLength(control, static_cast<uint8_t>(n + 3)))
    return 0;
  uint8_t xdata[3 + kMaxRegisterBytes] = {Lo(address), Hi(address), n};
  std::memcpy(xdata + 3, &request->value, n);
  int ok = Set(control, kVnXuVarnel, XU_XDATA_WRITE, xdata, n + 3u);
  vidxu_SetLength(control, 1);
  if (ok)
    VnTrace("vidxu_RegWrite_Ex Index:0x%04x  Len:%x OK", address, n);
  else
    VnTrace("vidxu_RegWrite_Ex Index:0x%04x  Len:%x -> Fail 0x%x", address, n, 0);
  return ok;
}

int vidxu_I2cRead(void* control, VnI2cTransfer* t) {
  if (!I2cLengthsValid(*t) || t->write_length + t->read_length > kMaxLegacyBytes)
    return 0;
  uint8_t s = t->write_length;
  uint8_t d = t->read_length;
  // The EX read needs 5 header bytes plus the sub-address within 32, i.e. at most 27 sub-address
  // bytes.
  if (5 + s <= kXuCommandBytes) {
    uint8_t x[kVnI2cBufferBytes * 2 + 8] = {};
    BuildI2cEx(*t, false, x);
    uint8_t answer[kXuCommandBytes] = {};
    if (Set(control, kVnXuVarnel, XU_I2C_READ_EX, x, kXuCommandBytes) &&
        Get(control, kVnXuVarnel, XU_I2C_READ_EX, answer, kXuCommandBytes)) {
      uint8_t k = answer[0];
      // answer[0] is the returned count. A count above the requested length, or one that would not
      // fit the answer, drops to the legacy path instead of failing.
      if (k < kXuCommandBytes && k <= d) {
        std::memcpy(t->read, answer + 1, k);
        VnTrace("Vidxu I2c Read XU_I2C_READ_EX Read Add:0x%x SubAdd[00:0x%x Len:%x -> [0]0x%x OK",
                Lo(t->slave), t->write[0], d, t->read[0]);
        return 1;
      }
    }
  }
  // With the write-phase flag set, the legacy read first writes the sub-address alone as a
  // data-less write, which may itself go through the EX write.
  if (s != 0 && (t->flags & kVnI2cFlagWritePhase)) {
    VnI2cTransfer position = *t;
    position.read_length = 0;
    if (!vidxu_I2cWrite(control, &position))
      return 0;
  }
  if (!vidxu_SetLength(control, 3))
    return 0;
  uint8_t legacy[3] = {Lo(t->slave), d, 1};
  uint8_t data[kVnI2cBufferBytes] = {};
  int ok = Set(control, kVnXuVarnel, kXuI2cReadLegacy, legacy, sizeof(legacy)) &&
           (d == 0 || Get(control, kVnXuVarnel, kXuI2cReadLegacy, data, d));
  vidxu_SetLength(control, 1);
  // The status is checked after the length reset, and t->read is filled only when the transfer and
  // the status both pass.
  if (!ok || !I2cStatusClear(control))
    return 0;
  std::memcpy(t->read, data, d);
  return 1;
}

int vidxu_I2cWrite(void* control, VnI2cTransfer* t) {
  if (!I2cLengthsValid(*t) || t->write_length + t->read_length > kMaxLegacyBytes)
    return 0;
  uint8_t s = t->write_length;
  uint8_t d = t->read_length;
  // The EX write needs the header, sub-address and data together within 32 bytes, e.g. s=2 allows
  // up to 25 data bytes.
  if (5 + s + d <= kXuCommandBytes) {
    uint8_t x[kVnI2cBufferBytes * 2 + 8] = {};
    BuildI2cEx(*t, true, x);
    if (Set(control, kVnXuVarnel, XU_I2C_WRITE_EX, x, kXuCommandBytes)) {
      VnTrace("Vidxu I2c Read XU_I2C_WRITE_EX Write Add:0x%x SubAdd[0]:0x%x Len:%x -> [0]0x%x OK",
              Lo(t->slave), t->write[0], d, t->read[0]);
      return 1;
    }
  }
  uint8_t total = static_cast<uint8_t>(s + d + 3);
  if (!vidxu_SetLength(control, total))
    return 0;
  // The third byte is 1 when data follows, and otherwise bit 4 of the flags, e.g. flags 0x10 with
  // no data give 1.
  uint8_t legacy[3 + kMaxLegacyBytes] = {Lo(t->slave), static_cast<uint8_t>(s + d),
                                         static_cast<uint8_t>(d > 0 ? 1 : ((t->flags >> 4) & 1))};
  int at = 3;
  // The sub-address is placed only when the write-phase flag is set, and the data follows whatever
  // was placed.
  if (s > 0 && (t->flags & kVnI2cFlagWritePhase)) {
    std::memcpy(legacy + at, t->write, s);
    at += s;
  }
  std::memcpy(legacy + at, t->read, d);
  int ok = Set(control, kVnXuVarnel, kXuI2cWriteLegacy, legacy, total);
  vidxu_SetLength(control, 1);
  return ok && I2cStatusClear(control);
}

int vidxu_PassThroughWrite(void* control, VnPassThruRecord* r) {
  if (r->write_length > kVnI2cBufferBytes || r->read_length > kVnI2cBufferBytes ||
      r->write_length + r->read_length > kMaxLegacyBytes)
    return 0;
  uint8_t s = r->write_length;
  uint8_t d = r->read_length;
  // Payload {target low byte, s+d, mode, sub-address, data}, e.g. s=1 and d=4 give a total of 8
  // announced bytes.
  uint8_t total = static_cast<uint8_t>(s + d + 3);
  if (!vidxu_SetLength(control, total))
    return 0;
  uint8_t body[3 + kMaxLegacyBytes] = {static_cast<uint8_t>(r->target & 0xFF),
                                       static_cast<uint8_t>(s + d), r->mode};
  std::memcpy(body + 3, r->write, s);
  std::memcpy(body + 3 + s, r->read, d);
  int ok = Set(control, kVnXuVarnel, kXuPassThroughWrite, body, total);
  vidxu_SetLength(control, 1);
  return ok;
}

int vidxu_PassThroughRead(void* control, VnPassThruRecord* r) {
  if (r->write_length > kVnI2cBufferBytes || r->read_length > kVnI2cBufferBytes ||
      r->write_length + r->read_length > kMaxLegacyBytes)
    return 0;
  // A sub-address is sent first as a mode-0 write with no data, then the 3-byte read request
  // follows.
  if (r->write_length != 0) {
    VnPassThruRecord position = *r;
    position.read_length = 0;
    position.mode = 0;
    if (!vidxu_PassThroughWrite(control, &position))
      return 0;
  }
  uint8_t d = r->read_length;
  if (!vidxu_SetLength(control, 3))
    return 0;
  uint8_t body[3] = {static_cast<uint8_t>(r->target & 0xFF), d, r->mode};
  uint8_t data[kVnI2cBufferBytes] = {};
  int ok = Set(control, kVnXuVarnel, kXuPassThroughRead, body, sizeof(body)) &&
           (d == 0 || Get(control, kVnXuVarnel, kXuPassThroughRead, data, d));
  vidxu_SetLength(control, 1);
  // r->read is changed only when both the request and the get succeeded.
  if (ok)
    std::memcpy(r->read, data, d);
  return ok;
}

int vidxu_Aveo_RegRead(void* control, VnRegRequest* request) {
  // Command 0x01 selects the register by its 16-bit address, low byte first.
  uint8_t command[kXuCommandBytes] = {0x01, Lo(request->address), Hi(request->address)};
  uint8_t answer[kXuCommandBytes] = {};
  if (!AveoSet(control, command) || !AveoGet(control, answer)) {
    VnTrace("vidxu_Aveo_RegRead  Index:0x%08x  -> Fail", request->address);
    return 0;
  }
  // Only 16 bits come back, e.g. answer bytes 0x34, 0x12 give 0x1234.
  request->value = answer[1] + 256u * answer[2];
  VnTrace("vidxu_Aveo_RegRead  Index:0x%08x  -> 0x%08x OK", request->address, request->value);
  return 1;
}

int vidxu_Aveo_RegWrite(void* control, VnRegRequest* request) {
  uint8_t select[kXuCommandBytes] = {0x01, Lo(request->address), Hi(request->address)};
  // The select command 0x01 is followed by a value command 0x03 carrying the low 16 bits. Because
  // of &&, the value is not sent if the select fails.
  uint8_t value[kXuCommandBytes] = {0x03, static_cast<uint8_t>(request->value & 0xFF),
                                    static_cast<uint8_t>((request->value >> 8) & 0xFF)};
  return AveoSet(control, select) && AveoSet(control, value);
}

int vidxu_Aveo_I2cRead(void* control, VnI2cTransfer* t) {
  if (!I2cLengthsValid(*t))
    return 0;
  uint8_t command[kXuCommandBytes] = {0xE0};
  AveoI2cFields(*t, command);
  uint8_t answer[kXuCommandBytes] = {};
  if (!AveoSet(control, command) || !AveoGet(control, answer)) {
    VnTrace("vidxu_Aveo_I2cRead  Index:0x%08x  -> Fail", Lo(t->slave));
    return 0;
  }
  // Exactly one byte comes back, into read[0], whatever read_length asks for.
  t->read[0] = answer[1];
  return 1;
}

int vidxu_Aveo_I2cWrite(void* control, VnI2cTransfer* t) {
  if (!I2cLengthsValid(*t))
    return 0;
  // Command 0x05 carries the single data byte read[0] in byte 1.
  uint8_t command[kXuCommandBytes] = {0x05, t->read[0]};
  AveoI2cFields(*t, command);
  return AveoSet(control, command);
}

int vidxu_Etron_RegRead(void* control, uint8_t block[kXuEtronBlockBytes]) {
  // The block's length byte caps how many answer bytes are copied, at most kVnCustomCommandBytes.
  uint8_t n = block[4];
  if (n > kVnCustomCommandBytes) {
    VnTrace("vidxu_Etron_RegRead  Fail");
    return 0;
  }
  uint8_t header[kXuEtronDataBytes];
  EtronHeader(block, 0xD0, header);
  uint8_t answer[kXuEtronDataBytes] = {};
  // The read is a header set with op 0xD0 followed by a 256-byte data get.
  if (!Set(control, kVnXuEtron, kXuEtronHeader, header, kXuEtronHeaderBytes) ||
      !Get(control, kVnXuEtron, kXuEtronData, answer, kXuEtronDataBytes)) {
    VnTrace("vidxu_Etron_RegRead  Fail");
    return 0;
  }
  // The 32 result bytes after the block header are cleared, then the first n answer bytes fill
  // them.
  std::memset(block + 5, 0, kVnCustomCommandBytes);
  std::memcpy(block + 5, answer, n);
  VnTrace("vidxu_Etron_RegRead OK -> 0x%X ", block[5]);
  return 1;
}

int vidxu_Etron_RegWrite(void* control, const uint8_t block[kXuEtronBlockBytes]) {
  uint8_t n = block[4];
  if (n > kVnCustomCommandBytes) {
    VnTrace("vidxu_Etron_RegRead  Fail");
    return 0;
  }
  uint8_t data[kXuEtronDataBytes] = {};
  // The data goes out first as a full 256-byte set, and the operation's result is that of the
  // following header set with op 0xD1.
  std::memcpy(data, block + 5, n);
  Set(control, kVnXuEtron, kXuEtronData, data, kXuEtronDataBytes);  // not looked at
  uint8_t header[kXuEtronDataBytes];
  EtronHeader(block, 0xD1, header);
  int ok = Set(control, kVnXuEtron, kXuEtronHeader, header, kXuEtronHeaderBytes);
  if (!ok)
    VnTrace("vidxu_Etron_RegRead  Fail");
  return ok;
}

int vidxu_Custom_CMD_Read(void* control, VnCustomBuffer* buffer) {
  uint8_t* r = buffer->bytes;
  switch (CurrentXuKind()) {
    case kVnXuVarnel: {
      // Kind 0 sends r[1..32] on the custom-read selector and reads 32 bytes back from it.
      if (!Set(control, kVnXuVarnel, kXuCustomRead, r + 1, kXuCommandBytes))
        return 0;
      uint8_t answer[kXuCommandBytes] = {};
      if (!Get(control, kVnXuVarnel, kXuCustomRead, answer, kXuCommandBytes))
        return 0;  // a failed get is a failed read, the record stays as it was
      // Answer byte 0 is the unit's status byte; the payload follows it.
      VnCustomAnswer(answer + 1, kXuCommandBytes - 1, buffer);
      return 1;
    }
    case kVnXuVn2750:
      return Kind1CustomRead(control, buffer);
    case kVnXuEtron: {
      // Kind 2 builds the block {r[0], 1, r[1], 0, r[2]}, so r[2] is the read length.
      if (r[2] > kVnCustomCommandBytes)
        return 0;
      uint8_t block[kXuEtronBlockBytes] = {r[0], 1, r[1], 0, r[2]};
      TraceEtronBlock("vidxu_Custom_CMD_Read", block);
      if (!vidxu_Etron_RegRead(control, block))
        return 0;
      // All 32 result bytes go back into r[1..], zero past the read length.
      std::memcpy(r + 1, block + 5, kVnCustomCommandBytes);
      return 1;
    }
    default:
      return 0;
  }
}

int vidxu_Custom_CMD_Write(void* control, VnCustomBuffer* buffer) {
  uint8_t* r = buffer->bytes;
  switch (CurrentXuKind()) {
    case kVnXuVarnel:
      // Kind 0 sends r[1..32] as one set, and r[0] is not sent.
      return Set(control, kVnXuVarnel, kXuCustomWrite, r + 1, kXuCommandBytes);
    case kVnXuVn2750:
      return Kind1CustomWrite(control, buffer);
    case kVnXuEtron: {
      // Kind 2 writes r[2] bytes taken from r[3] onward, at most 30 so they stay within the
      // record.
      uint8_t n = r[2];
      if (n > kKind2WriteCount)
        return 0;
      uint8_t block[kXuEtronBlockBytes] = {r[0], 1, r[1], 0, n};
      std::memcpy(block + 5, r + 3, n);
      TraceEtronBlock("vidxu_Custom_CMD_Write", block);
      return vidxu_Etron_RegWrite(control, block);
    }
    default:
      return 0;
  }
}

int vidxu_GetChipGen(void* control, uint8_t* generation) {
  // Four bytes of the generation register are read through the full fallback chain, and only the
  // low byte decides the generation.
  VnRegRequest reg = {kVnRegGeneration, 4, 0};
  if (!vidxu_RegRead(control, &reg)) {
    *generation = kVnGen1;
    return 0;
  }
  *generation = vnVidHidCls_ChipGenOfRegister0(static_cast<uint8_t>(reg.value & 0xFF));
  return 1;
}

int vidxu_SendSelector(void* control, int direction, ULONG selector, const uint8_t data[32]) {
  // Only directions 0 and 1 are accepted, and both send the same 32-byte set.
  if (direction != 0 && direction != 1)
    return 0;
  return Set(control, kVnXuVarnel, selector, data, kXuCommandBytes);
}

void VnFillUvcRoutes(DevLibRoutes* routes) {
  routes->vidxu_Custom_CMD_Read = &vidxu_Custom_CMD_Read;
  routes->vidxu_Custom_CMD_Write = &vidxu_Custom_CMD_Write;
  routes->vidxu_RegRead = &vidxu_RegRead;
  routes->vidxu_RegWrite = &vidxu_RegWrite;
  routes->vidxu_Aveo_RegRead = &vidxu_Aveo_RegRead;
  routes->vidxu_Aveo_RegWrite = &vidxu_Aveo_RegWrite;
  routes->vidxu_I2cRead = &vidxu_I2cRead;
  routes->vidxu_I2cWrite = &vidxu_I2cWrite;
  routes->vidxu_Aveo_I2cRead = &vidxu_Aveo_I2cRead;
  routes->vidxu_Aveo_I2cWrite = &vidxu_Aveo_I2cWrite;
  routes->vidxu_PassThroughRead = &vidxu_PassThroughRead;
  routes->vidxu_PassThroughWrite = &vidxu_PassThroughWrite;
  routes->vidxu_GetChipGen = &vidxu_GetChipGen;
  routes->EnumVideoDevice = &EnumVideoDevice;
  routes->EnumVideoDeviceByVidPid = &EnumVideoDeviceByVidPid;
  // Device objects handed out by the enumerators are released through the DirectShow seam.
  routes->ReleaseDeviceObject = [](void* object) { w32::DShowSeam().Current().Release(object); };
}
