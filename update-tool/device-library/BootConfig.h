// The boot configuration that generation-5 and -6 chips keep in their SPI flash: the 16-byte boot
// header at flash address 0, and the 286 + 34-byte configuration block at code address + 0x2000
// (code address: UserCodeAddr when UserCodeSize is not 0, else BootAddr).
//
// Boot header (24-bit values low byte first):   Configuration block:
// | bytes  | field        |                    | offset | field                              |
// |--------|--------------|                    |--------|------------------------------------|
// | 2..4   | BootAddr     |                    | 0      | signature (0x95677C2E when written) |
// | 5..7   | BootSize     |                    | 4, 6   | USB vendor id, product id          |
// | 10..12 | UserCodeAddr |                    | 8      | firmware version                   |
// | 13..15 | UserCodeSize |                    | 10     | string 1 slot (62 bytes)           |
//                                              | 72     | string 0 slot                      |
//                                              | 134    | string 2 slot                      |
//                                              | 196    | further settings (28 bytes)        |
//                                              | 224    | string 3 slot                      |
//                                              | 286    | second part (34 bytes)             |
// A string slot: length byte (2 x characters + 2), descriptor type 3, UTF-16 text of at most 30
// characters.
//
// Every flash access is a service of SpiFlash.h (pass-through transfers, each under the library
// mutex); a service is not atomic against other library calls. Threads: any; blocking for the
// transfers. Results: 1 success, 0 failure, unless noted. Buffers are the caller's.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_BOOTCONFIG_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_BOOTCONFIG_H_

#include <cstdint>

constexpr uint32_t kBootCfgSignature = 0x95677C2E;
constexpr uint32_t kBootCfgOffset = 0x2000;  // from the code address
constexpr int kBootCfgBlockBytes = 286;
constexpr int kBootCfgSecondBytes = 34;
constexpr int kBootCfgBytes = kBootCfgBlockBytes + kBootCfgSecondBytes;
constexpr int kBootCfgStringChars = 30;
constexpr int kBootCfgSettingsOffset = 196;
constexpr int kBootCfgSettingsBytes = 28;    // 196..223
constexpr int kBootCfgInfoSecondBytes = 30;  // second part bytes 4..33
constexpr int kBootCfgInfoStringBytes = 260;

// What the boot configuration read gives.
struct VnBootConfig {
  uint8_t header[16];
  uint32_t boot_addr;
  uint32_t boot_size;
  uint32_t user_code_addr;
  uint32_t user_code_size;
  uint8_t chip_type;  // 2 "VN37180" when UserCodeSize is not 0, else 1 "VN3780"
  uint32_t code_addr;
  uint32_t config_addr;
  uint8_t block[kBootCfgBytes];  // the block and its second part, as read
};

// The information record (the read and write form of the block). Strings are in the system code
// page (here: characters above 0x7F become '?'), terminated.
struct VnBootInfo {
  char chip_name[8];  // "VN3780" or "VN37180", filled by the read
  uint8_t chip_type;
  uint16_t product_id;
  uint16_t fw_version;
  uint16_t vendor_id;
  char strings[4][kBootCfgInfoStringBytes];  // strings 0, 1, 2, 3
  uint8_t settings[kBootCfgSettingsBytes];
  uint8_t second[kBootCfgInfoSecondBytes];
};

// Reads the header and the block. Fails on a transfer failure, a configuration address of
// 0x10000 or more ("Code size error"), or a block that would cross its 4 KiB sector.
int vnVidHidCls_BootCfg_Read(uint32_t index, VnBootConfig* config);
// Puts the block (both parts) back into its sector, writes the sector and verifies all 4096
// bytes by reading them back.
int vnVidHidCls_BootCfg_WriteBack(uint32_t index, const VnBootConfig& config);

// Generation-5 services (0 for any other generation of the entry, or without a device).
int vnVidHidCls_BootCfg_GetVid(uint32_t index, uint16_t* vendor_id);
int vnVidHidCls_BootCfg_GetPidFwVer(uint32_t index, uint16_t* product_id, uint16_t* version);
int vnVidHidCls_BootCfg_SetPidFwVer(uint32_t index, uint16_t product_id, uint16_t version);
// String n (0, 1, 2) into `text` (at most 30 characters and a terminator).
int vnVidHidCls_BootCfg_GetString(uint32_t index, int n, char16_t text[kBootCfgStringChars + 1]);
int vnVidHidCls_BootCfg_ReadInfo(uint32_t index, VnBootInfo* info);
// Writes signature, ids, version, the four strings (each at most 30 characters: a longer one
// refuses the whole write), the further settings and second-part bytes 4..33; then writes back.
int vnVidHidCls_BootCfg_WriteInfo(uint32_t index, const VnBootInfo* info);

// Sets string n (0, 1, 2) of entry 0's configuration; at most 30 characters.
int Pvc2_SetUSBString(int n, const char16_t* text);

// Raw bytes at code address + offset. The write merges into every 4 KiB sector it touches and
// writes each; 1 only when the configuration could be read and every sector write succeeded.
int vnVidHidCls_BootCfg_RawRead(uint32_t index, uint32_t offset, uint32_t count, uint8_t* buffer);
int vnVidHidCls_BootCfg_RawWrite(uint32_t index,
                                 uint32_t offset,
                                 uint32_t count,
                                 const uint8_t* data);

// Image template, for entries of generation 5 or 6: fills 4064 bytes and returns 4064 (0 for
// other generations). The size getter returns the template's full size, 4080.
constexpr int kBootTemplateBytes = 4064;
constexpr int kBootTemplateFullBytes = 4080;
int vnVidHidCls_GetImageTemplate(uint32_t index, uint8_t buffer[kBootTemplateBytes]);
int vnVidHidCls_GetImageTemplateSize(uint32_t index);
// A constant of the image layout: 3744.
int vnVidHidCls_GetImageDescriptorArea();

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_BOOTCONFIG_H_
