// The bridge's feature-report commands (see hidreq.h).
#include "update-tool/device-library/hidreq.h"

#include <cstring>

#include "update-tool/device-library/hidFind.h"
#include "windows/win32/Win32Hid.h"

namespace {

// Command codes of report 0x87 (basic) and 0x97 (extended).
enum : uint8_t {
  kCmdRegRead8 = 0x00,
  kCmdRegWrite8 = 0x01,
  kCmdI2cRead0 = 0x02,
  kCmdI2cWrite0 = 0x03,
  kCmdDataRead = 0x04,
  kCmdDataWrite = 0x05,
  kCmdI2cRead1 = 0x06,
  kCmdI2cWrite1 = 0x07,
  kCmdRegRead16 = 0x08,
  kCmdRegWrite16 = 0x09,
  kCmdPassRead = 0x0A,
  kCmdPassWrite = 0x0B,
  kCmdExtI2cRead = 0x0C,
  kCmdExtI2cWrite = 0x0D,
  kCmdExtCustomRead = 0x1D,
  kCmdExtCustomWrite = 0x1E,
};

constexpr uint8_t kI2cStatusBusy = 0x10;  // register 0x05 bit 4: the last basic transfer failed

HANDLE Handle(void* device) {
  return static_cast<HANDLE>(device);
}

// Sends report 0x87 with four bytes: the code and three parameters. Most commands are then
// followed by a data report get or set.
int Command(void* device, uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
  const uint8_t bytes[kHidCommandBytes] = {code, p1, p2, p3};
  return hid_SetFeature(Handle(device), kHidReportCommand, bytes, kHidCommandBytes);
}

int GetBlock(void* device, uint8_t* block) {
  return hid_GetFeature(Handle(device), kHidReportData, block, kHidBlockBytes);
}

int SetBlock(void* device, uint8_t report_id, const uint8_t* block) {
  return hid_SetFeature(Handle(device), report_id, block, kHidBlockBytes);
}

// Reads little-endian: bytes 78 56 34 12 give 0x12345678.
uint32_t Le32(const uint8_t* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
}

uint8_t FlagF(const VnI2cTransfer& t) {
  return (t.flags & kVnI2cFlagOption) ? 1 : 0;
}

// Mode 0 reads the bridge's I2C status after a basic transfer; a status that cannot be read
// fails the transfer as a set bit 4 does.
int StatusOk(void* device, int mode) {
  if (mode != 0)
    return 1;
  VnRegRequest status = {kVnRegI2cStatus, 1, 0};
  // A status of 0x12 has bit 4 set and fails the transfer; 0x02 passes.
  return hidreg_RegRead(device, &status) && !(status.value & kI2cStatusBusy);
}

// Data block of the basic I2C and pass-through writes: a, count, b, the write bytes (when
// `with_write`), then the first `second` bytes of `tail`. Zero-filled.
void BasicWriteBlock(uint8_t* block,
                     uint8_t a,
                     uint8_t b,
                     const uint8_t* write,
                     int write_length,
                     bool with_write,
                     const uint8_t* tail,
                     int second) {
  // With a=0xA0, two write bytes with `with_write` and second 3, block[1] is 5, bytes 3–4 hold the
  // write bytes and bytes 5–7 the tail.
  memset(block, 0, kHidBlockBytes);
  block[0] = a;
  block[1] = static_cast<uint8_t>(write_length + second);
  block[2] = b;
  int at = 3;
  if (with_write) {
    memcpy(block + at, write, write_length);
    at += write_length;
  }
  memcpy(block + at, tail, second);
}

// Gets a 40-byte answer for a read buffer: the buffer becomes zeros and the answer once it is
// known that the transfer succeeded.
void StoreAnswer(uint8_t* read, const uint8_t* answer) {
  memset(read, 0, kVnI2cBufferBytes);
  memcpy(read, answer, kHidBlockBytes);
}

}  // namespace

// Reads 4 bytes at register 0x0000 with the 16-bit read and takes the generation from the high
// nibble of the first byte: 0xB3 gives generation 5, 0xC0 gives generation 6, and anything else
// gives generation 1. When the command or the answer fails, the generation is still set to 1 and 0
// is returned.
int hidreg_GetChipGen(void* device, uint8_t* generation) {
  uint8_t answer[kHidBlockBytes];
  if (!Command(device, kCmdRegRead16, 0x00, 0x00, 0x04) || !GetBlock(device, answer)) {
    *generation = kVnGen1;
    return 0;
  }
  switch (answer[0] & 0xF0) {
    case 0xB0:
      *generation = kVnGen5;
      break;
    case 0xC0:
      *generation = kVnGen6;
      break;
    default:
      *generation = kVnGen1;
      break;
  }
  return 1;
}

