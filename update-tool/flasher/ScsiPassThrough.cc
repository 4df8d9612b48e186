/*
 * Builds and sends SCSI pass-through requests to the update drive. SptFill zeroes a request buffer
 * and writes its header and CDB byte by byte; the caller then places any outgoing data at
 * kSptDataOffset, and SptSend passes the same buffer to DeviceIoControl as both input and output.
 * ScsiWrite10 and ScsiRead10 split a byte count into one-sector requests on a stack buffer,
 * advancing the LBA by one per sector. Vendor commands reuse one per-thread buffer sized for 65536
 * data bytes. VendorCdb and I2cCdb lay out the 16-byte vendor CDBs, and UpdFormat builds the
 * failure texts.
 */
#include "update-tool/flasher/ScsiPassThrough.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "windows/win32/Win32Storage.h"

std::string UpdFormat(const char* format, ...) {
  // vsnprintf cuts text longer than 1023 characters and still terminates it.
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  return text;
}

namespace {

// Put16 and Put32 write the header's fields low byte first.
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (8 * i));
}
// CDB numbers are big-endian: an LBA of 0x1000 becomes 00 00 10 00.
void PutBe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = uint8_t(v >> (24 - 8 * i));
}

// One sector command (READ(10) or WRITE(10)) on the 608-byte request.
BOOL SectorRequest(HANDLE drive,
                   uint8_t* request,
                   uint8_t op,
                   uint32_t lba,
                   const uint8_t* data,
                   uint32_t n) {
  uint8_t cdb[16] = {};
  cdb[0] = op;
  PutBe32(cdb + 2, lba);
  cdb[8] = 1;  // one block
  bool in = op == kScsiRead10;
  // The transfer length is always one full 512-byte sector, even for a partial write. The timeout
  // is 1 s for reads and 5 s for writes.
  SptFill(request, kSptSectorTotal, cdb, 12, in, kSectorSize, in ? 1 : 5);
  if (data)
    memcpy(request + kSptDataOffset, data, n);
  return SptSend(drive, request, kSptSectorTotal);
}

}  // namespace

void SptFill(uint8_t* request,
             size_t total,
             const uint8_t* cdb,
             uint8_t cdb_length,
             bool data_in,
             uint32_t transfer_length,
             uint32_t timeout_s) {
  memset(request, 0, total);
  // Length is the 56-byte header alone. The driver finds the data and sense areas through the
  // offsets written below.
  Put16(request + 0, kSptHeaderSize);
  request[4] = 1;  // TargetId
  request[6] = cdb_length;
  request[7] = kSptSenseSize;
  request[8] = data_in ? 1 : 0;
  Put32(request + 12, transfer_length);
  Put32(request + 16, timeout_s);
  // The memset leaves the high half of this 8-byte field zero.
  Put32(request + 24, kSptDataOffset);  // 8-byte field, high half zero
  Put32(request + 32, kSptSenseOffset);
  memcpy(request + 36, cdb, cdb_length);
}

BOOL SptSend(HANDLE drive, uint8_t* request, size_t total) {
  DWORD returned = 0;
  return w32::StorageSeam().Current().DeviceIoControl(
      drive, w32::kIoctlScsiPassThrough, request, DWORD(total), request, DWORD(total), &returned);
}

int ScsiWrite10(UpdateState* state,
                HANDLE drive,
                uint32_t lba,
                const uint8_t* data,
                uint32_t count) {
  // A count of 0 returns 0, the same as a failure.
  if (!drive || drive == INVALID_HANDLE_VALUE || !data || count == 0)
    return 0;
  uint8_t request[kSptSectorTotal];
  for (uint32_t done = 0; done < count; done += kSectorSize, ++lba) {
    // For example, a count of 1000 sends 512 bytes at lba, then 488 bytes at lba + 1.
    uint32_t n = count - done < kSectorSize ? count - done : kSectorSize;
    // The request is zeroed before the data goes in: a last partial sector is zero-padded.
    if (!SectorRequest(drive, request, kScsiWrite10, lba, data + done, n)) {
      if (state) {
        state->m_message = UpdFormat("ERR: do Write10 failed. Error %ld.",
                                     long(w32::StorageSeam().Current().GetLastError()));
      }
      return 0;
    }
  }
  return 1;
}

