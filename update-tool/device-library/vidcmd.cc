/*
 * Builds every vendor command as one 33-byte property transfer on the VN2750 unit. Selector-1
 * commands (code, arguments, 0xFF filler) handle the address, data loading, length, checksum,
 * programming and status. Selector-2 commands (three leading bytes, zeros after) reach memory,
 * registers and I2C. The selector-2 memory and register calls first ask the chip type and place
 * their operation byte according to it, so each one costs a query round trip. Flash writes chain
 * set-address, load, set-length and checksum, compare the device's sum with the local CRC-16, then
 * program. vidcmd_WriteBlock saves three registers in file-scope slots, writes the block, then
 * restores them.
 */
#include "update-tool/device-library/vidcmd.h"

#include <cstring>

#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/VnKsCall.h"
#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32Seams.h"

namespace {

// The reset and 0xF8 waits are taken only after their command was accepted. The attempt gap is
// taken only before a second or third try.
constexpr DWORD kAttemptGapMs = 50;
constexpr DWORD kAfterResetMs = 500;
constexpr DWORD kAfterGuardF8Ms = 1000;
constexpr DWORD kAfterFinishMs = 1;
constexpr int kWriteAttempts = 3;
// Start addresses of flash regions 0 to 2, indexed directly by the region number. The callers
// range-check the region before indexing.
constexpr uint16_t kRegionBase[3] = {0xDF00, 0xD000, 0xC000};

// Registers saved between the prepare and restore steps of a block write.
uint16_t g_saved_bf76 = 0;
uint16_t g_saved_0107 = 0;
uint16_t g_saved_0109 = 0;

// Sleeps through the time seam, so the seam in force decides how each wait is carried out.
void Pause(DWORD ms) {
  w32::TimeSeam().Current().Sleep(ms);
}

// Splits every address and value little-endian: 0x1234 gives Lo 0x34 and Hi 0x12.
uint8_t Lo(uint16_t v) {
  return static_cast<uint8_t>(v & 0xFF);
}
uint8_t Hi(uint16_t v) {
  return static_cast<uint8_t>(v >> 8);
}

// A selector-1 command: code, `n` argument bytes, 0xFF after them.
int Sel1Set(void* control, uint8_t code, const uint8_t* args, size_t n) {
  uint8_t c[kVidcmdBytes];
  // Filling with 0xFF first leaves every byte after the arguments at 0xFF. `n` may be at most 32,
  // the bytes that follow the code.
  std::memset(c, 0xFF, sizeof(c));
  c[0] = code;
  if (n)
    std::memcpy(c + 1, args, n);
  return vidcmd_Set(control, kVidcmdSelector1, kVidcmdNode, c, kVidcmdBytes);
}
int Sel1Word(void* control, uint8_t code, uint16_t v) {
  // Argument bytes 1-2 carry the word, low byte first.
  uint8_t args[2] = {Lo(v), Hi(v)};
  return Sel1Set(control, code, args, 2);
}
int Sel1Get(void* control, uint8_t answer[kVidcmdBytes]) {
  return vidcmd_Get(control, kVidcmdSelector1, kVidcmdNode, answer, kVidcmdBytes);
}

// A selector-2 command of three named bytes.
int Sel2Set(void* control, uint8_t b0, uint8_t b1, uint8_t b2) {
  // Aggregate initialisation zeroes bytes 3 to 32.
  uint8_t c[kVidcmdBytes] = {b0, b1, b2};
  return vidcmd_Set(control, kVidcmdSelector2, kVidcmdNode, c, kVidcmdBytes);
}
int Sel2Get(void* control, uint8_t answer[kVidcmdBytes]) {
  return vidcmd_Get(control, kVidcmdSelector2, kVidcmdNode, answer, kVidcmdBytes);
}
// Set, then get; answer bytes 1-2 into `out`.
int Sel2Read(void* control, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t out[2]) {
  uint8_t a[kVidcmdBytes] = {};
  // If either transfer fails the result is 1 and `out` is left untouched. The get is not sent when
  // the set fails.
  if (!Sel2Set(control, b0, b1, b2) || !Sel2Get(control, a))
    return kVidcmdTransferFailed;
  out[0] = a[1];
  out[1] = a[2];
  return kVidcmdOk;
}
// Maps the selector-1 helpers' 1/0 to result codes 0 and 4.
int Ok4(int ok) {
  return ok ? kVidcmdOk : kVidcmdCommandFailed;
}

// Set, then get of a selector-1 command whose answer starts at byte 0.
int Sel1Query(void* control, uint8_t code, uint8_t answer[kVidcmdBytes]) {
  // Returns 1/0, not a result code. The command carries no arguments, so bytes 1-32 go out as
  // 0xFF.
  return Sel1Set(control, code, nullptr, 0) && Sel1Get(control, answer);
}

// Shared by both flash entry points. With region -1 it programs with 0x10, finishes with 0x11 and
// waits 1 ms. With region 0 to 2 it programs with 0x20 and returns that result without sending a
// finish command.
int FlashWrite(void* control, uint16_t address, const uint8_t* data, uint8_t size, int region) {
  if (!control)
    return kVidcmdNoDevice;
  if (size > kVidcmdDataBytes)
    return kVidcmdCommandFailed;
  uint16_t checksum = 0;
  // Each step returns 0 on success, so any non-zero result ends the chain and the later steps are
  // not sent.
  if (vidcmd_SetAddress(control, address) || vidcmd_LoadData(control, data, size) ||
      vidcmd_SetLength(control, size) || vidcmd_GetChecksum(control, &checksum))
    return kVidcmdCommandFailed;
  // The device's checksum must equal the local CRC over all `size` bytes, with no positions
  // skipped. A mismatch returns before anything is programmed.
  if (checksum != vidcmd_Crc16(data, size))
    return kVidcmdCommandFailed;
  if (region >= 0)
    return vidcmd_Program(control, true);
  if (vidcmd_Program(control, false) || vidcmd_Finish(control, false))
    return kVidcmdCommandFailed;
  Pause(kAfterFinishMs);
  return kVidcmdOk;
}

}  // namespace

