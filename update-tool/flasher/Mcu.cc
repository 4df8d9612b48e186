/*
 * Programs a microcontroller behind the update drive over vendor I2C. It first brings the device
 * into boot mode, then runs an erase and a blank check over the file's page count, writes each
 * page with a 'w' command and has the device check each page with a 'v' command. Every command
 * goes to one command register and is followed by polling the status register. McuUpdateThread
 * reads the whole file first, runs these steps in that order, keeps status and progress in step,
 * and reports on every path.
 */
#include "update-tool/flasher/Mcu.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "update-tool/flasher/FwImage.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#include "windows/win32/Win32Storage.h"

namespace {

long LastError() {
  return long(w32::StorageSeam().Current().GetLastError());
}
void Pause(DWORD ms) {
  w32::TimeSeam().Current().Sleep(ms);
}
// Big-endian: 0x12345678 becomes 12 34 56 78.
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (24 - 8 * i));
}

// The header holds the command byte, a zero byte, the flash base big-endian in bytes 2-5 and the
// page count in bytes 6-7. The count is rounded up so a partial last page is included; the file
// size limit in McuUpdateThread keeps it within 16 bits.
int PageCommand(UpdateState* s, uint8_t command, uint32_t size) {
  uint8_t header[8] = {command, 0};
  PutBe32(header + 2, kMcuFlashBase);
  uint32_t pages = (size + kMcuPage - 1) / kMcuPage;
  header[6] = uint8_t(pages >> 8);
  header[7] = uint8_t(pages);
  if (!McuI2cWrite(s, kMcuRegCommand, sizeof(header), header))
    return kMcuWriteFailed;
  return McuWaitStatus(s);
}

// More than one page is refused with -1 before anything is sent. Otherwise the 8-byte header with
// the page's absolute address is followed by only n data bytes.
int DataCommand(UpdateState* s, uint8_t command, uint32_t offset, const uint8_t* data, uint32_t n) {
  if (n > kMcuPage)
    return -1;
  uint8_t request[8 + kMcuPage] = {command, 0};
  PutBe32(request + 2, offset + kMcuFlashBase);
  memcpy(request + 8, data, n);
  if (!McuI2cWrite(s, kMcuRegCommand, 8 + n, request))
    return kMcuWriteFailed;
  return McuWaitStatus(s);
}

}  // namespace

// Returns 1 on success and 0 on failure, the reverse of the LT7911D calls; the failure text
// carries the storage seam's last error.
int McuI2cRead(UpdateState* s, uint8_t reg, uint32_t n, uint8_t* out) {
  uint8_t cdb[16];
  I2cCdb(cdb, kScsiVendorIn, kMcuSlave, reg, n);
  if (n <= 255 && ScsiVendorIn(s->m_hDrive, cdb, 16, out, n))
    return 1;
  s->m_message = UpdFormat("ERR: I2C Read Fail , ErrorCode = %ld.", LastError());
  return 0;
}

int McuI2cWrite(UpdateState* s, uint8_t reg, uint32_t n, const uint8_t* data) {
  uint8_t cdb[16];
  I2cCdb(cdb, kScsiVendorOut, kMcuSlave, reg, n);
  if (n <= 255 && ScsiVendorOut(s->m_hDrive, cdb, 16, data, n))
    return 1;
  s->m_message = UpdFormat("ERR: I2C Write Fail , ErrorCode = %ld.", LastError());
  return 0;
}

int McuEnterBootMode(UpdateState* s) {
  // A boot state of 0 means boot mode is reached. Otherwise 1 is written to the request register,
  // with its result ignored, and the state is read again after 100 ms; a failed read also just
  // waits. Returns -1 after kMcuBootRounds rounds.
  for (int round = 0; round < kMcuBootRounds; ++round) {
    uint8_t state = 0xFF;
    if (McuI2cRead(s, kMcuRegBootState, 1, &state)) {
      if (state == 0)
        return 0;
      uint8_t one = 1;
      McuI2cWrite(s, kMcuRegBootRequest, 1, &one);
    }
    Pause(100);
  }
  return -1;
}

int McuWaitStatus(UpdateState* s) {
  for (int poll = 0; poll < kMcuStatusPolls; ++poll) {
    uint8_t status = 1;
    // Status 1 means busy, and a failed read counts as busy too; 0 is success and any other value
    // gives -1. Returns -2 when every poll, 1 ms apart, found the device busy.
    if (McuI2cRead(s, kMcuRegStatus, 1, &status) && status != 1)
      return status == 0 ? 0 : -1;
    Pause(1);
  }
  return -2;
}

