/*
 * Drives the LT7911D bridge over one of two transports, chosen at each access by m_libConnected:
 * 32-byte custom commands through the device library, or vendor I2C CDBs sent to the update drive.
 * Single and multi-byte register writes and reads are the base. Fixed (register, value) sequences
 * built on them select banks, check the chip id, configure and erase the flash, and open and close
 * it. Page reads and writes of 16 bytes carry the image and the key. LtFlashPrologue comes before
 * any page access, and the write paths send the closing writes after it on every path; each call
 * returns 0 or a nonzero status with its text in m_message.
 */
#include "update-tool/flasher/Lt7911d.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "update-tool/device-library/devapi.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32Storage.h"

namespace {

// The library transport is used only when the value is exactly 1; any other value goes to the
// drive.
bool ThroughLibrary(const UpdateState* s) {
  return s->m_libConnected.load() == 1;
}
// The storage seam's last error, printed in the drive transport's failure texts.
long LastError() {
  return long(w32::StorageSeam().Current().GetLastError());
}
void Pause(DWORD ms) {
  w32::TimeSeam().Current().Sleep(ms);
}

// A library request: the 32 bytes after the custom command byte 0.
struct Request {
  // Zero-initialised, so every byte a request does not set goes out as 0.
  uint8_t bytes[kVnCustomCommandBytes] = {};
};

// True only when the library returns S_OK for device 0.
bool LibWrite(const Request& r) {
  return devapi_Custom_CMD_Write(0, 0, kVnCustomCommandBytes, r.bytes) == S_OK;
}
// Sends `r` and leaves the device's answer in it.
bool LibRead(Request* r) {
  return devapi_Custom_CMD_Read(0, 0, kVnCustomCommandBytes, r->bytes) == S_OK;
}
// Two letters in bytes 0 and 1 with the rest zero; "cb", "gs" and "gr" are the ready, status and
// result queries.
Request Query(char a, char b) {
  Request r;
  r.bytes[0] = uint8_t(a);
  r.bytes[1] = uint8_t(b);
  return r;
}

// Writes of (register, value) in order; `code` at the first that fails.
struct RegValue {
  uint8_t reg;
  uint8_t value;
};
// Sends the writes in order and stops at the first failure, so later registers are not written;
// returns `code` then, or 0 when every write went through.
template <size_t N>
uint8_t WriteAll(UpdateState* s, const RegValue (&writes)[N], uint8_t code) {
  for (const RegValue& w : writes) {
    if (LtRegWrite(s, w.reg, w.value))
      return code;
  }
  return 0;
}

// Splits the address big-endian over 0x5B-0x5D, so 0x6010 sends 0x00, 0x60, 0x10 and bits above 23
// are dropped; the first failed write returns 1 and skips the rest.
uint8_t WriteAddress(UpdateState* s, uint32_t address) {
  if (LtRegWrite(s, 0x5B, uint8_t(address >> 16)) || LtRegWrite(s, 0x5C, uint8_t(address >> 8)) ||
      LtRegWrite(s, 0x5D, uint8_t(address)))
    return 1;
  return 0;
}

uint8_t CloseFlash(UpdateState* s) {
  // When the first write of 0x5A fails the second is not sent; either failure gives 0xF8.
  return LtRegWrite(s, 0x5A, 0x8A) || LtRegWrite(s, 0x5A, 0x82) ? 0xF8 : 0;
}

// Reads the 4-byte control register through the library: 0 on S_OK, else 1.
uint8_t ReadCtrl(uint32_t* value) {
  return devapi_RegRead(0, kLtCtrlRegister, 4, value) == S_OK ? 0 : 1;
}

}  // namespace

uint8_t LtRegWrite(UpdateState* s, uint8_t reg, uint8_t value) {
  return LtRegWriteN(s, reg, &value, 1);
}