int vidcmd_Get(void* control, ULONG selector, ULONG node, uint8_t* data, ULONG length) {
  // Names the unit by the kVnXuVn2750 entry of kVnXuTable; `true` selects the get direction.
  return VnKsCall(control, kVnXuTable[kVnXuVn2750].guid, node, selector, true, data, length,
                  kVnKsOnlySOk);
}

int vidcmd_Set(void* control, ULONG selector, ULONG node, const uint8_t* data, ULONG length) {
  // `false` selects the set direction. The cast only adapts the const buffer to VnKsCall's
  // parameter type.
  return VnKsCall(control, kVnXuTable[kVnXuVn2750].guid, node, selector, false,
                  const_cast<uint8_t*>(data), length, kVnKsOnlySOk);
}

int vidcmd_SetAddress(void* control, uint16_t address) {
  return Ok4(Sel1Word(control, 0x00, address));
}

int vidcmd_LoadData(void* control, const uint8_t* data, size_t size) {
  // Whole 32-byte commands, then what is left as one shorter command (0xFF after it).
  size_t at = 0;
  // For example, 70 bytes go out as 32, 32 and 6. Size 0 still sends one 0x01 command holding only
  // filler, because the body runs before the test.
  do {
    size_t n = size - at < kVidcmdDataBytes ? size - at : kVidcmdDataBytes;
    if (!Sel1Set(control, 0x01, data + at, n))
      return kVidcmdCommandFailed;
    at += n;
  } while (at < size);
  return kVidcmdOk;
}

int vidcmd_SetLength(void* control, uint16_t length) {
  return Ok4(Sel1Word(control, 0x02, length));
}

int vidcmd_GetChecksum(void* control, uint16_t* checksum) {
  uint8_t a[kVidcmdBytes] = {};
  if (!Sel1Query(control, 0x03, a))
    return kVidcmdCommandFailed;
  *checksum = static_cast<uint16_t>(a[0] | (a[1] << 8));
  return kVidcmdOk;
}

int vidcmd_Program(void* control, bool second_target) {
  return Ok4(Sel1Set(control, second_target ? 0x20 : 0x10, nullptr, 0));
}

