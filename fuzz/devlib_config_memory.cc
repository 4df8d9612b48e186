// The device library's configuration-memory services against a bridge whose memories are fuzz
// bytes: the EEPROM image behind I2C slave 0xA0, and the SPI flash's boot header and
// configuration block behind the pass-through, and the VN2750 configuration memory (its 47-byte
// header and strings) behind the custom commands, read through the real open, read and string
// paths, with a string set on the EEPROM image.
//
// Input: 2 bytes of choices (EEPROM size, string kinds and lengths), 260 EEPROM bytes (the
// header page and the image), 16 boot-header bytes, the configuration block's 320 bytes, then
// the VN2750 memory's 256 bytes; missing bytes read as 0xFF.
// Checked: no access out of bounds (the sanitizers; the 256-byte image is a global), strings come
// back terminated inside the caller's room, and every call ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "update-tool/device-library/BootConfig.h"
#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/I2cEeprom.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Seams.h"

namespace {

int g_device;
DWORD g_tick = 0;

// The library's pauses cost nothing here; each tick read moves time on, so every wait ends.
void NoSleep(DWORD ms) {
  g_tick += ms;
}
DWORD Tick() {
  return ++g_tick;
}
const w32::TimeCalls kTime = {NoSleep, Tick};
std::vector<uint8_t> g_eeprom;
std::vector<uint8_t> g_flash(0x10000, 0xFF);
uint8_t g_vn2750[256];
std::vector<uint8_t> g_command;  // serial command since chip select went low
uint32_t g_out = 0;

int Enumerate() {
  VnLib().table[0].object.store(&g_device);
  VnSetEntryPath(VnLib().table[0], u"fuzz");
  return 1;
}

int RegRead(void*, VnRegRequest* r) {
  r->value = 0;
  return 1;
}
int RegWrite(void*, VnRegRequest*) {
  return 1;
}

int I2c(void*, VnI2cTransfer* t, bool read) {
  if (t->write_length < 2 || t->write_length > 64 || t->read_length > 64)
    abort();
  uint32_t address = (t->write[0] << 8) | t->write[1];
  for (int i = 0; i < t->read_length; ++i) {
    uint8_t& cell = g_eeprom[(address + i) % g_eeprom.size()];
    if (read)
      t->read[i] = cell;
    else
      cell = t->read[i];
  }
  return 1;
}
int I2cRead(void* d, VnI2cTransfer* t, int) {
  return I2c(d, t, true);
}
int I2cWrite(void* d, VnI2cTransfer* t, int) {
  return I2c(d, t, false);
}

// Reads only: the flash answers the read, status (idle) and JEDEC id commands.
int Pass(void*, VnPassThruRecord* p, bool read) {
  if (p->write_length > 64 || p->read_length > 64)
    abort();
  g_command.insert(g_command.end(), p->write, p->write + p->write_length);
  if (read) {
    for (int i = 0; i < p->read_length; ++i, ++g_out) {
      uint8_t op = g_command.empty() ? 0 : g_command[0];
      uint32_t address =
          g_command.size() >= 4 ? (g_command[1] << 16) | (g_command[2] << 8) | g_command[3] : 0;
      const uint8_t kJedec[3] = {0xC2, 0x20, 0x10};
      p->read[i] = op == 0x03   ? g_flash[(address + g_out) % g_flash.size()]
                   : op == 0x9F ? kJedec[g_out % 3]
                                : 0;
    }
  }
  if (p->mode == 1) {
    g_command.clear();
    g_out = 0;
  }
  return 1;
}
int PassRead(void* d, VnPassThruRecord* p) {
  return Pass(d, p, true);
}
int PassWrite(void* d, VnPassThruRecord* p) {
  return Pass(d, p, false);
}
// The VN2750 configuration memory: {0xEE, address high, address low, 1} reads one byte into
// byte 1.
int Custom(void*, VnCustomBuffer* b) {
  if (b->bytes[0] != 0xEE || b->bytes[3] != 1)
    abort();
  b->bytes[1] = g_vn2750[b->bytes[2]];
  return 1;
}

int Generation(void*, uint8_t* g) {
  *g = kVnGen5;
  return 1;
}

DevLibRoutes Routes() {
  DevLibRoutes r;
  r.hidreq_Init = Enumerate;
  r.hidreg_RegRead = RegRead;
  r.hidreg_RegWrite = RegWrite;
  r.hidreq_I2C_Read = I2cRead;
  r.hidreq_I2C_Write = I2cWrite;
  r.hidreq_PassThru_Read = PassRead;
  r.hidreq_PassThru_Write = PassWrite;
  r.hidreg_GetChipGen = Generation;
  r.hidreq_Custom_CMD_Read = Custom;
  return r;
}

void Take(const uint8_t*& data, size_t& left, uint8_t* out, size_t n) {
  size_t k = left < n ? left : n;
  memcpy(out, data, k);
  memset(out + k, 0xFF, n - k);
  data += k;
  left -= k;
}

void Terminated(const char16_t* text, int room) {
  for (int i = 0; i < room; ++i) {
    if (text[i] == 0)
      return;
  }
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool opened = [] {
    w32::TimeSeam().Install(&kTime);
    VnInstallRoutes(Routes());
    return vnVidHidCls_Init_Ex(kVnKindHid) == 1;
  }();
  if (!opened)
    abort();
  uint8_t choice[2];
  Take(data, size, choice, 2);
  g_eeprom.assign(choice[0] & 1 ? 128 : 256, 0xFF);
  uint8_t eeprom[260];
  Take(data, size, eeprom, sizeof(eeprom));
  // Address 0..3 is the header page; the image follows at the base it names.
  memcpy(g_eeprom.data(), eeprom, 4);
  uint32_t base = eeprom[1] * 256 + 0x54;
  for (int i = 0; i < 256; ++i)
    g_eeprom[(base + i) % g_eeprom.size()] = eeprom[4 + i];
  g_eeprom[1 % g_eeprom.size()] = eeprom[1];

  std::fill(g_flash.begin(), g_flash.end(), 0xFF);
  Take(data, size, g_flash.data(), 16);
  uint8_t block[kBootCfgBytes];
  Take(data, size, block, sizeof(block));
  uint32_t code = (g_flash[13] | g_flash[14] | g_flash[15])
                      ? g_flash[10] | (g_flash[11] << 8) | (g_flash[12] << 16)
                      : g_flash[2] | (g_flash[3] << 8) | (g_flash[4] << 16);
  if (code + 0x2000 + sizeof(block) <= g_flash.size())
    memcpy(g_flash.data() + code + 0x2000, block, sizeof(block));
  g_command.clear();
  g_out = 0;

  {
    I2cEeprom e(0);
    char16_t text[260];
    for (int kind = 0; kind < 3; ++kind) {
      memset(text, 0, sizeof(text));
      e.GetString(kind, text, 260);
      Terminated(text, 260);
      char16_t small[3] = {};
      e.GetString(kind, small, 3);
      Terminated(small, 3);
    }
    uint16_t vid, pid;
    e.GetVidPid(&vid, &pid);
    std::vector<char16_t> value(choice[1] % 80 + 1, u'z');
    value.back() = 0;
    e.SetString((choice[1] >> 6) % 3, value.data());
    if (e.valid() && (e.free_offset() < 0))
      abort();
  }

  VnBootInfo info;
  if (vnVidHidCls_BootCfg_ReadInfo(0, &info)) {
    for (auto& s : info.strings) {
      if (!memchr(s, 0, sizeof(s)))
        abort();
    }
  }
  char16_t text[kBootCfgStringChars + 1];
  for (int n = 0; n < 3; ++n) {
    if (vnVidHidCls_BootCfg_GetString(0, n, text))
      Terminated(text, kBootCfgStringChars + 1);
  }
  uint8_t raw[64];
  vnVidHidCls_BootCfg_RawRead(0, choice[1], sizeof(raw), raw);

  // The same strings through the device-string entry, generation 2 and 1.
  Take(data, size, g_vn2750, sizeof(g_vn2750));
  char16_t wide[kVnOutPathChars + 1];
  for (uint8_t generation : {kVnGenVn2750, kVnGen1}) {
    VnLib().table[0].chip_gen = generation;
    for (int type = 0; type < 4; ++type) {
      wide[kVnOutPathChars] = 0x5A5A;
      wide[0] = 0;
      if (vnVidHidCls_GetDevString(0, type, wide) == S_OK)
        Terminated(wide, kVnOutPathChars);
      if (wide[kVnOutPathChars] != 0x5A5A)
        abort();  // written past the caller's 260 characters
    }
  }
  uint8_t major, minor;
  VnLib().table[0].chip_gen = kVnGenVn2750;
  vnVidHidCls_GetFwVersion(&major, &minor);
  VnLib().table[0].chip_gen = kVnGen5;
  return 0;
}
