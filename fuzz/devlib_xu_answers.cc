// Extension-unit answers from the device: every property get of the UVC transport and the
// VN2750 vendor commands returns fuzz bytes, and every set succeeds or fails as the bytes say.
// Invariants: no access outside the records, every operation ends, and an operation that fails
// leaves its output as it was.
//
// Input: one selector byte per operation, its request bytes, then the device's bytes: each set
// takes one byte (odd: the set fails), each get takes as many bytes as it asks for (too few:
// the get fails).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vidcmd.h"
#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32DShow.h"
#include "windows/win32/Win32Seams.h"

namespace {

const uint8_t* g_data;
size_t g_size;
size_t g_at;

uint8_t Take() {
  return g_at < g_size ? g_data[g_at++] : 0xFF;
}

HRESULT Property(HANDLE, const uint8_t* p, ULONG, uint8_t* data, ULONG length, ULONG*) {
  ULONG flags;
  std::memcpy(&flags, p + 20, 4);
  if (flags == w32::kKsFlagTopologyGet) {
    if (g_size - g_at < length)
      return E_FAIL;
    if (length)
      std::memcpy(data, g_data + g_at, length);
    g_at += length;
    return (Take() & 1) ? S_FALSE : S_OK;
  }
  return (Take() & 1) ? E_FAIL : S_OK;
}

// Property workers run at once on the calling thread: the input is read in order.
struct Inline {
  DWORD code;
};
HANDLE Start(unsigned (*routine)(void*), void* arg) {
  static Inline one;
  one.code = routine(arg);
  return &one;
}
DWORD Wait(HANDLE, DWORD) {
  return WAIT_OBJECT_0;
}
BOOL ExitCode(HANDLE h, DWORD* code) {
  *code = static_cast<Inline*>(h)->code;
  return TRUE;
}
BOOL Close(HANDLE) {
  return TRUE;
}
void NoSleep(DWORD) {}
DWORD Tick() {
  return 0;
}

const w32::ThreadCalls kThreads = {&Start, &Wait, &ExitCode, &Close};
const w32::TimeCalls kTime = {&NoSleep, &Tick};

void Check(bool ok) {
  if (!ok)
    std::abort();
}

template <typename T>
void Fill(T* t) {
  uint8_t* b = reinterpret_cast<uint8_t*>(t);
  for (size_t i = 0; i < sizeof(T); ++i)
    b[i] = Take();
}

// Runs `op` on a record; a failure must leave the record's bytes unchanged.
template <typename T, typename Op>
void Unchanged(T* t, Op op) {
  T before;
  std::memcpy(&before, t, sizeof(T));
  if (!op(t))
    Check(std::memcmp(&before, t, sizeof(T)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool installed = [] {
    static w32::DShowCalls ds = w32::DShowSeam().Current();
    ds.KsProperty = &Property;
    w32::DShowSeam().Install(&ds);
    w32::ThreadSeam().Install(&kThreads);
    w32::TimeSeam().Install(&kTime);
    return true;
  }();
  (void)installed;
  g_data = data;
  g_size = size;
  g_at = 0;
  void* control = &g_at;  // any non-null interface: the seam ignores it
  VnLibState& lib = VnLib();

  for (int ops = 0; ops < 16 && g_at < g_size; ++ops) {
    uint8_t op = Take();
    switch (op % 10) {
      case 0: {
        VnRegRequest r;
        Fill(&r);
        Unchanged(&r, [&](VnRegRequest* x) { return vidxu_RegRead(control, x); });
        break;
      }
      case 1: {
        VnI2cTransfer t;
        Fill(&t);
        Unchanged(&t, [&](VnI2cTransfer* x) { return vidxu_I2cRead(control, x); });
        break;
      }
      case 2: {
        VnRegRequest r;
        Fill(&r);
        Unchanged(&r, [&](VnRegRequest* x) { return vidxu_Aveo_RegRead(control, x); });
        VnI2cTransfer t;
        Fill(&t);
        Unchanged(&t, [&](VnI2cTransfer* x) { return vidxu_Aveo_I2cRead(control, x); });
        break;
      }
      case 3:
      case 4:
      case 5: {
        lib.table[0].xu_kind = op % 10 - 3;
        lib.current_index = 0;
        VnCustomBuffer b;
        Fill(&b);
        Unchanged(&b, [&](VnCustomBuffer* x) { return vidxu_Custom_CMD_Read(control, x); });
        break;
      }
      case 6: {
        uint8_t count = Take();
        uint16_t address = static_cast<uint16_t>(Take() << 8 | Take());
        uint8_t out[256];
        std::memset(out, 0xA5, sizeof(out));
        int ok = vidcmd_ReadBytes(control, address, out, count);
        for (int i = ok ? count : 0; i < 256; ++i)
          Check(out[i] == 0xA5);
        break;
      }
      case 7: {
        uint8_t out[32];
        std::memset(out, 0xA5, sizeof(out));
        uint8_t size = Take();
        if (vidcmd_BlockRead(control, Take(), size, out) != kVidcmdOk)
          for (uint8_t b : out)
            Check(b == 0xA5);
        break;
      }
      case 8: {
        uint16_t checksum = 0x5A5A;
        if (vidcmd_GetChecksum(control, &checksum) != kVidcmdOk)
          Check(checksum == 0x5A5A);
        uint8_t status[32];
        std::memset(status, 0xA5, sizeof(status));
        if (vidcmd_QueryStatus(control, Take() & 1, status) != kVidcmdOk)
          for (uint8_t b : status)
            Check(b == 0xA5);
        break;
      }
      default: {
        VnRegRequest r;
        Fill(&r);
        Unchanged(&r, [&](VnRegRequest* x) { return vidxu_RegRead_Ex(control, x); });
        VnPassThruRecord p;
        Fill(&p);
        Unchanged(&p, [&](VnPassThruRecord* x) { return vidxu_PassThroughRead(control, x); });
        break;
      }
    }
  }
  lib.table[0].xu_kind = 0;
  return 0;
}