int vidcmd_Finish(void* control, bool second_target) {
  return Ok4(Sel1Set(control, second_target ? 0x21 : 0x11, nullptr, 0));
}

int vidcmd_QueryStatus(void* control, bool second_target, uint8_t data[kVidcmdDataBytes]) {
  uint8_t a[kVidcmdBytes] = {};
  if (!Sel1Query(control, second_target ? 0x22 : 0x12, a))
    return kVidcmdCommandFailed;
  // Byte 0 is the status. Any value other than 1 gives 5 and leaves `data` unwritten.
  if (a[0] != 1)
    return kVidcmdBadStatus;
  if (data)
    std::memcpy(data, a + 1, kVidcmdDataBytes);
  return kVidcmdOk;
}

int vidcmd_SendGuard24(void* control) {
  return Ok4(Sel1Word(control, 0x24, kVidcmdGuard24));
}

int vidcmd_SendGuard25(void* control) {
  return Ok4(Sel1Word(control, 0x25, kVidcmdGuard25));
}

int vidcmd_Reset(void* control) {
  // Returns 1/0 rather than a result code. The 500 ms wait follows only an accepted reset.
  if (!Sel1Set(control, 0x5A, nullptr, 0))
    return 0;
  Pause(kAfterResetMs);
  return 1;
}

int vidcmd_RegWriteF0(void* control, uint16_t address, uint8_t value) {
  // Uses two commands: 0xF0 carries the address and 0xF1 the single value byte. The second is
  // skipped if the first fails.
  if (!Sel1Word(control, 0xF0, address) || !Sel1Set(control, 0xF1, &value, 1))
    return kVidcmdTransferFailed;
  return kVidcmdOk;
}

int vidcmd_RegReadF2(void* control, uint16_t address, uint8_t* value) {
  uint8_t a[kVidcmdBytes] = {};
  // The get follows 0xF2 directly, and the value is answer byte 0.
  if (!Sel1Word(control, 0xF2, address) || !Sel1Get(control, a))
    return kVidcmdTransferFailed;
  *value = a[0];
  return kVidcmdOk;
}

int vidcmd_ReadF3(void* control, uint16_t address, uint8_t out[32]) {
  uint8_t a[kVidcmdBytes] = {};
  if (!Sel1Word(control, 0xF3, address) || !Sel1Get(control, a))
    return kVidcmdCommandFailed;
  // Only answer bytes 0-31 are copied; byte 32 is dropped.
  std::memcpy(out, a, 32);
  return kVidcmdOk;
}

int vidcmd_SendGuardF8(void* control) {
  if (!Sel1Word(control, 0xF8, kVidcmdGuardF8))
    return kVidcmdTransferFailed;
  Pause(kAfterGuardF8Ms);
  return kVidcmdOk;
}

int vidcmd_GetChipType(void* control) {
  uint8_t a[kVidcmdBytes] = {};
  // Sends 07 07 00 and reads the type from answer byte 1. A failed transfer, or any value other
  // than 1 or 2, yields 0.
  if (!Sel2Set(control, 0x07, 0x07, 0x00) || !Sel2Get(control, a))
    return 0;
  return a[1] == 1 ? 1 : a[1] == 2 ? 2 : 0;
}

int vidcmd_MemRead(void* control, uint16_t address, uint8_t out[2]) {
  // The chip type decides where operation byte 0x04 goes. Address 0x1234 is sent as 04 34 12 on
  // type 1 and 34 04 12 on type 2. Any other type sends 00 00 00, with no address at all.
  switch (vidcmd_GetChipType(control)) {
    case 1:
      return Sel2Read(control, 0x04, Lo(address), Hi(address), out);
    case 2:
      return Sel2Read(control, Lo(address), 0x04, Hi(address), out);
    default:
      return Sel2Read(control, 0, 0, 0, out);
  }
}

int vidcmd_RegRead(void* control, uint16_t address, uint8_t out[2]) {
  // The default layout 00 lo 00 carries only the low byte of the address.
  switch (vidcmd_GetChipType(control)) {
    case 1:
      return Sel2Read(control, 0x01, Lo(address), Hi(address), out);
    case 2:
      return Sel2Read(control, Lo(address), 0x01, Hi(address), out);
    default:
      return Sel2Read(control, 0x00, Lo(address), 0x00, out);
  }
}

