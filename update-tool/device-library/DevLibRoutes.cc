/*
 * Sends each library operation to the transport routine for the opened device kind. The installed
 * routes hold the function pointers, and constant tables of member pointers give each dispatch row
 * (three UVC extension-unit kinds, HID, vendor video, BDA) its slot. CurrentRow picks the row from
 * the library state's kind and, for UVC, from the current entry's extension-unit kind. A row with
 * no cell, or a slot left null, makes a dispatch return 0. BDA register access and HID I2C are
 * handled outside the tables, and each I2C transfer first selects the bus on generation-1 bridges.
 */
#include "update-tool/device-library/DevLibRoutes.h"

#include "update-tool/device-library/DevLibState.h"

namespace {

// Replaced as a whole by VnInstallRoutes; every dispatch reads it at call time.
DevLibRoutes g_routes;

// Rows of the dispatch table.
enum Row { kRowUvcVarnel, kRowUvcVn2750, kRowUvcEtron, kRowHid, kRowVendor, kRowBda, kRows };

// A cell names a slot of DevLibRoutes, not a function, so a dispatch always calls whatever was
// installed last.
template <typename Route>
using Cell = Route DevLibRoutes::*;

// Custom read and write: rows as above; HID answers itself, vendor video and BDA have none.
constexpr Cell<VnCustomRoute> kCustomRead[kRows] = {&DevLibRoutes::vidxu_Custom_CMD_Read,
                                                    &DevLibRoutes::vidxu_Custom_CMD_Read,
                                                    &DevLibRoutes::vidxu_Custom_CMD_Read,
                                                    &DevLibRoutes::hidreq_Custom_CMD_Read,
                                                    nullptr,
                                                    nullptr};
constexpr Cell<VnCustomRoute> kCustomWrite[kRows] = {&DevLibRoutes::vidxu_Custom_CMD_Write,
                                                     &DevLibRoutes::vidxu_Custom_CMD_Write,
                                                     &DevLibRoutes::vidxu_Custom_CMD_Write,
                                                     &DevLibRoutes::hidreq_Custom_CMD_Write,
                                                     nullptr,
                                                     nullptr};
// Register access; BDA (null here) chooses its form per access (BdaReg).
constexpr Cell<VnRegRoute> kRegRead[kRows] = {&DevLibRoutes::vidxu_RegRead,
                                              &DevLibRoutes::vidxu_Aveo_RegRead,
                                              nullptr,  // ETRON: no register read
                                              &DevLibRoutes::hidreg_RegRead,
                                              &DevLibRoutes::vendor_RegRead,
                                              nullptr};
// The ETRON row shares the VN2750 register write.
constexpr Cell<VnRegRoute> kRegWrite[kRows] = {
    &DevLibRoutes::vidxu_RegWrite,      &DevLibRoutes::vidxu_Aveo_RegWrite,
    &DevLibRoutes::vidxu_Aveo_RegWrite, &DevLibRoutes::hidreg_RegWrite,
    &DevLibRoutes::vendor_RegWrite,     nullptr};
// Data reads and writes exist only for HID.
constexpr Cell<VnRegRoute> kDataRead[kRows] = {
    nullptr, nullptr, nullptr, &DevLibRoutes::hidreq_Data_Read, nullptr, nullptr};
constexpr Cell<VnRegRoute> kDataWrite[kRows] = {
    nullptr, nullptr, nullptr, &DevLibRoutes::hidreq_Data_Write, nullptr, nullptr};
// I2C; HID (null here) takes its mode-0 routine.
constexpr Cell<VnI2cRoute> kI2cRead[kRows] = {
    &DevLibRoutes::vidxu_I2cRead,      &DevLibRoutes::vidxu_Aveo_I2cRead,
    &DevLibRoutes::vidxu_Aveo_I2cRead, nullptr,
    &DevLibRoutes::vendor_I2cRead,     &DevLibRoutes::bda_I2cRead};
constexpr Cell<VnI2cRoute> kI2cWrite[kRows] = {
    &DevLibRoutes::vidxu_I2cWrite,      &DevLibRoutes::vidxu_Aveo_I2cWrite,
    &DevLibRoutes::vidxu_Aveo_I2cWrite, nullptr,
    &DevLibRoutes::vendor_I2cWrite,     &DevLibRoutes::bda_I2cWrite};
constexpr Cell<VnPassThruRoute> kPassRead[kRows] = {
    &DevLibRoutes::vidxu_PassThroughRead, &DevLibRoutes::vidxu_PassThroughRead,
    &DevLibRoutes::vidxu_PassThroughRead, &DevLibRoutes::hidreq_PassThru_Read,
    &DevLibRoutes::vendor_PassThruRead,   nullptr};
constexpr Cell<VnPassThruRoute> kPassWrite[kRows] = {
    &DevLibRoutes::vidxu_PassThroughWrite, &DevLibRoutes::vidxu_PassThroughWrite,
    &DevLibRoutes::vidxu_PassThroughWrite, &DevLibRoutes::hidreq_PassThru_Write,
    &DevLibRoutes::vendor_PassThruWrite,   nullptr};

// The row of the opened kind and the current entry; kRows when none applies.
int CurrentRow() {
  // An out-of-range current entry, or an extension-unit kind outside 0..2, gives kRows. Example:
  // kind 1 gives row 1, the VN2750 row.
  VnLibState& lib = VnLib();
  switch (lib.kind.load()) {
    case kVnKindUvc: {
      uint32_t index = lib.current_index.load();
      if (index >= static_cast<uint32_t>(kVnMaxDevices))
        return kRows;
      int32_t xu = lib.table[index].xu_kind;
      return xu >= kVnXuVarnel && xu <= kVnXuEtron ? kRowUvcVarnel + xu : kRows;
    }
    case kVnKindHid:
      return kRowHid;
    case kVnKindVendorVideo:
      return kRowVendor;
    case kVnKindBda:
      return kRowBda;
    default:
      return kRows;
  }
}

template <typename Route>
Route Pick(const Cell<Route> (&table)[kRows], int row) {
  // kRows or an empty cell gives null; the slot itself may also be null, so callers test the
  // result.
  if (row >= kRows || !table[row])
    return nullptr;
  return g_routes.*table[row];
}

// BDA register access: the chip id decides between the 8-bit and the 16-bit form.
int BdaReg(bool write, void* device, VnRegRequest* request) {
  // Each BDA register access first reads the chip id through the 8-bit read, which costs one extra
  // transfer per call.
  if (!g_routes.bda_RegRead8)
    return 0;
  VnRegRequest chip = {kVnRegChipId, 1, 0};
  if (!g_routes.bda_RegRead8(device, &chip))
    return 0;
  // Example: chip id 0xA3 with address 0x0123 uses the 16-bit form; the same chip with address
  // 0x00FF, or chip id 0x90 with any address, uses the 8-bit form.
  bool wide = (chip.value & 0xFF) >= 0xA0 && request->address > 0xFF;
  VnRegRoute route = write ? (wide ? g_routes.bda_RegWrite16 : g_routes.bda_RegWrite8)
                           : (wide ? g_routes.bda_RegRead16 : g_routes.bda_RegRead8);
  return route ? route(device, request) : 0;
}

// Generation-1 bridges: flag bits 2 and 5 pick the bus through the two low bits of register 0x06.
int SelectI2cBus(void* device, uint16_t flags) {
  // Nothing to select returns 1. The generation tested is entry 0's.
  if (!(flags & (kVnI2cFlagSelect2 | kVnI2cFlagSelect1)) || VnLib().table[0].chip_gen != kVnGen1)
    return 1;
  VnRegRequest reg = {kVnRegI2cSelect, 1, 0};
  // A read-modify-write through the dispatcher itself, so the current row's register routines are
  // used and the bits above the low two are kept.
  if (!VnDispatchReg(kVnOpRegRead, device, &reg))
    return 0;
  // When both flags are set, bus 2 wins. Example: value 0x47 with select 1 becomes 0x45.
  uint32_t bus = (flags & kVnI2cFlagSelect2) ? 2 : 1;
  reg.value = (reg.value & ~3u) | bus;
  return VnDispatchReg(kVnOpRegWrite, device, &reg);
}

}  // namespace