int McuErase(UpdateState* s, uint32_t size) {
  return PageCommand(s, 'e', size);
}
int McuBlankCheck(UpdateState* s, uint32_t size) {
  return PageCommand(s, 'b', size);
}
int McuProgram(UpdateState* s, uint32_t offset, const uint8_t* data, uint32_t n) {
  return DataCommand(s, 'w', offset, data, n);
}
int McuVerify(UpdateState* s, uint32_t offset, const uint8_t* data, uint32_t n) {
  return DataCommand(s, 'v', offset, data, n);
}

unsigned McuUpdateThread(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  bool ok = false;
  // The lambda's early returns all lead to the done flag and the report below it.
  [&] {
    s->ui->SetStatus("MCU: Prepare");
    FILE* file = fopen(s->m_mcuPath.c_str(), "rb");
    if (!file) {
      s->m_message = UpdFormat("File Open Fail , Path = %s!!!", s->m_mcuPath.c_str());
      return;
    }
    // FwFileSize gives -1 when the size cannot be told, and the check below refuses that. An empty
    // file passes: it erases and blank-checks zero pages and ends as complete.
    int64_t file_size = FwFileSize(file);
    std::vector<uint8_t> image;
    // The page count field is 16 bits: 8 MiB is far past any microcontroller's flash.
    bool read = file_size >= 0 && file_size <= 0xFFFF * int64_t(kMcuPage);
    if (read) {
      image.resize(size_t(file_size));
      read = fread(image.data(), 1, image.size(), file) == image.size();
    }
    fclose(file);
    if (!read) {
      s->m_message = UpdFormat("File Open Fail , Path = %s!!!", s->m_mcuPath.c_str());
      return;
    }
    const uint32_t size = uint32_t(image.size());
    s->ui->SetProgressRange(size);
    if (McuEnterBootMode(s) != 0) {
      s->m_message = "ERR: Enter boot mode fail";
      return;
    }
    s->ui->SetStatus("MCU: Erase");
    if (int r = McuErase(s, size)) {
      s->m_message = UpdFormat("MCU Erase Err:%d", r);
      s->ui->SetStatus("MCU: Erase Fail");
      return;
    }
    s->ui->SetStatus("MCU: Blank Check");
    if (int r = McuBlankCheck(s, size)) {
      s->m_message = UpdFormat("MCU Blank Check Err:%d", r);
      s->ui->SetStatus("MCU: Blank Check Fail");
      return;
    }
    for (uint32_t offset = 0; offset < size; offset += kMcuPage) {
      // m_message carries the progress text until a failure text or the final text replaces it.
      s->m_message = UpdFormat("MCU: Program: %.2f%%", double(offset) / size * 100.0);
      s->ui->SetStatus(s->m_message);
      s->ui->SetProgressPos(offset);
      uint32_t n = size - offset < kMcuPage ? size - offset : kMcuPage;
      if (int r = McuProgram(s, offset, image.data() + offset, n)) {
        s->ui->SetStatus(UpdFormat("MCU: Program Fail: %d %d", int(offset), int(size)));
        s->m_message = UpdFormat("MCU Program Flash Err:%d , addr = %x", r, offset);
        return;
      }
    }
    s->m_message = UpdFormat("MCU: Program: %.2f%%", 100.0);
    s->ui->SetStatus(s->m_message);
    s->ui->SetProgressPos(size);
    for (uint32_t offset = 0; offset < size; offset += kMcuPage) {
      double percent = double(offset) / size * 100.0;
      s->m_message = UpdFormat("MCU: Verify: %.2f%%", percent);
      s->ui->SetStatus(s->m_message);
      s->ui->SetProgressPos(offset);
      uint32_t n = size - offset < kMcuPage ? size - offset : kMcuPage;
      // The device compares the bytes sent with its flash; any nonzero status stops the step at
      // that offset.
      if (int r = McuVerify(s, offset, image.data() + offset, n)) {
        s->ui->SetStatus(UpdFormat("MCU: Verify Fail: %.2f%%", percent));
        s->m_message = UpdFormat("MCU Verify Flash Err:%d , addr = %x", r, offset);
        return;
      }
    }
    s->ui->SetStatus(UpdFormat("MCU: Verify: %.2f%%", 100.0));
    s->ui->SetProgressPos(size);
    s->m_message = "MCU Fw Update Complete";
    ok = true;
  }();
  s->m_mcuDone = 1;
  // UPD_STEP_DONE is sent only after success with a boot or root-file-system image still to write;
  // a failure, or nothing left to write, ends the run.
  s->ui->SendUpdateMessage(ok && (s->m_hasBoot || s->m_hasRootfs) ? UPD_STEP_DONE : UPD_END);
  return 0;
}
