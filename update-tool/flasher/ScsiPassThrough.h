// SCSI pass-through on the update drive: the request buffer, READ(10)/WRITE(10) of sectors and
// the vendor commands 0xEE (device to computer) and 0xEF (computer to device).
//
// Request layout (one buffer, input and output of IOCTL_SCSI_PASS_THROUGH), the 64-bit
// SCSI_PASS_THROUGH header as the tool is a 64-bit program; written byte by byte, so the layout
// does not depend on the compiler's packing:
//
// | offset | size | field                                         |
// |--------|------|-----------------------------------------------|
// | 0      | 2    | Length = 56                                   |
// | 2      | 1    | ScsiStatus = 0                                |
// | 3      | 1    | PathId = 0                                    |
// | 4      | 1    | TargetId = 1                                  |
// | 5      | 1    | Lun = 0                                       |
// | 6      | 1    | CdbLength (12 sectors, 16 vendor)             |
// | 7      | 1    | SenseInfoLength = 32                          |
// | 8      | 1    | DataIn (1 to the computer, 0 to the device)   |
// | 12     | 4    | DataTransferLength                            |
// | 16     | 4    | TimeOutValue, seconds                         |
// | 24     | 8    | DataBufferOffset = 92                         |
// | 32     | 4    | SenseInfoOffset = 60                          |
// | 36     | 16   | Cdb                                           |
// | 56     | 4    | filler                                        |
// | 60     | 32   | sense                                         |
// | 92     | n    | data: 516 (total 608) or 65540 (total 65632)  |
//
// Threads: the caller's; each request blocks for as long as the drive takes. Buffers are the
// caller's and used only during the call.
#ifndef UPDATE_TOOL_FLASHER_SCSIPASSTHROUGH_H_
#define UPDATE_TOOL_FLASHER_SCSIPASSTHROUGH_H_

#include <cstddef>
#include <cstdint>

#include "update-tool/flasher/UpdateState.h"

constexpr size_t kSptHeaderSize = 56;
constexpr size_t kSptSenseOffset = 60;
constexpr size_t kSptSenseSize = 32;
constexpr size_t kSptDataOffset = 92;
constexpr size_t kSptSectorData = 516;
constexpr size_t kSptVendorData = 65540;
constexpr size_t kSptSectorTotal = kSptDataOffset + kSptSectorData;  // 608
constexpr size_t kSptVendorTotal = kSptDataOffset + kSptVendorData;  // 65632
constexpr uint32_t kSectorSize = 512;
constexpr uint32_t kVendorMaxData = 65536;

enum : uint8_t {
  kScsiRead10 = 0x28,
  kScsiWrite10 = 0x2A,
  kScsiVendorIn = 0xEE,
  kScsiVendorOut = 0xEF,
};

// Vendor sub-commands.
enum : uint8_t {
  kSubChipId = 0x00,
  kSubI2c = 0x01,
  kSubRootfs = 0x10,
  kSubBoot = 0x11,
  kSubFinish = 0x12,
};

constexpr uint32_t kUpdateChipId = 0x000700B3;

// Fills `request` (`total` bytes, 608 or 65632) for one command: zeroed, header, CDB. The data
// is the caller's to place at kSptDataOffset.
void SptFill(uint8_t* request,
             size_t total,
             const uint8_t* cdb,
             uint8_t cdb_length,
             bool data_in,
             uint32_t transfer_length,
             uint32_t timeout_s);

// Sends one filled request (DeviceIoControl with the buffer as input and output).
BOOL SptSend(HANDLE drive, uint8_t* request, size_t total);

// Count bytes from `lba` on, one 512-byte sector per request. Nonzero when all succeeded; 0 for
// a null drive or buffer or count 0, or at the first failing request, which sets `m_message`
// (when `state` is given) to the failure text with the last error.
int ScsiWrite10(UpdateState* state,
                HANDLE drive,
                uint32_t lba,
                const uint8_t* data,
                uint32_t count);
int ScsiRead10(UpdateState* state, HANDLE drive, uint32_t lba, uint8_t* out, uint32_t count);

// One vendor request of `length` (<= 65536) bytes; 0 without a request for a null drive or CDB,
// cdb_length over 16, length over 65536 or a null buffer with a nonzero length. `out` may be
// null. Nothing is shown or set.
int ScsiVendorIn(HANDLE drive,
                 const uint8_t* cdb,
                 uint8_t cdb_length,
                 uint8_t* out,
                 uint32_t length);
int ScsiVendorOut(HANDLE drive,
                  const uint8_t* cdb,
                  uint8_t cdb_length,
                  const uint8_t* data,
                  uint32_t length);

// The 16-byte vendor CDB: op, sub-command, bytes 2-15 as the sub-command wants.
void VendorCdb(uint8_t cdb[16], uint8_t op, uint8_t sub, uint32_t offset, uint32_t length);
void I2cCdb(uint8_t cdb[16], uint8_t op, uint8_t slave, uint8_t reg, uint32_t length);

#endif  // UPDATE_TOOL_FLASHER_SCSIPASSTHROUGH_H_