// Queries the generation on every read, and a failed query leaves generation 1. Generation 1 with
// an address up to 0xFF uses the 8-bit read (address, length, 0). Every other case uses the 16-bit
// read (low byte, high byte, length), so 0x1234 is sent as 0x34, 0x12.
int hidreg_RegRead(void* device, VnRegRequest* request) {
  uint8_t generation = kVnGen1;
  hidreg_GetChipGen(device, &generation);
  uint16_t address = request->address;
  int sent = generation == kVnGen1 && address <= 0xFF
                 ? Command(device, kCmdRegRead8, address & 0xFF, request->length, 0)
                 : Command(device, kCmdRegRead16, address & 0xFF, address >> 8, request->length);
  if (!sent)
    return 0;
  uint8_t answer[kHidBlockBytes];
  if (!GetBlock(device, answer)) {
    VnTrace("hidreg_RegRead Add:0x%04x Len:0x%02x -> Fail", address, request->length);
    return 0;
  }
  request->value = Le32(answer);
  VnTrace("HID RegRead Add:0x%04x Len:0x%02x -> 0x%08x OK", address, request->length,
          request->value);
  return 1;
}

// Chooses the write form from the generation stored in table entry 0, not from a fresh query. The
// command carries zero parameters; the address, length and value travel in the data report.
int hidreg_RegWrite(void* device, VnRegRequest* request) {
  if (request->length < 1 || request->length > 4)
    return 0;
  uint16_t address = request->address;
  uint8_t block[kHidBlockBytes] = {};
  int sent;
  int at;
  if (VnLib().table[0].chip_gen == kVnGen1 && address <= 0xFF) {
    sent = Command(device, kCmdRegWrite8, 0, 0, 0);
    block[0] = address & 0xFF;
    block[1] = request->length;
    at = 2;
  } else {
    sent = Command(device, kCmdRegWrite16, 0, 0, 0);
    block[0] = address & 0xFF;
    block[1] = address >> 8;
    block[2] = request->length;
    at = 3;
  }
  if (!sent)
    return 0;
  // Value bytes go low byte first: address 0x0106, length 2 and value 0xBEEF give the block 06 01
  // 02 EF BE.
  for (int i = 0; i < request->length; ++i)
    block[at + i] = static_cast<uint8_t>(request->value >> (8 * i));
  int ok = SetBlock(device, kHidReportData, block);
  VnTrace(ok ? "hidreg_RegWrite Add:0x%02x Len:0x%02x -> 0x%02x OK"
             : "hidreg_RegWrite Add:0x%02x Len:0x%02x -> 0x%02x Fail",
          address, request->length, request->value);
  return ok;
}

int hidreq_Data_Read(void* device, VnRegRequest* request) {
  // Only the address's low byte is sent. The answer's first four bytes become the value.
  if (!Command(device, kCmdDataRead, request->address & 0xFF, request->length, 0))
    return 0;
  uint8_t answer[kHidBlockBytes];
  if (!GetBlock(device, answer))
    return 0;
  request->value = Le32(answer);
  return 1;
}

// A length outside 1..4 returns 0 before anything is sent.
int hidreq_Data_Write(void* device, VnRegRequest* request) {
  if (request->length < 1 || request->length > 4)
    return 0;
  if (!Command(device, kCmdDataWrite, 0, 0, 0))
    return 0;
  uint8_t block[kHidBlockBytes] = {};
  block[0] = request->address & 0xFF;
  block[1] = request->length;
  for (int i = 0; i < request->length; ++i)
    block[2 + i] = static_cast<uint8_t>(request->value >> (8 * i));
  return SetBlock(device, kHidReportData, block);
}

