/*
 * Drives a serial flash through the bridge's pass-through transfers on device 0 of an entry. A
 * command of up to 32 data bytes goes in one transfer. A longer one goes as a header transfer
 * flagged to go on, followed by 32-byte chunks, with only the last chunk flagged to end. Programs
 * and erases are bracketed by write enable, status polling under a tick deadline, and write
 * disable. Sector writes read, erase and reprogram a whole 4 KiB sector page by page, taking the
 * page size from the JEDEC table. The configuration wrappers address entry 0 at a base chosen from
 * the flash header.
 */
#include "update-tool/device-library/SpiFlash.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Seams.h"

// Each size is the capacity the row's name gives; where the third JEDEC byte is a capacity code
// (2 to its power, in bytes) the two agree.
const VnSpiFlashType kVnSpiFlashTypes[kVnSpiFlashTypeCount] = {
    {"MX25L512E-512Kbit", {0xC2, 0x20, 0x10}, 256, 0x10000},
    {"MX25L5121E-512Kbit", {0xC2, 0x22, 0x10}, 32, 0x10000},
    {"MX25L1021E-1Mbit", {0xC2, 0x22, 0x11}, 256, 0x20000},
    {"MX25L1006E-1Mbit", {0xC2, 0x20, 0x11}, 256, 0x20000},
    {"MX25L3206E-32Mbit", {0xC2, 0x20, 0x16}, 256, 0x400000},
    {"Pm25LD512C-512Kbit", {0x7F, 0x9D, 0x20}, 256, 0x10000},
    {"WinBond 20X10 - 1Mbit", {0xEF, 0x30, 0x11}, 256, 0x20000},
    {"WinBond 20X20 - 2Mbit", {0xEF, 0x30, 0x12}, 256, 0x40000},
    {"WinBond 20X40 - 4Mbit", {0xEF, 0x30, 0x13}, 256, 0x80000},
    {"WinBond 20X80 - 8Mbit", {0xEF, 0x30, 0x14}, 256, 0x100000},
    {"ZBit 25VQ40", {0x5E, 0x60, 0x13}, 256, 0x80000},
    {"ZBit 25VQ20", {0x5E, 0x60, 0x12}, 256, 0x40000},
};

// Linear search of the 12 rows; the first row whose three bytes equal the id is returned.
const VnSpiFlashType* VnSpiFlashLookup(const uint8_t jedec[3]) {
  for (const VnSpiFlashType& row : kVnSpiFlashTypes) {
    if (memcmp(row.jedec, jedec, 3) == 0)
      return &row;
  }
  return nullptr;
}

namespace {

constexpr uint32_t kSpiDevice = 0;  // device or bus number
constexpr uint8_t kGoesOn = 0;      // flags byte: more transfers of this command follow
constexpr uint8_t kEnds = 1;        // flags byte: this transfer ends the command

DWORD Tick() {
  return w32::TimeSeam().Current().TickCount();
}

// Measures a bound on the library tick; a tick lower than the start (the counter wrapped or went
// back) restarts the measurement.
class Deadline {
 public:
  explicit Deadline(DWORD ms) : ms_(ms), start_(Tick()) {}
  bool Passed() {
    DWORD now = Tick();
    // After a restart the full bound is measured again from the new tick, so a wrap lengthens the
    // wait rather than ending it.
    if (now < start_) {
      start_ = now;
      return false;
    }
    return now - start_ >= ms_;
  }

