// Serial (SPI) flash behind the bridge, reached by pass-through transfers of device 0.
//
// Every flash command is one or more pass-through transfers (vnVidHidCls_PassThru_*), each of
// which takes and releases the library mutex: a service is not atomic against other library
// calls, and two services on the same flash must not run at once. The transfers carry at most 32
// data bytes; the record's mode byte is the flags byte (0: the command goes on, 1: it ends here).
//
// Threads: any thread; each call blocks for its transfers, each status wait for at most 3000 ms
// and GetInfo for at most 1000 ms of the library's tick (w32::TimeSeam). Buffers are the caller's
// and used only during the call. Results: 1 success, 0 failure.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_SPIFLASH_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_SPIFLASH_H_

#include <cstdint>

// One row of the flash type table: a flash matches when all three JEDEC id bytes match. The
// page size is what programming uses; the size is only reported.
struct VnSpiFlashType {
  const char* name;
  uint8_t jedec[3];
  uint32_t page_size;
  uint32_t size;
};

constexpr int kVnSpiFlashTypeCount = 12;
extern const VnSpiFlashType kVnSpiFlashTypes[kVnSpiFlashTypeCount];

// The row of a JEDEC id, or null.
const VnSpiFlashType* VnSpiFlashLookup(const uint8_t jedec[3]);

// Serial-flash opcodes and status bits.
enum : uint8_t {
  kSpiWriteStatus = 0x01,
  kSpiPageProgram = 0x02,
  kSpiRead = 0x03,
  kSpiWriteDisable = 0x04,
  kSpiReadStatus = 0x05,
  kSpiWriteEnable = 0x06,
  kSpiSectorErase = 0x20,
  kSpiJedecId = 0x9F,
  kSpiChipErase = 0xC7,
  kSpiBlockErase = 0xD8,
};
enum : uint8_t {
  kSpiStatusBusy = 0x01,
  kSpiStatusWriteEnabled = 0x02,
  kSpiStatusProtect = 0x0C,  // block protection bits 2-3
};

constexpr uint32_t kSpiSectorBytes = 0x1000;
constexpr uint32_t kSpiTransferBytes = 32;
constexpr uint32_t kSpiStatusWaitMs = 3000;
constexpr uint32_t kSpiLookupMs = 1000;

// Reads the JEDEC id until a table row matches, for at most 1000 ms; then the row's size and page
// size. A failed transfer ends at once.
int vnVidHidCls_SPI_Flash_GetInfo(uint32_t index, uint32_t* size, uint32_t* page_size);
// Reads `count` bytes from `address`.
int vnVidHidCls_SPI_Flash_Read(uint32_t index, uint32_t address, uint32_t count, uint8_t* buffer);
// Programs `count` bytes at `address` with one page-program command (the caller keeps it inside
// one page); no erase.
int vnVidHidCls_SPI_Flash_Program(uint32_t index,
                                  uint32_t address,
                                  uint32_t count,
                                  const uint8_t* data);
// Read-modify-write of every 4 KiB sector that [address, address + count) touches; count 0
// succeeds without a transfer.
int vnVidHidCls_SPI_Flash_Write(uint32_t index,
                                uint32_t address,
                                uint32_t count,
                                const uint8_t* data);
int vnVidHidCls_SPI_Flash_SectorErase(uint32_t index, uint32_t address);
int vnVidHidCls_SPI_Flash_BlockErase(uint32_t index, uint32_t address);
int vnVidHidCls_SPI_Flash_ChipErase(uint32_t index);
// on: sets the protection bits, off: clears them and leaves the flash write-enabled; both after
// a write enable, which the status write needs.
int vnVidHidCls_SPI_Flash_WriteProtect(uint32_t index, int on);
// on: write enable, waiting for the enabled bit; off: write disable, waiting for it to clear.
int vnVidHidCls_SPI_Flash_WriteEnable(uint32_t index, int on);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_SPIFLASH_H_
