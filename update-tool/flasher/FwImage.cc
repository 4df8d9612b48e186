/*
 * Streams a firmware image from a file to the drive in sector-padded chunks with vendor SCSI out
 * commands, then reads it back with vendor SCSI in commands to compare. The program worker records
 * the image size and a running digest in the UpdateState's programmed slot for the image kind. The
 * verify worker, started from the program worker's final report, requires that record, recomputes
 * the digest over the file and compares each chunk with the device. Both workers report progress
 * through s->ui and end with a SendUpdateMessage call.
 */
#include "update-tool/flasher/FwImage.h"

#include <cstring>
#include <memory>

#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#include "windows/win32/Win32Storage.h"

namespace {

// The error code of the last failed storage call, used in the failure texts.
long LastError() {
  return long(w32::StorageSeam().Current().GetLastError());
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, FileCloser> File;

uint32_t Padded(uint32_t length) {
  // Rounds up to whole sectors: length 1 gives one sector, exactly one sector stays as it is, and
  // one byte more gives two.
  return (length + kSectorSize - 1) / kSectorSize * kSectorSize;
}

double Percent(uint64_t offset, uint64_t size) {
  // size is never 0 here, because the loops run only while offset < size.
  return double(offset) / double(size) * 100.0;
}

}  // namespace

// Returns the length and rewinds to the start so reading begins at offset 0, or -1 if the seek to
// the end fails. The 64-bit calls keep sizes above 2 GiB intact.
int64_t FwFileSize(FILE* file) {
#ifdef _WIN32
  if (_fseeki64(file, 0, SEEK_END) != 0)
    return -1;
  int64_t size = _ftelli64(file);
  _fseeki64(file, 0, SEEK_SET);
#else
  if (fseeko(file, 0, SEEK_END) != 0)
    return -1;
  int64_t size = ftello(file);
  fseeko(file, 0, SEEK_SET);
#endif
  return size;
}

uint64_t FwDigest(uint64_t digest, const uint8_t* bytes, size_t size) {
  // FNV-1a over 8-byte words, then the last bytes: program and verify feed the same chunks.
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t word;
    // memcpy reads each word without an alignment requirement, in the host's byte order.
    memcpy(&word, bytes + i, 8);
    digest = (digest ^ word) * 0x100000001B3ull;
  }
  for (; i < size; ++i)
    digest = (digest ^ bytes[i]) * 0x100000001B3ull;
  return digest;
}

unsigned FwUpdateThread(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  // Any kind other than 1 is treated as rootfs (0). kind indexes programmed and selects the SCSI
  // sub-command.
  const int kind = s->m_imageKind == 1 ? 1 : 0;
  const uint8_t sub = kind == 1 ? kSubBoot : kSubRootfs;
  const char* path = s->m_curImage.c_str();
  // Cleared first, so a failed program leaves no record that the verify could accept.
  s->programmed[kind] = UpdateState::Programmed();
  // Stores the text, ends the update with UPD_END and gives the thread result 0.
  auto fail = [s](std::string text) {
    s->m_message = std::move(text);
    s->ui->SendUpdateMessage(UPD_END);
    return 0u;
  };

  s->ui->SetStatus("Prepare");
  // The size is checked before the start sector: a refused image leaves the device as it was.
  File file(fopen(path, "rb"));
  if (!file)
    return fail(UpdFormat("Open File Error, %s", path));
  int64_t size = FwFileSize(file.get());
  if (size < 0)
    return fail(UpdFormat("Open File Error, %s", path));
  if (uint64_t(size) > kFwMaxImage)
    return fail(UpdFormat("Image Too Large (%s): %lld bytes", path, (long long)size));
  if (!SendFwUpdateStart(s, s->m_hDrive))
    return fail("ERR: Set Update Start fail!!!");
  w32::TimeSeam().Current().Sleep(100);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kFwChunk]);
  if (!buffer)
    return fail("Alloc Buffer Error");

  s->ui->SetProgressRange(uint32_t(size));
  uint64_t digest = kFwDigestStart;
  uint32_t offset = 0;
  while (offset < uint64_t(size)) {
    s->ui->SetStatus(UpdFormat("Program(%s): %.2f%%", path, Percent(offset, size)));
    s->ui->SetProgressPos(offset);
    // Each chunk is at most kFwChunk and the last one holds the remainder; the zeroes from memset
    // pad it up to whole sectors.
    uint32_t len = uint32_t(std::min<uint64_t>(uint64_t(size) - offset, kFwChunk));
    uint32_t n = Padded(len);
    memset(buffer.get(), 0, kFwChunk);
    size_t got = fread(buffer.get(), 1, len, file.get());
    // The digest covers only the bytes read, not the padding, just as in the verify loop.
    digest = FwDigest(digest, buffer.get(), got);
    uint8_t cdb[16];
    VendorCdb(cdb, kScsiVendorOut, sub, offset, n);
    // A short read still feeds the digest but fails here before anything is sent, because of the
    // ||.
    if (got != len || !ScsiVendorOut(s->m_hDrive, cdb, 16, buffer.get(), n)) {
      return fail(UpdFormat("Fw Update Fail , Send Addr = %x , Len = %d Fail(%ld)", offset,
                            int(len), LastError()));
    }
    offset += len;
  }
  s->ui->SetStatus(UpdFormat("Program(%s): %.2f%%", path, 100.0));
  s->ui->SetProgressPos(uint32_t(size));
  s->m_message = "Fw Update Complete";
  // The record is set only after every chunk has been sent.
  s->programmed[kind] = UpdateState::Programmed{true, uint64_t(size), digest};
  file.reset();
  buffer.reset();
  // Nothing of the state is touched after this report: the verify worker starts inside it.
  s->ui->SendUpdateMessage(kind == 1 ? UPD_VERIFY_BOOT : UPD_VERIFY_ROOTFS);
  return 0;
}