int vidcmd_Space2Read(void* control, uint16_t address, uint8_t out[2]) {
  // Type 1 returns 1 without sending anything after the type query.
  switch (vidcmd_GetChipType(control)) {
    case 1:
      return kVidcmdTransferFailed;
    case 2:
      return Sel2Read(control, Lo(address), 0x00, Hi(address), out);
    default:
      return Sel2Read(control, 0x00, Lo(address), 0x01, out);
  }
}

int vidcmd_RegWrite(void* control, uint16_t address, uint16_t value) {
  int ok = 0;
  // The address and the value go in two separate sets, and the value set is skipped if the address
  // set fails. For example, type 1 with address 0x0102 and value 0xABCD sends 01 02 01, then 03 CD
  // AB.
  switch (vidcmd_GetChipType(control)) {
    case 1:
      ok = Sel2Set(control, 0x01, Lo(address), Hi(address)) &&
           Sel2Set(control, 0x03, Lo(value), Hi(value));
      break;
    case 2:
      ok = Sel2Set(control, Lo(address), 0x01, Hi(address)) &&
           Sel2Set(control, Lo(value), 0x03, Hi(value));
      break;
    default:
      ok =
          Sel2Set(control, 0x00, Lo(address), 0x00) && Sel2Set(control, 0x01, Lo(value), Hi(value));
      break;
  }
  return ok ? kVidcmdOk : kVidcmdTransferFailed;
}

int vidcmd_Space2Write(void* control, uint16_t address, uint16_t value) {
  int ok = 0;
  // Uses the same two-set pattern as vidcmd_RegWrite, with operation 0x02 on type 2 and third
  // address byte 0x01 on other types.
  switch (vidcmd_GetChipType(control)) {
    case 1:
      return kVidcmdTransferFailed;
    case 2:
      ok = Sel2Set(control, Lo(address), 0x00, Hi(address)) &&
           Sel2Set(control, Lo(value), 0x02, Hi(value));
      break;
    default:
      ok =
          Sel2Set(control, 0x00, Lo(address), 0x01) && Sel2Set(control, 0x01, Lo(value), Hi(value));
      break;
  }
  return ok ? kVidcmdOk : kVidcmdTransferFailed;
}

int vidcmd_I2cRead(void* control,
                   uint16_t sub_address,
                   uint8_t device,
                   uint8_t length,
                   uint8_t flags,
                   uint16_t* value) {
  // Byte 6 packs bit 1 of `length` into bit 0 and bit 1 of `flags` into bit 4. Length 2 with flags
  // 2 gives 0x11; length 1 with flags 0 gives 0x00. Bytes 1-2 are zero in a read.
  uint8_t c[kVidcmdBytes] = {0xE0,
                             0,
                             0,
                             Lo(sub_address),
                             Hi(sub_address),
                             device,
                             static_cast<uint8_t>(((length >> 1) & 1) | (((flags >> 1) & 1) << 4))};
  uint8_t a[kVidcmdBytes] = {};
  if (!vidcmd_Set(control, kVidcmdSelector2, kVidcmdNode, c, kVidcmdBytes) || !Sel2Get(control, a))
    return kVidcmdTransferFailed;
  *value = static_cast<uint16_t>(a[1] | (a[2] << 8));
  return kVidcmdOk;
}

int vidcmd_I2cWrite(void* control,
                    uint16_t sub_address,
                    uint8_t device,
                    uint16_t value,
                    uint8_t length,
                    uint8_t flags) {
  // Uses the read's layout with code 0x05 and the value in bytes 1-2. Nothing is read back.
  uint8_t c[kVidcmdBytes] = {0x05,
                             Lo(value),
                             Hi(value),
                             Lo(sub_address),
                             Hi(sub_address),
                             device,
                             static_cast<uint8_t>(((length >> 1) & 1) | (((flags >> 1) & 1) << 4))};
  return vidcmd_Set(control, kVidcmdSelector2, kVidcmdNode, c, kVidcmdBytes)
             ? kVidcmdOk
             : kVidcmdTransferFailed;
}