// Library: register and count go in bytes 2-3 and data from byte 4, so at most 28 bytes fit; a
// larger n sets the error text without sending anything. Drive: the CDB carries register and
// count, and more than 255 bytes is refused. Both fail with 0xFF.
uint8_t LtRegWriteN(UpdateState* s, uint8_t reg, const uint8_t* data, uint32_t n) {
  if (ThroughLibrary(s)) {
    Request r;
    r.bytes[0] = 0x00;
    r.bytes[1] = 0x01;
    r.bytes[2] = reg;
    r.bytes[3] = uint8_t(n);
    if (n <= kLtLibWriteMax) {
      memcpy(r.bytes + 4, data, n);
      if (LibWrite(r)) {
        s->m_message = "Write Extension Success!!!";
        return 0;
      }
    }
    s->m_message = "Write Extension Error!!!";
    return 0xFF;
  }
  uint8_t cdb[16];
  I2cCdb(cdb, kScsiVendorOut, kLtSlave, reg, n);
  if (n <= 255 && ScsiVendorOut(s->m_hDrive, cdb, 16, data, n))
    return 0;
  s->m_message = UpdFormat("ERR: I2C Write Fail , ErrorCode = %ld.", LastError());
  return 0xFF;
}

uint8_t LtRegRead(UpdateState* s, uint8_t reg, uint8_t* out) {
  return LtRegReadN(s, reg, out, 1);
}

// A library read takes four exchanges: the read request, the ready poll, the status query (0xFE
// when the chip did not acknowledge) and the result query, whose first n bytes are copied out; n
// above 32 is refused before anything is sent.
uint8_t LtRegReadN(UpdateState* s, uint8_t reg, uint8_t* out, uint32_t n) {
  if (ThroughLibrary(s)) {
    Request r;
    r.bytes[0] = 0x01;
    r.bytes[1] = 0x01;
    r.bytes[2] = reg;
    r.bytes[3] = uint8_t(n);
    if (n > kLtLibReadMax || !LibWrite(r)) {
      s->m_message = "Write Extension Error!!!";
      return 0xFF;
    }
    if (LtWaitReady(s)) {
      s->m_message = "Write Extension Error , Timeout!!!";
      return 0xFF;
    }
    Request status = Query('g', 's');
    if (!LibRead(&status)) {
      s->m_message = "Read Extension Error!!!";
      return 0xFF;
    }
    if (status.bytes[0] != 0) {
      s->m_message = "Read Extension I2C Error!!!";
      return 0xFE;
    }
    Request result = Query('g', 'r');
    if (!LibRead(&result)) {
      s->m_message = "Read Extension Error!!!";
      return 0xFF;
    }
    memcpy(out, result.bytes, n);
    return 0;
  }
  uint8_t cdb[16];
  I2cCdb(cdb, kScsiVendorIn, kLtSlave, reg, n);
  if (n <= 255 && ScsiVendorIn(s->m_hDrive, cdb, 16, out, n))
    return 0;
  s->m_message = UpdFormat("ERR: I2C Read Fail , ErrorCode = %ld.", LastError());
  return 0xFF;
}

// The drive transport has nothing to wait for. The library path returns on the first poll that
// answers 0; after 100 polls the status reflects only the last one, so busy answers followed by a
// failed final read give 0xFF.
uint8_t LtWaitReady(UpdateState* s) {
  if (!ThroughLibrary(s))
    return 0;
  uint8_t last = 0xFF;
  for (int poll = 0; poll < kLtReadyPolls; ++poll) {
    Pause(1);
    Request r = Query('c', 'b');
    if (!LibRead(&r)) {
      last = 0xFF;
    } else if (r.bytes[0] == 0) {
      return 0;
    } else {
      last = 0xFE;
    }
  }
  return last;
}