int ScsiRead10(UpdateState* state, HANDLE drive, uint32_t lba, uint8_t* out, uint32_t count) {
  if (!drive || drive == INVALID_HANDLE_VALUE || !out || count == 0)
    return 0;
  uint8_t request[kSptSectorTotal];
  for (uint32_t done = 0; done < count; done += kSectorSize, ++lba) {
    uint32_t n = count - done < kSectorSize ? count - done : kSectorSize;
    if (!SectorRequest(drive, request, kScsiRead10, lba, nullptr, 0)) {
      if (state) {
        state->m_message = UpdFormat("ERR: do Read10 failed. Error %ld",
                                     long(w32::StorageSeam().Current().GetLastError()));
      }
      return 0;
    }
    // Only n bytes are copied, so out needs room for count bytes, not a whole number of sectors.
    memcpy(out + done, request + kSptDataOffset, n);
  }
  return 1;
}

namespace {

int Vendor(HANDLE drive,
           const uint8_t* cdb,
           uint8_t cdb_length,
           bool in,
           uint8_t* buffer,
           uint32_t length) {
  if (!drive || drive == INVALID_HANDLE_VALUE || !cdb || cdb_length > 16 ||
      length > kVendorMaxData || (length && !buffer))
    return 0;
  // One request buffer per thread for the thread's life: a worker sends thousands of requests.
  thread_local std::unique_ptr<uint8_t[]> request(new (std::nothrow) uint8_t[kSptVendorTotal]);
  // A failed allocation leaves the thread's pointer null for good, so every later vendor call on
  // that thread returns 0.
  if (!request)
    return 0;
  // Reads get 1 s. Writes of up to 4096 bytes get 3 s, and larger ones 5 s; a 136-byte write gets
  // 3 s.
  uint32_t timeout = in ? 1 : length <= 4096 ? 3 : 5;
  SptFill(request.get(), kSptVendorTotal, cdb, cdb_length, in, length, timeout);
  if (!in && length)
    memcpy(request.get() + kSptDataOffset, buffer, length);
  if (!SptSend(drive, request.get(), kSptVendorTotal))
    return 0;
  // A read with a null buffer still sends the request, but its data is dropped.
  if (in && buffer && length)
    memcpy(buffer, request.get() + kSptDataOffset, length);
  return 1;
}

}  // namespace

int ScsiVendorIn(HANDLE drive,
                 const uint8_t* cdb,
                 uint8_t cdb_length,
                 uint8_t* out,
                 uint32_t length) {
  return Vendor(drive, cdb, cdb_length, true, out, length);
}

int ScsiVendorOut(HANDLE drive,
                  const uint8_t* cdb,
                  uint8_t cdb_length,
                  const uint8_t* data,
                  uint32_t length) {
  // Vendor only reads from the buffer when it sends data out.
  return Vendor(drive, cdb, cdb_length, false, const_cast<uint8_t*>(data), length);
}

void VendorCdb(uint8_t cdb[16], uint8_t op, uint8_t sub, uint32_t offset, uint32_t length) {
  memset(cdb, 0, 16);
  cdb[0] = op;
  cdb[1] = sub;
  // The offset goes in bytes 3-6 and the length in bytes 7-10; byte 2 stays zero.
  PutBe32(cdb + 3, offset);
  PutBe32(cdb + 7, length);
}

void I2cCdb(uint8_t cdb[16], uint8_t op, uint8_t slave, uint8_t reg, uint32_t length) {
  memset(cdb, 0, 16);
  cdb[0] = op;
  cdb[1] = kSubI2c;
  // The slave goes in byte 3, byte 4 is set to 1, and the register goes in byte 6.
  cdb[3] = slave;
  cdb[4] = 1;
  cdb[6] = reg;
  PutBe32(cdb + 7, length);
}