int vidcmd_F0Read(void* control, uint16_t address, uint8_t out[2]) {
  // Sends 0xF0 in byte 0 without a chip-type query.
  return Sel2Read(control, 0xF0, Lo(address), Hi(address), out);
}

int vidcmd_Raw(void* control, uint8_t code, uint16_t value) {
  // `code` goes into byte 0 as given, with no chip-type query.
  return Sel2Set(control, code, Lo(value), Hi(value)) ? kVidcmdOk : kVidcmdTransferFailed;
}

int vidcmd_ReadBytes(void* control, uint16_t address, uint8_t* buffer, uint8_t count) {
  // Bytes are gathered in a local array, so `buffer` stays untouched if any read fails. A count of
  // at most 255 always fits.
  uint8_t bytes[256];
  // Makes one vidcmd_MemRead per byte, each with its own chip-type query, so four property
  // transfers per byte. The address cast wraps: reading two bytes from 0xFFFF reads 0xFFFF, then
  // 0x0000.
  for (int i = 0; i < count; ++i) {
    uint8_t two[2] = {};
    if (vidcmd_MemRead(control, static_cast<uint16_t>(address + i), two) != kVidcmdOk)
      return 0;
    bytes[i] = two[0];  // answer byte 1
  }
  if (count)
    std::memcpy(buffer, bytes, count);
  return 1;
}

int vidcmd_WriteBlock(void* control, uint16_t address, const uint8_t* data, uint8_t count) {
  // Prepares the device: writes 0x20 to 0xA176, which is never saved or restored, then saves
  // 0xBF76 and sets it to 0x20.
  if (vidcmd_RegWriteF0(control, 0xA176, 0x20) != kVidcmdOk)
    return 0;
  uint8_t v = 0;
  if (vidcmd_RegReadF2(control, 0xBF76, &v) != kVidcmdOk)
    return 0;
  g_saved_bf76 = v;
  if (vidcmd_RegWriteF0(control, 0xBF76, 0x20) != kVidcmdOk)
    return 0;
  if (vidcmd_RegReadF2(control, 0x0109, &v) != kVidcmdOk)
    return 0;
  g_saved_0109 = v;
  // Keeps bits 0-3 and 6 and sets bits 5 and 7. A saved 0xFF becomes 0xEF, and 0x00 becomes 0xA0.
  if (vidcmd_RegWriteF0(control, 0x0109, static_cast<uint8_t>((v & 0x4F) | 0xA0)) != kVidcmdOk)
    return 0;
  v = 0;
  vidcmd_RegReadF2(control, 0x0107, &v);  // not checked: the saved value is then 0
  g_saved_0107 = v;
  // Clears bit 0 of the value that was read.
  if (vidcmd_RegWriteF0(control, 0x0107, static_cast<uint8_t>(v & 0xFE)) != kVidcmdOk)
    return 0;

  bool written = false;
  // Makes up to three tries of address, load, length and program. Each try stops at its first
  // failing step, and the next try starts again from the address. No checksum or finish command is
  // sent here.
  for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
    if (attempt)
      Pause(kAttemptGapMs);
    written = vidcmd_SetAddress(control, address) == kVidcmdOk &&
              vidcmd_LoadData(control, data, count) == kVidcmdOk &&
              vidcmd_SetLength(control, count) == kVidcmdOk &&
              vidcmd_Program(control, false) == kVidcmdOk;
  }

  // The registers are restored whether or not the write succeeded, in the order 0xBF76, 0x0107,
  // 0x0109. Restoring stops at the first failed write.
  bool restored =
      vidcmd_RegWriteF0(control, 0xBF76, static_cast<uint8_t>(g_saved_bf76)) == kVidcmdOk &&
      vidcmd_RegWriteF0(control, 0x0107, static_cast<uint8_t>(g_saved_0107)) == kVidcmdOk &&
      vidcmd_RegWriteF0(control, 0x0109, static_cast<uint8_t>(g_saved_0109)) == kVidcmdOk;
  return written && restored ? 1 : 0;
}