namespace {

// Both directions follow one road: read, write only when the bit differs, read back, and fail
// when the read-back shows any other bit.
uint8_t SetCtrl(UpdateState* s, bool enable) {
  if (!ThroughLibrary(s))
    return 0;
  const char* read_text = "LT7911D: Read LT7911D Ctrl Register Error!!!";
  uint32_t value = 0;
  if (ReadCtrl(&value)) {
    s->m_message = read_text;
    return 0xFF;
  }
  // A write happens only when the enable bit differs from the wanted state: enabling ORs bit 31
  // into the value read, disabling writes 0 to the whole register. The read-back then fails with
  // 0xFD if any bit other than bit 31 is set.
  if (((value & kLtCtrlEnableBit) != 0) != enable) {
    value = enable ? value | kLtCtrlEnableBit : 0;
    if (devapi_RegWrite(0, kLtCtrlRegister, 4, &value) != S_OK) {
      s->m_message = "LT7911D: Write LT7911D Ctrl Register Error!!!";
      return 0xFE;
    }
    if (ReadCtrl(&value)) {
      s->m_message = read_text;
      return 0xFD;
    }
    if (value & ~kLtCtrlEnableBit) {
      s->m_message = enable ? "LT7911D: Enable LT7911D Ctrl Error!!!"
                            : "LT7911D: Disable LT7911D Ctrl Error!!!";
      return 0xFD;
    }
  }
  // The 10 ms pause follows both the written and the unchanged path.
  Pause(10);
  return 0;
}

}  // namespace

uint8_t LtCtrlEnable(UpdateState* s) {
  return SetCtrl(s, true);
}

uint8_t LtCtrlDisable(UpdateState* s) {
  return SetCtrl(s, false);
}

uint8_t LtCheckChip(UpdateState* s) {
  // Selects bank 0x80, sets 0xEE to 1, then selects bank 0xA0, where registers 0x00 and 0x01 hold
  // the id.
  static const RegValue kSelect[] = {{0xFF, 0x80}, {0xEE, 0x01}, {0xFF, 0xA0}};
  if (WriteAll(s, kSelect, 0xFF))
    return 0xFF;
  uint8_t id[2] = {};
  if (LtRegRead(s, 0x00, &id[0]) || LtRegRead(s, 0x01, &id[1]))
    return 0xFE;
  // Only the pair 0x16, 0x05 passes; any other id gives 0xFD.
  return id[0] == 0x16 && id[1] == 0x05 ? 0 : 0xFD;
}

uint8_t LtConfig(UpdateState* s) {
  static const RegValue kWrites[] = {{0xFF, 0x80}, {0xEE, 0x01}, {0x5A, 0x82}, {0x5E, 0xC0},
                                     {0x58, 0x00}, {0x59, 0x51}, {0x5A, 0x92}, {0x5A, 0x82}};
  if (WriteAll(s, kWrites, 0xFF))
    return 0xFF;
  // The ready wait returns at once on the drive transport, so only the library path can end in
  // 0xFE.
  return LtWaitReady(s) ? 0xFE : 0;
}

uint8_t LtBlockErase(UpdateState* s) {
  // The address bytes 0x5B-0x5D are all written as 0 before the erase command.
  static const RegValue kWrites[] = {{0xFF, 0x80}, {0xEE, 0x01}, {0x5A, 0x82}, {0x5A, 0x86},
                                     {0x5A, 0x82}, {0x5B, 0x00}, {0x5C, 0x00}, {0x5D, 0x00},
                                     {0x5A, 0x83}, {0x5A, 0x82}};
  if (WriteAll(s, kWrites, 0xFF))
    return 0xFF;
  // The erase is not polled; the fixed 600 ms wait is all that separates it from the next access.
  Pause(600);
  return 0;
}

