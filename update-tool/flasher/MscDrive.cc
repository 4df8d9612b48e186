#include "update-tool/flasher/MscDrive.h"

#include <algorithm>
#include <cstring>

#include "update-tool/device-library/devapi.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#include "update-tool/flasher/UpdateSequence.h"
#include "windows/win32/Win32Storage.h"

namespace {

const w32::StorageCalls& Storage() {
  return w32::StorageSeam().Current();
}
long LastError() {
  return long(Storage().GetLastError());
}

int SendSector(UpdateState* state, HANDLE drive, const char* text, const char* failure) {
  uint8_t sector[kSectorSize] = {};
  memcpy(sector, text, strlen(text));
  if (ScsiWrite10(state, drive, 0, sector, sizeof(sector)))
    return 1;
  state->m_message = UpdFormat(failure, LastError());
  return 0;
}

// The removable drives the drive list holds now ("E:" each).
std::vector<std::string> RemovableDrives() {
  char list[100] = {};
  Storage().GetLogicalDriveStringsA(sizeof(list) - 1, list);  // the last byte stays a terminator
  std::vector<std::string> drives;
  for (char* p = list; p < list + sizeof(list) && *p;) {
    size_t length = strnlen(p, list + sizeof(list) - p);
    std::string name(p, std::min<size_t>(length, 2));
    if (Storage().GetDriveTypeA(name.c_str()) == DRIVE_REMOVABLE)
      drives.push_back(name);
    p += length + 1;
  }
  return drives;
}

void Report(UpdateState* s, uint32_t code) {
  s->ui->SendUpdateMessage(code);
}

void NotFound(UpdateState* s, const char* text) {
  s->m_message = text;
  s->ui->SetConnectCaption("Connect");
  s->ui->EnableButton(kIdcBtnConnect, true);
  Report(s, UPD_DRIVE_NOT_FOUND);
}

}  // namespace

bool OpenDrive(UpdateState* state, const char* path) {
  std::string device = UpdFormat("\\\\.\\%s", path);
  state->m_hDrive = Storage().CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  return state->m_hDrive != INVALID_HANDLE_VALUE;
}

void CloseDrive(UpdateState* state) {
  if (state->m_hDrive != INVALID_HANDLE_VALUE)
    Storage().CloseHandle(state->m_hDrive);
  state->m_hDrive = INVALID_HANDLE_VALUE;
}

int GetChipId(UpdateState* state, HANDLE drive) {
  uint8_t cdb[16];
  VendorCdb(cdb, kScsiVendorIn, kSubChipId, 0, 4);
  uint8_t id[4] = {};
  if (!ScsiVendorIn(drive, cdb, 16, id, 4)) {
    state->m_message = UpdFormat("ERR: Get ChipID Fail , ErrorCode = %ld.", LastError());
    return 0;
  }
  uint32_t value = id[0] | id[1] << 8 | id[2] << 16 | uint32_t(id[3]) << 24;
  return value == kUpdateChipId;
}

int SendFwUpdateStart(UpdateState* state, HANDLE drive) {
  return SendSector(state, drive, "fw_update_start\n",
                    "ERR: Send Fw Update Start Command -- Fail %ld.");
}

int SendFwUpdateComplete(UpdateState* state, HANDLE drive) {
  return SendSector(state, drive, "fw_update_comp\n",
                    "ERR: Send Fw Update Complete Command -- Fail %ld.");
}

int SendUpdateFinish(UpdateState*, HANDLE drive) {
  uint8_t cdb[16] = {};
  cdb[0] = kScsiVendorOut;
  cdb[1] = kSubFinish;
  cdb[2] = 1;
  return ScsiVendorOut(drive, cdb, 16, nullptr, 0);
}

unsigned ChkMscDevice(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  if (s->m_hDrive != INVALID_HANDLE_VALUE) {
    CloseDrive(s);
    s->ui->SetConnectCaption("Connect");
    s->ui->EnableButton(kIdcBtnFwUpdate, false);
    return 0;
  }
  s->ui->SetConnectCaption("Wait Connect to MSC");
  s->ui->EnableButton(kIdcBtnConnect, false);
  // Vendor commands go only to the drive the transmitter brings up. Before the first switch
  // command of this search, the removable drives present (sticks, card readers) are noted and
  // never asked anything after it, however the transmitter got into its normal mode (seen at
  // the search's start, or plugged in during it). Before any switch (the transmitter already in
  // update mode, or not there yet) every removable drive is asked for the chip id, and logged.
  bool switched = false;
  s->drives_before_switch.clear();
  int tries = kSearchTries;
  int switch_rounds = 0;
  for (;;) {
    if (s->m_libConnected.load() == 1) {
      if (!switched)
        s->drives_before_switch = RemovableDrives();
      switched = true;
      uint32_t one = 1;
      if (switch_rounds == kSwitchRounds || devapi_RegWrite(0, 0x01, 4, &one) != S_OK) {
        NotFound(s, "Switch to BootMode Error!!!");
        return 0;
      }
      if (!UpdWait(s, kSwitchWaitMs))
        return 0;  // the dialog is closing
      ++switch_rounds;
      tries = kSearchTries;
      continue;
    }
    for (const std::string& drive : RemovableDrives()) {
      if (s->closing.load())
        return 0;
      const auto& before = s->drives_before_switch;
      if (std::find(before.begin(), before.end(), drive) != before.end())
        continue;
      if (!switched)
        s->ui->Log("ChkMscDevice: probing removable drive " + drive);
      if (OpenDrive(s, drive.c_str()) && GetChipId(s, s->m_hDrive)) {
        s->m_message = UpdFormat("Info: Find a device , %s", drive.c_str());
        Report(s, UPD_DRIVE_FOUND);
        return 0;
      }
      CloseDrive(s);
    }
    if (--tries == 0) {
      NotFound(s, "Err: It's out of time to find out device");
      return 0;
    }
    if (!UpdWait(s, kSearchWaitMs))
      return 0;
  }
}
