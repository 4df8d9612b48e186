// The device library's HID transport against a bridge whose every answer is fuzz bytes: the
// register, data, I2C (both modes, extended and basic), pass-through and custom operations and
// the generation probe run on them.
//
// Input: a few request bytes, then the platform's side of the exchanges in turn: a set takes one
// byte (odd: the platform refuses it), a get one byte (odd: refused) and 40 answer bytes; past
// the end every set and get is refused.
// Checked: no access out of bounds (the sanitizers), every operation ends, and an operation
// that fails leaves its output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "update-tool/device-library/hidreq.h"
#include "windows/win32/Win32Hid.h"

namespace {

const uint8_t* g_data;
size_t g_left;
int g_device;

bool Take(uint8_t* out, size_t n) {
  if (g_left < n)
    return false;
  memcpy(out, g_data, n);
  g_data += n;
  g_left -= n;
  return true;
}

uint8_t Byte() {
  uint8_t b = 0;
  Take(&b, 1);
  return b;
}

BOOL Set(HANDLE, uint8_t*, ULONG length) {
  if (length < 1 || length > 65)
    abort();
  uint8_t b;
  return Take(&b, 1) && !(b & 1);
}

BOOL Get(HANDLE, uint8_t* buffer, ULONG length) {
  if (length < 1 || length > 65)
    abort();
  uint8_t b;
  if (!Take(&b, 1) || (b & 1))
    return FALSE;
  uint8_t answer[40] = {};
  Take(answer, sizeof(answer));
  memcpy(buffer + 1, answer, length - 1 < 40 ? length - 1 : 40);
  return TRUE;
}

w32::HidCalls Calls() {
  w32::HidCalls calls = w32::PortableHid();
  calls.SetFeature = Set;
  calls.GetFeature = Get;
  return calls;
}

template <typename Record>
void Unchanged(int ok, const Record& before, const Record& after) {
  if (!ok && memcmp(&before, &after, sizeof(Record)) != 0)
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const w32::HidCalls calls = Calls();
  static bool installed = (w32::HidSeam().Install(&calls), true);
  (void)installed;
  g_data = data;
  g_left = size;
  void* device = &g_device;
  VnLib().table[0].chip_gen = Byte() & 1 ? kVnGen5 : kVnGen1;

  uint8_t high = Byte();
  uint8_t low = Byte();
  VnRegRequest reg = {static_cast<uint16_t>(high << 8 | low), Byte(), 0xA5A5A5A5};
  VnRegRequest before = reg;
  Unchanged(hidreg_RegRead(device, &reg), before, reg);
  before = reg;
  Unchanged(hidreq_Data_Read(device, &reg), before, reg);
  before = reg;
  hidreg_RegWrite(device, &reg);
  hidreq_Data_Write(device, &reg);
  if (memcmp(&before, &reg, sizeof(reg)) != 0)
    abort();  // writes never change their request

  VnI2cTransfer t = {};
  t.flags = Byte();
  t.slave = Byte();
  t.write_length = Byte() % 72;
  t.read_length = Byte() % 72;
  memset(t.read, 0xEE, sizeof(t.read));
  for (int mode = 0; mode < 2; ++mode) {
    VnI2cTransfer copy = t;
    Unchanged(hidreq_I2C_Read(device, &t, mode), copy, t);
    copy = t;
    Unchanged(hidreq_I2C_Write(device, &t, mode), copy, t);
    if (copy.write_length != t.write_length || copy.read_length != t.read_length)
      abort();
  }

  VnPassThruRecord p = {};
  p.mode = Byte();
  p.target = Byte();
  p.write_length = Byte() % 72;
  p.read_length = Byte() % 72;
  VnPassThruRecord pass_before = p;
  Unchanged(hidreq_PassThru_Read(device, &p), pass_before, p);
  pass_before = p;
  Unchanged(hidreq_PassThru_Write(device, &p), pass_before, p);

  VnCustomBuffer custom;
  memset(custom.bytes, 0x3C, sizeof(custom.bytes));
  VnCustomBuffer custom_before = custom;
  Unchanged(hidreq_Custom_CMD_Read(device, &custom), custom_before, custom);
  if (custom.bytes[0] != 0x3C)
    abort();  // byte 0 is never the answer's
  hidreq_Custom_CMD_Write(device, &custom);

  uint8_t generation = 0;
  hidreg_GetChipGen(device, &generation);
  if (generation != kVnGen1 && generation != kVnGen5 && generation != kVnGen6)
    abort();
  return 0;
}