 private:
  DWORD ms_;
  DWORD start_;
};

bool Send(uint32_t index,
          uint8_t flags,
          const uint8_t* command,
          uint8_t command_length,
          const uint8_t* data = nullptr,
          uint8_t data_length = 0) {
  // The flags tell the bridge whether the command stays open for further transfers; a null command
  // of length 0 continues one already open.
  return vnVidHidCls_PassThru_Write(index, kSpiDevice, flags, command_length, command, data_length,
                                    data) == S_OK;
}

bool Receive(uint32_t index,
             uint8_t flags,
             const uint8_t* command,
             uint8_t command_length,
             uint8_t* data,
             uint8_t data_length) {
  return vnVidHidCls_PassThru_Read(index, kSpiDevice, flags, command_length, command, data_length,
                                   data) == S_OK;
}

bool SendOpcode(uint32_t index, uint8_t opcode) {
  return Send(index, kEnds, &opcode, 1);
}

bool ReadStatus(uint32_t index, uint8_t* status) {
  const uint8_t command = kSpiReadStatus;
  return Receive(index, kEnds, &command, 1, status, 1);
}

bool ReadJedec(uint32_t index, uint8_t jedec[3]) {
  const uint8_t command = kSpiJedecId;
  return Receive(index, kEnds, &command, 1, jedec, 3);
}

// Reads the status until (status & mask) == want, for at most 3000 ms.
bool WaitStatus(uint32_t index, uint8_t mask, uint8_t want) {
  // The status is read and tested before the deadline is consulted, so a status that is already
  // right succeeds even after a stall.
  Deadline deadline(kSpiStatusWaitMs);
  for (;;) {
    uint8_t status = 0;
    if (!ReadStatus(index, &status))
      return false;
    if ((status & mask) == want)
      return true;
    if (deadline.Passed())
      return false;
  }
}

bool WaitIdle(uint32_t index) {
  // Idle here requires both the busy bit and the write-enabled bit to read clear.
  return WaitStatus(index, kSpiStatusBusy | kSpiStatusWriteEnabled, 0);
}

bool WriteEnable(uint32_t index) {
  // Waiting for the enabled bit to read set confirms the latch took before a program, erase or
  // status write is sent.
  return SendOpcode(index, kSpiWriteEnable) &&
         WaitStatus(index, kSpiStatusBusy | kSpiStatusWriteEnabled, kSpiStatusWriteEnabled);
}

bool WriteDisable(uint32_t index) {
  return SendOpcode(index, kSpiWriteDisable) && WaitIdle(index);
}

bool Unprotect(uint32_t index) {
  uint8_t status = 0;
  if (!ReadStatus(index, &status))
    return false;
  if (status & kSpiStatusProtect) {
    // 0xF3 clears the two protection bits (0x0C) and keeps every other status bit.
    const uint8_t command[2] = {kSpiWriteStatus, uint8_t(status & 0xF3)};
    if (!Send(index, kEnds, command, 2) ||
        !WaitStatus(index, kSpiStatusBusy | kSpiStatusProtect, 0))
      return false;
  }
  // The flash is left write-enabled for the command that follows.
  return WriteEnable(index);
}

bool Protect(uint32_t index) {
  uint8_t status = 0;
  if (!ReadStatus(index, &status))
    return false;
  // When both protection bits are already set, nothing is written.
  if ((status & kSpiStatusProtect) == kSpiStatusProtect)
    return true;
  const uint8_t command[2] = {kSpiWriteStatus, uint8_t(status | kSpiStatusProtect)};
  // Busy too, as for unprotect: the next command would be ignored while the status write runs.
  return Send(index, kEnds, command, 2) &&
         WaitStatus(index, kSpiStatusBusy | kSpiStatusProtect, kSpiStatusProtect);
}

void PutAddress(uint8_t* out, uint8_t opcode, uint32_t address) {
  out[0] = opcode;
  // The address is 24-bit, most significant byte first: 0x012345 becomes 01 23 45 after the
  // opcode.
  out[1] = uint8_t(address >> 16);
  out[2] = uint8_t(address >> 8);
  out[3] = uint8_t(address);
}

// The erase command after write enable and unprotect; `address` is ignored for the chip erase.
bool Erase(uint32_t index, uint8_t opcode, uint32_t address) {
  // Write enable comes first because Unprotect's status write needs it; Unprotect then ends with a
  // write enable of its own for the erase.
  if (!WriteEnable(index))
    return false;
  bool unprotected = Unprotect(index);
  // A failed unprotect stops only a sector erase; block and chip erases go ahead.
  if (opcode == kSpiSectorErase && !unprotected)
    return false;
  if (opcode == kSpiBlockErase) {
    uint8_t jedec[3];
    // A block erase is not sent unless this id read succeeds.
    if (!ReadJedec(index, jedec))
      return false;
  }
  uint8_t command[4];
  PutAddress(command, opcode, address);
  // A chip erase is the opcode alone; the other erases carry the 3 address bytes.
  uint8_t length = opcode == kSpiChipErase ? 1 : 4;
  return Send(index, kEnds, command, length) && WaitIdle(index) && WriteDisable(index);
}

bool ReadBytes(uint32_t index, uint32_t address, uint32_t count, uint8_t* buffer) {
  uint8_t command[4];
  PutAddress(command, kSpiRead, address);
  // Up to 32 bytes fit one transfer together with the command. A longer read sends the command
  // alone, flagged to go on, and then reads 32-byte chunks.
  if (count <= kSpiTransferBytes)
    return Receive(index, kEnds, command, 4, buffer, uint8_t(count));
  if (!Send(index, kGoesOn, command, 4))
    return false;
  for (uint32_t done = 0; done < count;) {
    uint32_t n = std::min(kSpiTransferBytes, count - done);
    // Example: 70 bytes are read as 32, 32 and 6, and only the last chunk is flagged to end.
    uint8_t flags = done + n == count ? kEnds : kGoesOn;
    if (!Receive(index, flags, nullptr, 0, buffer + done, uint8_t(n)))
      return false;
    done += n;
  }
  return true;
}

// Page program with the same chunking as ReadBytes, followed by waits for idle and for write
// disable.
bool ProgramBytes(uint32_t index, uint32_t address, uint32_t count, const uint8_t* data) {
  if (!WriteEnable(index))
    return false;
  uint8_t command[4];
  PutAddress(command, kSpiPageProgram, address);
  if (count <= kSpiTransferBytes) {
    if (!Send(index, kEnds, command, 4, data, uint8_t(count)))
      return false;
  } else {
    if (!Send(index, kGoesOn, command, 4))
      return false;
    for (uint32_t done = 0; done < count;) {
      uint32_t n = std::min(kSpiTransferBytes, count - done);
      uint8_t flags = done + n == count ? kEnds : kGoesOn;
      if (!Send(index, flags, nullptr, 0, data + done, uint8_t(n)))
        return false;
      done += n;
    }
  }
  return WaitIdle(index) && WriteDisable(index);
}

}  // namespace