unsigned FwVerifyThread(void* arg) {
  UpdateState* s = static_cast<UpdateState*>(arg);
  const int kind = s->m_imageKind == 1 ? 1 : 0;
  const uint8_t sub = kind == 1 ? kSubBoot : kSubRootfs;
  const char* path = s->m_curImage.c_str();
  bool ok = false;
  // Inside the lambda every failure just sets the message and returns, so the done flag and final
  // report below run on every path.
  [&] {
    std::unique_ptr<uint8_t[]> file_data(new (std::nothrow) uint8_t[kFwChunk]);
    std::unique_ptr<uint8_t[]> device_data(new (std::nothrow) uint8_t[kFwChunk]);
    if (!file_data || !device_data) {
      s->m_message = "Alloc Buffer Error";
      return;
    }
    File file(fopen(path, "rb"));
    int64_t size = file ? FwFileSize(file.get()) : -1;
    if (size < 0) {
      s->m_message = UpdFormat("Open File Error, %s", path);
      return;
    }
    const UpdateState::Programmed& sent = s->programmed[kind];
    // The file must still have the programmed size; a change in length fails before any device
    // read.
    if (!sent.valid || uint64_t(size) != sent.size || uint64_t(size) > kFwMaxImage) {
      s->m_message = UpdFormat("FW Verify Fail , %s changed since programming\n", path);
      return;
    }
    s->ui->SetProgressRange(uint32_t(size));
    uint64_t digest = kFwDigestStart;
    int error_blocks = 0;
    uint32_t offset = 0;
    while (offset < uint64_t(size)) {
      s->ui->SetStatus(UpdFormat("Verify(%s): %.2f%%", path, Percent(offset, size)));
      s->ui->SetProgressPos(offset);
      uint32_t len = uint32_t(std::min<uint64_t>(uint64_t(size) - offset, kFwChunk));
      uint32_t n = Padded(len);
      memset(file_data.get(), 0, kFwChunk);
      size_t got = fread(file_data.get(), 1, len, file.get());
      digest = FwDigest(digest, file_data.get(), got);
      uint8_t cdb[16];
      VendorCdb(cdb, kScsiVendorIn, sub, offset, n);
      // A device read failure ends the verify at once, whereas a content mismatch only counts the
      // block and goes on.
      if (!ScsiVendorIn(s->m_hDrive, cdb, 16, device_data.get(), n)) {
        s->m_message =
            UpdFormat("ERR: Read Addr = %x , Len = %d Fail(%ld)", offset, int(len), LastError());
        return;
      }
      if (got != len || memcmp(file_data.get(), device_data.get(), len) != 0)
        ++error_blocks;
      offset += len;
    }
    s->ui->SetStatus(UpdFormat("Verify(%s): %.2f%%", path, 100.0));
    s->ui->SetProgressPos(uint32_t(size));
    // The digest is checked before the block count, so a file whose bytes changed since
    // programming is reported as changed rather than as error blocks.
    if (digest != sent.digest) {
      s->m_message = UpdFormat("FW Verify Fail , %s changed since programming\n", path);
      return;
    }
    if (error_blocks) {
      s->m_message = UpdFormat("FW Verify Fail , error block = %d\n", error_blocks);
      return;
    }
    s->m_message = "FW Verify Complete\n";
    ok = true;
  }();
  // The done flag is set whether the verify passed or failed; only a pass records
  // last_verified_kind and reports UPD_STEP_DONE.
  if (kind == 1)
    s->m_bootDone = 1;
  else
    s->m_rootfsDone = 1;
  if (ok)
    s->last_verified_kind = kind;
  s->ui->SendUpdateMessage(ok ? UPD_STEP_DONE : UPD_END);
  return 0;
}