uint8_t LtFlashPrologue(UpdateState* s) {
  static const RegValue kBank80[] = {{0xFF, 0x80}, {0xEE, 0x01}};
  if (WriteAll(s, kBank80, 0xFE))
    return 0xFE;
  if (LtRegWrite(s, 0xFF, 0x90))
    return 0xFD;
  uint8_t v = 0;
  // Both writes start from the one value read, so bit 5 goes clear and then set while the other
  // bits keep their read value; a failure in any of the three gives 0xFC.
  if (LtRegRead(s, 0x02, &v) || LtRegWrite(s, 0x02, v & 0xDF) || LtRegWrite(s, 0x02, v | 0x20))
    return 0xFC;
  static const RegValue kOpen[] = {{0xFF, 0x80}, {0x5A, 0x86}, {0x5A, 0x82}};
  return WriteAll(s, kOpen, 0xFB);
}

uint8_t LtPageWrite(UpdateState* s, uint32_t address, const uint8_t* data, uint32_t n) {
  static const RegValue kLoad[] = {{0x5A, 0x86}, {0x5A, 0x82}, {0x5E, 0xEF},
                                   {0x5A, 0xA2}, {0x5A, 0x82}, {0x58, 0x01}};
  if (WriteAll(s, kLoad, 0xFA))
    return 0xFA;
  // Exactly 16 bytes always go to register 0x59. A short piece such as n = 4 is followed by 12
  // bytes of 0xFF, and an n above 16 is cut to 16, so callers can pass the bytes remaining.
  uint8_t page[kLtPage];
  memset(page, 0xFF, sizeof(page));
  memcpy(page, data, n < kLtPage ? n : kLtPage);
  if (LtRegWriteN(s, 0x59, page, kLtPage) || WriteAddress(s, address))
    return 0xF9;
  static const RegValue kProgram[] = {{0x5E, 0xE0}, {0x5A, 0x92}, {0x5A, 0x82}};
  return WriteAll(s, kProgram, 0xF9);
}

uint8_t LtPageRead(UpdateState* s, uint32_t address, uint8_t* out, uint32_t n) {
  static const RegValue kMode[] = {{0x5E, 0x6F}, {0x5A, 0xA2}, {0x5A, 0x82}};
  static const RegValue kLoad[] = {{0x5A, 0x92}, {0x5A, 0x82}, {0x58, 0x01}};
  if (WriteAll(s, kMode, 0xFA) || WriteAddress(s, address) || WriteAll(s, kLoad, 0xFA))
    return 0xFA;
  // n is cut to 16 the same way; `out` must hold that many bytes.
  return LtRegReadN(s, 0x5F, out, n < kLtPage ? n : kLtPage) ? 0xF9 : 0;
}

uint8_t LtFlashWrite(UpdateState* s, const uint8_t* image, uint32_t size) {
  uint8_t result = LtFlashPrologue(s);
  if (!result) {
    // Rounded up: 20 bytes give 2 pages, the second carrying 4 image bytes and 12 of 0xFF.
    const uint32_t pages = (size + kLtPage - 1) / kLtPage;
    s->ui->SetProgressRange(pages);
    for (uint32_t i = 0; i < pages && !result; ++i) {
      s->ui->SetStatus(UpdFormat("LT7911D Write: %.2f%%", double(i) / pages * 100.0));
      s->ui->SetProgressPos(i);
      result = LtPageWrite(s, kLtPage * i, image + kLtPage * i, size - kLtPage * i);
    }
    if (!result) {
      s->ui->SetStatus(UpdFormat("LT7911D Write: %.2f%%", 100.0));
      s->ui->SetProgressPos(pages);
    }
  }
  // Ends the chip's write sequence whatever happened before.
  uint8_t closed = CloseFlash(s);
  // A closing failure takes precedence, so 0xF8 replaces any earlier page status.
  return closed ? closed : result;
}