// Retries the id read until a table row matches or 1000 ms pass. A failed transfer ends the call
// at once; an unknown id ends it only after the deadline.
int vnVidHidCls_SPI_Flash_GetInfo(uint32_t index, uint32_t* size, uint32_t* page_size) {
  Deadline deadline(kSpiLookupMs);
  for (;;) {
    uint8_t jedec[3] = {};
    if (!ReadJedec(index, jedec)) {
      VnTrace("[%s] Read SFlash Info fail.", "vnVidHidCls_SPI_Flash_GetInfo");
      return 0;
    }
    if (const VnSpiFlashType* row = VnSpiFlashLookup(jedec)) {
      VnTrace("[%s] SPI FlashType : %s", "vnVidHidCls_SPI_Flash_GetInfo", row->name);
      if (size)
        *size = row->size;
      if (page_size)
        *page_size = row->page_size;
      return 1;
    }
    if (deadline.Passed()) {
      VnTrace("[%s] Read SFlash Info fail.", "vnVidHidCls_SPI_Flash_GetInfo");
      return 0;
    }
    VnTrace("[%s] retry...", "vnVidHidCls_SPI_Flash_GetInfo");
  }
}

int vnVidHidCls_SPI_Flash_Read(uint32_t index, uint32_t address, uint32_t count, uint8_t* buffer) {
  // A zero count succeeds before the buffer is checked, so a null buffer is accepted in that case.
  if (count == 0)
    return 1;
  if (!buffer)
    return 0;
  return ReadBytes(index, address, count, buffer) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_Program(uint32_t index,
                                  uint32_t address,
                                  uint32_t count,
                                  const uint8_t* data) {
  if (count == 0)
    return 1;
  if (!data)
    return 0;
  return ProgramBytes(index, address, count, data) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_Write(uint32_t index,
                                uint32_t address,
                                uint32_t count,
                                const uint8_t* data) {
  if (count == 0)
    return 1;
  if (!data)
    return 0;
  uint32_t page_size = 0;
  // The page size comes from the table; 0 would never advance the page loop below, so it is
  // refused.
  if (!vnVidHidCls_SPI_Flash_GetInfo(index, nullptr, &page_size) || page_size == 0)
    return 0;
  std::vector<uint8_t> sector(kSpiSectorBytes);
  // Example: address 0x1234 gives sector 0x1000 and offset 0x234, so the first sector takes at
  // most 0x1000 - 0x234 = 0xDCC bytes.
  uint32_t sector_start = address & ~(kSpiSectorBytes - 1);
  uint32_t offset = address - sector_start;
  while (count) {
    uint32_t n = std::min(kSpiSectorBytes - offset, count);
    // The whole sector is read before it is erased, so bytes outside the range are programmed back
    // unchanged.
    if (!ReadBytes(index, sector_start, kSpiSectorBytes, sector.data()) ||
        !Erase(index, kSpiSectorErase, sector_start))
      return 0;
    memcpy(sector.data() + offset, data, n);
    // Every page of the sector is programmed, including those the caller's bytes did not touch,
    // because the erase blanked them all.
    for (uint32_t page = 0; page < kSpiSectorBytes; page += page_size) {
      uint32_t piece = std::min(page_size, kSpiSectorBytes - page);
      if (!ProgramBytes(index, sector_start + page, piece, sector.data() + page))
        return 0;
    }
    data += n;
    count -= n;
    sector_start += kSpiSectorBytes;
    // Every sector after the first starts at offset 0.
    offset = 0;
  }
  return 1;
}

int vnVidHidCls_SPI_Flash_SectorErase(uint32_t index, uint32_t address) {
  return Erase(index, kSpiSectorErase, address) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_BlockErase(uint32_t index, uint32_t address) {
  return Erase(index, kSpiBlockErase, address) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_ChipErase(uint32_t index) {
  return Erase(index, kSpiChipErase, 0) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_WriteProtect(uint32_t index, int on) {
  // Both directions send a write enable first, which the status write needs.
  if (on)
    return WriteEnable(index) && Protect(index) ? 1 : 0;
  return WriteEnable(index) && Unprotect(index) ? 1 : 0;
}

int vnVidHidCls_SPI_Flash_WriteEnable(uint32_t index, int on) {
  return (on ? WriteEnable(index) : WriteDisable(index)) ? 1 : 0;
}

namespace {

// The configuration base of entry 0's flash: 0x1000 when byte 1 of the 4-byte header is 'P',
// else 0x2000.
bool ConfigBase(uint32_t* base) {
  // Reads the first 4 bytes of entry 0's flash; only byte 1 decides the base.
  uint8_t header[4];
  if (!ReadBytes(0, 0, sizeof(header), header))
    return false;
  *base = header[1] == 'P' ? 0x1000 : 0x2000;
  return true;
}

}  // namespace

HRESULT vnVidHidCls_SpiCfgRead(uint8_t offset, uint32_t length, uint8_t* bytes) {
  uint32_t base = 0;
  // Accepts up to 256 bytes. Length 0 with a null buffer passes these checks, but the header is
  // still read.
  if (length > 256 || (length && !bytes) || !ConfigBase(&base))
    return E_FAIL;
  return vnVidHidCls_SPI_Flash_Read(0, base + offset, length, bytes) ? S_OK : E_FAIL;
}

HRESULT vnVidHidCls_SpiRead(uint32_t offset, uint32_t length, uint8_t* bytes) {
  return vnVidHidCls_SPI_Flash_Read(0, offset, length, bytes) ? S_OK : E_FAIL;
}

HRESULT vnVidHidCls_SpiCfgWrite(uint8_t offset, uint32_t length, const uint8_t* bytes) {
  uint32_t base = 0;
  // The range must end exactly at byte 256 of the configuration area, so offset 0xF0 needs length
  // 16.
  if (offset + length != 256 || !bytes || !ConfigBase(&base))
    return E_FAIL;
  // Goes through the sector read-modify-write, so the rest of the sector keeps its bytes.
  return vnVidHidCls_SPI_Flash_Write(0, base + offset, length, bytes) ? S_OK : E_FAIL;
}

HRESULT vnVidHidCls_SpiWrite(uint32_t offset, uint32_t length, const uint8_t* bytes) {
  return vnVidHidCls_SPI_Flash_Write(0, offset, length, bytes) ? S_OK : E_FAIL;
}