uint16_t vidcmd_Crc16(const uint8_t* data, size_t size, bool skip_31_32) {
  // Shifts MSB-first with polynomial 0x1021 from an initial value of 0. A single byte 0x01 gives
  // 0x0100 after the xor, then seven plain shifts reach 0x8000, and the eighth shift xors in
  // 0x1021, giving 0x1021. Empty input gives 0.
  uint16_t crc = 0;
  for (size_t i = 0; i < size; ++i) {
    // Skipped positions are left out entirely, not counted as zero bytes.
    if (skip_31_32 && (i == 31 || i == 32))
      continue;
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

int vidcmd_BlockRead(void* control, uint16_t index, uint8_t size, uint8_t* out) {
  if (!control)
    return kVidcmdNoDevice;
  // Oversized requests give 1 here, before anything is sent.
  if (size > kVidcmdDataBytes)
    return kVidcmdTransferFailed;
  uint8_t data[kVidcmdDataBytes] = {};
  // The device address is index times size, cut to 16 bits: index 3 with size 32 reads from
  // 0x0060. Any failing step, including a bad status, gives 1 and leaves `out` untouched.
  if (vidcmd_SetAddress(control, static_cast<uint16_t>(index * size)) ||
      vidcmd_SetLength(control, size) || vidcmd_QueryStatus(control, false, data) != kVidcmdOk)
    return kVidcmdTransferFailed;
  // Keeps only the first `size` of the 32 status-answer bytes.
  std::memcpy(out, data, size);
  return kVidcmdOk;
}

int vidcmd_FlashBlockWrite(void* control, uint16_t index, const uint8_t* data, uint8_t size) {
  // Region -1 selects the first target and the finish step inside FlashWrite.
  return FlashWrite(control, static_cast<uint16_t>(index * size), data, size, -1);
}

int vidcmd_FlashRegionBlockWrite(void* control,
                                 int region,
                                 uint16_t index,
                                 const uint8_t* data,
                                 uint8_t size) {
  if (region < 0 || region > 2)
    return kVidcmdUnsupported;
  // The address is the region base plus index times size, wrapped to 16 bits. Region 1, index 2,
  // size 32 gives 0xD040.
  return FlashWrite(control, static_cast<uint16_t>(kRegionBase[region] + index * size), data, size,
                    region);
}

int vidcmd_BlockVerify(void* control, uint16_t index, uint8_t size) {
  // A failed address or length command gives 1. After that, any status result other than 0,
  // including a failed transfer, is reported as 5.
  if (vidcmd_SetAddress(control, static_cast<uint16_t>(index * size)) ||
      vidcmd_SetLength(control, size))
    return kVidcmdTransferFailed;
  return vidcmd_QueryStatus(control, false, nullptr) == kVidcmdOk ? kVidcmdOk : kVidcmdBadStatus;
}

int vidcmd_RegionRead(void* control, int region, uint16_t index, uint8_t out[32]) {
  if (region < 0 || region > 2)
    return kVidcmdUnsupported;
  // Reads 32 bytes per index from the region base: region 2, index 1 reads at 0xC020. The sum
  // wraps at 16 bits.
  return vidcmd_ReadF3(control, static_cast<uint16_t>(kRegionBase[region] + index * 32), out);
}

int vidcmd_ReadStrings(void* control, uint8_t first[16], uint8_t second[16]) {
  // The type is checked once here; each vidcmd_MemRead below asks for the type again.
  int type = vidcmd_GetChipType(control);
  if (type != 1 && type != 2)
    return kVidcmdUnsupported;
  uint8_t bytes[32];
  // Makes sixteen reads at 0x0050, 0x0052 … 0x006E, each supplying two bytes, and turns 0xFF bytes
  // into 0. Bytes 0-15 fill `first` and bytes 16-31 fill `second`, both written only after every
  // read succeeds.
  for (int i = 0; i < 32; i += 2) {
    uint8_t two[2];
    if (vidcmd_MemRead(control, static_cast<uint16_t>(0x50 + i), two) != kVidcmdOk)
      return kVidcmdTransferFailed;
    bytes[i] = two[0] == 0xFF ? 0 : two[0];
    bytes[i + 1] = two[1] == 0xFF ? 0 : two[1];
  }
  std::memcpy(first, bytes, 16);
  std::memcpy(second, bytes + 16, 16);
  return kVidcmdOk;
}