uint8_t LtFlashRead(UpdateState* s, const uint8_t* image, uint32_t size, int upload) {
  // The key sits after the image: an upload that reaches it would put it in a file.
  if ((!upload && !image) || (upload && size > kLtKeyAddress)) {
    s->m_message = "LT7911D: Invalid Parameter Error";
    return 0xFF;
  }
  // The whole range is read into one buffer; a failed allocation returns 0xFF before the file is
  // created or the chip is touched.
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(size);
  } catch (const std::bad_alloc&) {
    s->m_message = UpdFormat("LT7911D: Malloc read buffer Error, %d", int(size));
    return 0xFF;
  }
  FILE* file = nullptr;
  if (upload) {
    // The file is opened with "wb" before any flash access, so a read that fails later leaves an
    // empty file; the name is relative to the current directory.
    file = fopen("lt7911d_fw.bin", "wb");
    if (!file) {
      s->m_message = "LT7911D: create lt7911d_fw.bin fail";
      return 0xFF;
    }
  }
  const char* line = upload ? "LT7911D Read: %.2f%%" : "LT7911D Verify: %.2f%%";
  uint8_t result = LtFlashPrologue(s);
  const uint32_t pages = (size + kLtPage - 1) / kLtPage;
  if (!result) {
    s->ui->SetProgressRange(pages);
    for (uint32_t i = 0; i < pages && !result; ++i) {
      s->ui->SetStatus(UpdFormat(line, double(i) / pages * 100.0));
      s->ui->SetProgressPos(i);
      const uint32_t address = kLtPage * i;
      // The last page reads only what remains, so size 20 reads 4 bytes at address 16.
      const uint32_t n = size - address < kLtPage ? size - address : kLtPage;
      result = LtPageRead(s, address, buffer.data() + address, n);
      // Compares only in verify mode and stops at the first differing byte, naming its address,
      // the expected byte and the byte read.
      for (uint32_t k = 0; !result && !upload && k < n; ++k) {
        if (buffer[address + k] != image[address + k]) {
          s->m_message = UpdFormat("LT7911D: Verify lt7911d fail , Addr = %x , %x != %x",
                                   address + k, image[address + k], buffer[address + k]);
          result = 0xF8;
        }
      }
    }
  }
  if (!result) {
    s->ui->SetStatus(UpdFormat(line, 100.0));
    s->ui->SetProgressPos(pages);
    s->m_message = upload ? "LT7911D: Fw Upload Complete" : "LT7911D: Fw Update Complete";
  }
  if (file) {
    // The file gets data only after every page has been read; with size 0 nothing is written and
    // the file stays empty.
    if (!result && size && fwrite(buffer.data(), 1, size, file) != size) {
      s->m_message = "LT7911D: create lt7911d_fw.bin fail";
      result = 0xFF;
    }
    fclose(file);
  }
  return result;
}

uint8_t LtReadHdcpKey(UpdateState* s, uint8_t* key, uint32_t length) {
  if (uint8_t r = LtFlashPrologue(s))
    return r;
  // One more read than there are whole pages: 286 bytes give 18 reads, the last of 14 bytes at
  // offset 272. When length is a multiple of 16, the extra read has n = 0 and the loop stops.
  const uint32_t reads = length / kLtPage + 1;
  for (uint32_t i = 0; i < reads; ++i) {
    const uint32_t offset = kLtPage * i;
    const uint32_t n = length - offset < kLtPage ? length - offset : kLtPage;
    if (n == 0)
      break;
    if (uint8_t r = LtPageRead(s, kLtKeyAddress + offset, key + offset, n))
      return r;
  }
  return 0;
}

uint8_t LtWriteHdcpKey(UpdateState* s, const uint8_t* key, uint32_t length) {
  uint8_t result = LtFlashPrologue(s);
  // 286 bytes give 18 pages covering 0x6000-0x611F; the last holds 14 key bytes and 2 of 0xFF.
  const uint32_t pages = (length + kLtPage - 1) / kLtPage;
  for (uint32_t i = 0; i < pages && !result; ++i)
    result = LtPageWrite(s, kLtKeyAddress + kLtPage * i, key + kLtPage * i, length - kLtPage * i);
  // After a failed prologue no pages are written, but the closing writes are still sent.
  uint8_t closed = CloseFlash(s);
  return closed ? closed : result;
}