// Tries the extended write first. Its block is 0x0D, 0, slave, option flag, write length, the
// write bytes, then the length and bytes carried in the read fields. With two write bytes and
// three more, byte 4 is 2, bytes 5–6 hold the write bytes, byte 7 is 3 and bytes 8–10 hold the
// rest. A basic command and data report are used only when the extended report is refused.
int hidreq_I2C_Write(void* device, VnI2cTransfer* t, int mode) {
  int wlen = t->write_length;
  int rlen = t->read_length;
  // Lengths past the bounds return 0 before anything is sent.
  if (wlen > kVnI2cBufferBytes || rlen > kVnI2cBufferBytes || wlen + rlen > kHidExtWriteMax)
    return 0;
  uint8_t block[kHidBlockBytes] = {};
  block[0] = kCmdExtI2cWrite;
  block[1] = 0x00;
  block[2] = t->slave & 0xFF;
  block[3] = FlagF(*t);
  block[4] = static_cast<uint8_t>(wlen);
  memcpy(block + 5, t->write, wlen);
  block[5 + wlen] = static_cast<uint8_t>(rlen);
  memcpy(block + 6 + wlen, t->read, rlen);
  int ok = SetBlock(device, kHidReportExtended, block);
  VnTrace(
      "HID I2C Write Ex : %s ,RAW Data(8 bytes) : 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
      "0x%02X, 0x%02X.",
      ok ? "OK" : "FAIL", block[0], block[1], block[2], block[3], block[4], block[5], block[6],
      block[7]);
  if (ok) {
    // The bridge took the extended command; the data set that follows it cannot change that.
    SetBlock(device, kHidReportData, block);
    return 1;
  }
  uint8_t F = FlagF(*t);
  // The basic block's third byte is 1 when more bytes follow the write bytes, and the option flag
  // otherwise.
  uint8_t G = rlen != 0 ? 1 : F;
  if (!Command(device, mode == 0 ? kCmdI2cWrite0 : kCmdI2cWrite1, 0, 0, 0))
    return 0;
  // The write bytes are placed in the block only when there are some and the write-phase flag is
  // set.
  BasicWriteBlock(block, t->slave & 0xFF, G, t->write, wlen,
                  wlen != 0 && (t->flags & kVnI2cFlagWritePhase), t->read, rlen);
  if (!SetBlock(device, kHidReportData, block))
    return 0;
  return StatusOk(device, mode);
}

// Lengths past the bounds return 0 before anything is sent. The extended block is 0x0C, 0, slave,
// option flag, write length, the write bytes, then the read length.
int hidreq_I2C_Read(void* device, VnI2cTransfer* t, int mode) {
  int wlen = t->write_length;
  int rlen = t->read_length;
  if (wlen > kHidExtReadMaxWrite || rlen > kVnI2cBufferBytes)
    return 0;
  uint8_t block[kHidBlockBytes] = {};
  block[0] = kCmdExtI2cRead;
  block[1] = 0x00;
  block[2] = t->slave & 0xFF;
  block[3] = FlagF(*t);
  block[4] = static_cast<uint8_t>(wlen);
  memcpy(block + 5, t->write, wlen);
  block[5 + wlen] = static_cast<uint8_t>(rlen);
  int ok = SetBlock(device, kHidReportExtended, block);
  VnTrace(
      "HID I2C Read Ex SetCMD: %s ,RAW Data(8 bytes) : 0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
      "0x%02X, 0x%02X, 0x%02X.",
      ok ? "OK" : "FAIL", block[0], block[1], block[2], block[3], block[4], block[5], block[6],
      block[7]);
  if (ok) {
    // The bridge has extended commands: its answer decides, with no fallback.
    if (!GetBlock(device, block))
      return 0;
    VnTrace(
        "HID I2C Read Ex ReadBack: %s ,RAW Data(8 bytes) :0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X, "
        "0x%02X, 0x%02X, 0x%02X.",
        block[0] >= 1 && block[0] <= kHidExtAnswerMax ? "OK" : "FAIL", block[0], block[1], block[2],
        block[3], block[4], block[5], block[6], block[7]);
    if (block[0] < 1 || block[0] > kHidExtAnswerMax)
      return 0;
    int n = block[0] < rlen ? block[0] : rlen;  // block[0] <= 38 keeps n within the answer
    // Byte 0 of the answer counts the bytes after it. A count of 5 with a read length of 8 copies
    // 5 bytes and leaves the last 3 bytes of the buffer as they were.
    memcpy(t->read, block + 1, n);
    return 1;
  }
  // Basic commands only: the write phase first, as a write of its own.
  if (wlen != 0 && (t->flags & kVnI2cFlagWritePhase)) {
    // The write phase reuses the transfer with no read length, so hidreq_I2C_Write sends only the
    // write bytes, again trying the extended form first.
    VnI2cTransfer write_phase = *t;
    write_phase.read_length = 0;
    if (!hidreq_I2C_Write(device, &write_phase, mode))
      return 0;
  }
  uint8_t code = mode == 0 ? kCmdI2cRead0 : kCmdI2cRead1;
  // Mode 0 always marks the read as the last; other modes pass the option flag.
  uint8_t last = mode == 0 ? 1 : FlagF(*t);
  if (!Command(device, code, t->slave & 0xFF, static_cast<uint8_t>(rlen), last))
    return 0;
  uint8_t answer[kHidBlockBytes];
  // In mode 0 a status read follows the answer, and a set bit 4 fails the read even though the
  // answer was fetched.
  if (!GetBlock(device, answer) || !StatusOk(device, mode))
    return 0;
  StoreAnswer(t->read, answer);
  return 1;
}

