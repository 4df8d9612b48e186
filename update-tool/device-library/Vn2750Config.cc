// The VN2750 configuration-memory entries: forwarded to the vendor commands when the opened kind
// is UVC and the entry's extension unit is the VN2750 one.
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vidcmd.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace {

template <typename Call>
int Vn2750Access(uint8_t index, Call call) {
  VnLibState& lib = VnLib();
  if (lib.kind.load() != kVnKindUvc || !VnIndexValid(index))
    return 0;
  if (!VnLibLock())
    return 0;
  int result = 0;
  void* device = lib.table[index].object.load();
  if (device && lib.table[index].xu_kind == kVnXuVn2750) {
    lib.current_index.store(index);
    result = call(device);
  }
  VnLibUnlock();
  return result;
}

}  // namespace

int vnVidHidCls_Vn2750_Read(uint8_t index, uint16_t address, uint8_t length, uint8_t* bytes) {
  if (length && !bytes)
    return 0;
  return Vn2750Access(
      index, [&](void* device) { return vidcmd_ReadBytes(device, address, bytes, length); });
}

int vnVidHidCls_Vn2750_Write(uint8_t index,
                             uint16_t address,
                             uint8_t length,
                             const uint8_t* bytes) {
  if (length && !bytes)
    return 0;
  return Vn2750Access(
      index, [&](void* device) { return vidcmd_WriteBlock(device, address, bytes, length); });
}