void VnInstallRoutes(const DevLibRoutes& routes) {
  g_routes = routes;
}

const DevLibRoutes& VnRoutes() {
  return g_routes;
}

int VnDispatchCustom(VnOperation op, void* device, VnCustomBuffer* buffer) {
  int row = CurrentRow();
  VnCustomRoute route = op == kVnOpCustomRead    ? Pick(kCustomRead, row)
                        : op == kVnOpCustomWrite ? Pick(kCustomWrite, row)
                                                 : nullptr;
  return route ? route(device, buffer) : 0;
}

int VnDispatchReg(VnOperation op, void* device, VnRegRequest* request) {
  int row = CurrentRow();
  // Only register reads and writes bypass the tables for BDA; BDA data operations fall through to
  // empty cells and return 0.
  if (row == kRowBda && (op == kVnOpRegRead || op == kVnOpRegWrite))
    return BdaReg(op == kVnOpRegWrite, device, request);
  VnRegRoute route = nullptr;
  switch (op) {
    case kVnOpRegRead:
      route = Pick(kRegRead, row);
      break;
    case kVnOpRegWrite:
      route = Pick(kRegWrite, row);
      break;
    case kVnOpDataRead:
      route = Pick(kDataRead, row);
      break;
    case kVnOpDataWrite:
      route = Pick(kDataWrite, row);
      break;
    default:
      break;
  }
  return route ? route(device, request) : 0;
}

int VnDispatchI2c(VnOperation op, void* device, VnI2cTransfer* transfer) {
  if (op != kVnOpI2cRead && op != kVnOpI2cWrite)
    return 0;
  int row = CurrentRow();
  if (row >= kRows)
    return 0;
  // Bus selection runs before the transfer, and its failure ends the call with 0.
  if (!SelectI2cBus(device, transfer->flags))
    return 0;
  bool read = op == kVnOpI2cRead;
  if (row == kRowHid) {
    VnHidI2cRoute hid = read ? g_routes.hidreq_I2C_Read : g_routes.hidreq_I2C_Write;
    // HID always uses its mode-0 routine here.
    return hid ? hid(device, transfer, 0) : 0;
  }
  VnI2cRoute route = read ? Pick(kI2cRead, row) : Pick(kI2cWrite, row);
  return route ? route(device, transfer) : 0;
}

int VnDispatchPassThru(VnOperation op, void* device, VnPassThruRecord* record) {
  int row = CurrentRow();
  VnPassThruRoute route = op == kVnOpPassThruRead    ? Pick(kPassRead, row)
                          : op == kVnOpPassThruWrite ? Pick(kPassWrite, row)
                                                     : nullptr;
  return route ? route(device, record) : 0;
}

int VnDispatchChipGenProbe(void* device, uint8_t* generation) {
  VnChipGenRoute probe = nullptr;
  // The probe depends only on the kind; kinds other than UVC and HID have none and return 0.
  switch (VnLib().kind.load()) {
    case kVnKindUvc:
      probe = g_routes.vidxu_GetChipGen;
      break;
    case kVnKindHid:
      probe = g_routes.hidreg_GetChipGen;
      break;
    default:
      break;
  }
  return probe ? probe(device, generation) : 0;
}
