// The device library's records and numbers: device kinds, chip generations, the request records
// the dispatchers hand to the transports (little-endian, packed, sizes pinned), and the results.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBRECORDS_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBRECORDS_H_

#include <cstddef>
#include <cstdint>

#include "windows/win32/Win32Types.h"

// Device kinds (the library state's device kind).
enum : uint8_t {
  kVnKindNone = 0,
  kVnKindUvc = 1,
  kVnKindHid = 2,
  kVnKindVendorVideo = 3,
  kVnKindBda = 4,
};

// Rows of the supported extension-unit table (a UVC entry's extension-unit kind).
enum : int32_t {
  kVnXuVarnel = 0,  // "VARNEL UVC"
  kVnXuVn2750 = 1,  // "VN2750 UVC"
  kVnXuEtron = 2,   // "ETRON UVC"
};

// Chip generations.
enum : uint8_t {
  kVnGen1 = 1,  // 8-bit register addresses; the default and the fallback
  kVnGenVn2750 = 2,
  kVnGenEtron = 3,
  kVnGen5 = 5,  // register 0x0000 high nibble 0xB
  kVnGen6 = 6,  // register 0x0000 high nibble 0xC
};

constexpr int kVnMaxDevices = 24;
constexpr int kVnPathChars = 256;     // a table entry's path, terminator included
constexpr int kVnOutPathChars = 260;  // callers' path and string buffers
constexpr DWORD kVnMutexWaitMs = 1000;
constexpr char kVnMutexName[] = "Varnel VideoClass HidClass Library";

// Bridge registers the library itself touches.
constexpr uint16_t kVnRegGeneration = 0x0000;  // 4 bytes; high nibble of byte 0 -> 5 or 6
constexpr uint16_t kVnRegI2cStatus = 0x05;     // bit 7: configuration in SPI flash
constexpr uint16_t kVnRegI2cSelect = 0x06;     // two low bits: I2C bus selection
constexpr uint16_t kVnRegChipId = 0x0A;

// I2C transfer flags.
enum : uint16_t {
  kVnI2cFlagWritePhase = 1 << 0,
  kVnI2cFlagSelect2 = 1 << 2,  // generation 1: register 0x06 low bits = 2
  kVnI2cFlagOption = 1 << 4,
  kVnI2cFlagSelect1 = 1 << 5,  // generation 1: register 0x06 low bits = 1
};

constexpr int kVnI2cBufferBytes = 64;
constexpr int kVnCustomBufferBytes = 33;  // byte 0 command byte, 1..32 the command or answer
constexpr int kVnCustomCommandBytes = 32;

#pragma pack(push, 1)
// Register request (7 bytes). A read fills `value`; a write sends its low `length` bytes.
struct VnRegRequest {
  uint16_t address;
  uint8_t length;  // 1 to 4
  uint32_t value;
};

// I2C transfer record (134 bytes). For a write, `read` and `read_length` carry the second data
// part that follows the write buffer on the bus.
struct VnI2cTransfer {
  uint16_t flags;  // kVnI2cFlag*
  uint16_t slave;  // 8-bit write-form address in the low byte (0xA0)
  uint8_t write[kVnI2cBufferBytes];
  uint8_t write_length;
  uint8_t read[kVnI2cBufferBytes];
  uint8_t read_length;
};

// Pass-through record (135 bytes).
struct VnPassThruRecord {
  uint8_t mode;
  uint32_t target;  // the transports use its low byte
  uint8_t write[kVnI2cBufferBytes];
  uint8_t write_length;
  uint8_t read[kVnI2cBufferBytes];
  uint8_t read_length;
};

// Custom command buffer (33 bytes).
struct VnCustomBuffer {
  uint8_t bytes[kVnCustomBufferBytes];
};
#pragma pack(pop)

static_assert(sizeof(VnRegRequest) == 7, "register request");
static_assert(offsetof(VnRegRequest, value) == 3, "register request value");
static_assert(sizeof(VnI2cTransfer) == 134, "I2C transfer record");
static_assert(offsetof(VnI2cTransfer, write_length) == 68, "I2C write length");
static_assert(offsetof(VnI2cTransfer, read_length) == 133, "I2C read length");
static_assert(sizeof(VnPassThruRecord) == 135, "pass-through record");
static_assert(offsetof(VnPassThruRecord, write) == 5, "pass-through write buffer");
static_assert(sizeof(VnCustomBuffer) == 33, "custom command buffer");

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_DEVLIBRECORDS_H_