// Unlike the I2C write, the write bytes always go into the block, and the record's mode travels as
// the block's third byte.
int hidreq_PassThru_Write(void* device, VnPassThruRecord* r) {
  int wlen = r->write_length;
  int rlen = r->read_length;
  if (wlen + rlen > kHidBasicWriteMax)
    return 0;
  if (!Command(device, kCmdPassWrite, 0, 0, 0))
    return 0;
  uint8_t block[kHidBlockBytes];
  BasicWriteBlock(block, r->target & 0xFF, r->mode, r->write, wlen, true, r->read, rlen);
  return SetBlock(device, kHidReportData, block);
}

int hidreq_PassThru_Read(void* device, VnPassThruRecord* r) {
  // A write phase goes first, as its own pass-through write with mode 0 and no read bytes.
  if (r->write_length != 0) {
    VnPassThruRecord write_phase = *r;
    write_phase.read_length = 0;
    write_phase.mode = 0;
    if (!hidreq_PassThru_Write(device, &write_phase))
      return 0;
  }
  if (!Command(device, kCmdPassRead, r->target & 0xFF, r->read_length, r->mode))
    return 0;
  uint8_t answer[kHidBlockBytes];
  if (!GetBlock(device, answer))
    return 0;
  StoreAnswer(r->read, answer);
  return 1;
}

// Byte 0 of the buffer is kept. Bytes 1..kVnCustomCommandBytes become the payload, zero-padded
// when count is short and clipped when it is long.
void VnCustomAnswer(const uint8_t* payload, int count, VnCustomBuffer* buffer) {
  if (count > kVnCustomCommandBytes)
    count = kVnCustomCommandBytes;
  memset(buffer->bytes + 1, 0, kVnCustomCommandBytes);
  memcpy(buffer->bytes + 1, payload, count);
}

// Sends the extended code 0x1D followed by the buffer's bytes after byte 0, then reads the data
// report. The answer replaces those bytes only when that read succeeds.
int hidreq_Custom_CMD_Read(void* device, VnCustomBuffer* buffer) {
  uint8_t block[kHidBlockBytes] = {};
  block[0] = kCmdExtCustomRead;
  memcpy(block + 1, buffer->bytes + 1, kVnCustomCommandBytes);
  if (!SetBlock(device, kHidReportExtended, block))
    return 0;
  uint8_t answer[kHidBlockBytes] = {};
  int ok = GetBlock(device, answer);
  VnTrace(
      ok ? "[%s] OK. (Data: 0x%X, 0x%X, 0x%X, 0x%X)" : "[%s] Fail. (Data: 0x%X, 0x%X, 0x%X, 0x%X)",
      "hidreq_Custom_CMD_Read", answer[0], answer[1], answer[2], answer[3]);
  if (!ok)
    return 0;
  VnCustomAnswer(answer, kVnCustomCommandBytes, buffer);
  return 1;
}

int hidreq_Custom_CMD_Write(void* device, VnCustomBuffer* buffer) {
  uint8_t block[kHidBlockBytes] = {};
  block[0] = kCmdExtCustomWrite;
  memcpy(block + 1, buffer->bytes + 1, kVnCustomCommandBytes);
  // The data report repeats the same block and is sent only after the extended report was
  // accepted.
  int ok = SetBlock(device, kHidReportExtended, block) && SetBlock(device, kHidReportData, block);
  VnTrace(ok ? "[%s] OK(0x%X, 0x%X, 0x%X, 0x%X)" : "[%s] Fail(0x%X, 0x%X, 0x%X, 0x%X)",
          "hidreq_Custom_CMD_Write", block[0], block[1], block[2], block[3]);
  return ok;
}
