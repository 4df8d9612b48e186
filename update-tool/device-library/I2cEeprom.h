// The configuration EEPROM on the bridge's I2C bus (slave 0xA0, 16-bit sub-addresses sent most
// significant byte first, 4 bytes per transfer): USB vendor and product id and up to three USB
// string descriptors, in a 256-byte image at the configuration base.
//
// Image (offsets in the image):
// | offset | field                                                                         |
// |--------|-------------------------------------------------------------------------------|
// | 0      | signature 0x95677C2E (2E 7C 67 95)                                            |
// | 4, 6   | USB vendor id, product id                                                     |
// | 12..17 | string slots 1, 2, 3: descriptor offset in the image, slot length              |
// | 18     | string index: bits 2k..2k+1 the slot (1..3, 0 none) of string kind k (0..2)    |
// | 33     | counted in the space rule                                                     |
// | 106    | string area: descriptors (length 2n + 2, type 3, UTF-16) each with a 2-byte 0 |
// Space rule: 106 + the three slot lengths + image[33] <= 256.
//
// The image buffer is process-wide: an I2cEeprom holds a process-wide lock from construction to
// destruction, so two EEPROM services never run at once (a second object waits). Every transfer
// is an I2C entry (vnVidHidCls_I2C_*) of the entry's index and takes the library mutex. Threads:
// any; each call blocks for its transfers and the 2 ms pauses after each image transfer.
#ifndef UPDATE_TOOL_DEVICE_LIBRARY_I2CEEPROM_H_
#define UPDATE_TOOL_DEVICE_LIBRARY_I2CEEPROM_H_

#include <cstdint>
#include <mutex>

constexpr uint8_t kEepromSlave = 0xA0;
constexpr uint32_t kEepromSignature = 0x95677C2E;
constexpr int kEepromImageBytes = 256;
constexpr int kEepromStringArea = 106;
constexpr uint16_t kEepromProtectReg = 0x80;
constexpr int kEepromMaxChars = 75;  // what could fit the string area at all

class I2cEeprom {
 public:
  // Clears the image, locates and checks the EEPROM and, when both succeed, reads the image.
  // Blocks while another object lives.
  explicit I2cEeprom(uint32_t index);
  ~I2cEeprom();
  I2cEeprom(const I2cEeprom&) = delete;
  I2cEeprom& operator=(const I2cEeprom&) = delete;

  // Every service below fails (0) without touching the device unless the open succeeded.
  bool valid() const { return valid_; }
  uint16_t base() const { return base_; }
  int image_size() const { return image_size_; }
  int free_offset() const { return free_offset_; }
  int free_space() const { return free_space_; }
  // The process-wide image (256 bytes).
  static const uint8_t* Image();

  // 1 done, 0 failed.
  int GetVidPid(uint16_t* vendor_id, uint16_t* product_id) const;
  // String kind 0, 1 or 2 up to its terminating zero (at most `room` - 1 characters, always
  // terminated). 1 done (an empty string when the kind has no slot), 0 failed.
  int GetString(int kind, char16_t* text, int room) const;
  // Sets both ids and writes the image.
  int SetVidPid(uint16_t vendor_id, uint16_t product_id);
  // Sets (an empty text removes) string kind k and writes the image. Refused with nothing
  // written when the space rule would break.
  int SetString(int kind, const char16_t* text);

 private:
  bool ReadAt(uint16_t address, uint8_t out[4]);
  bool WriteAt(uint16_t address, const uint8_t in[4]);
  bool ReadImage();
  int WriteImage();
  void ComputeFree();

  std::unique_lock<std::mutex> lock_;  // the process-wide image's lock
  uint32_t index_;
  bool valid_ = false;
  uint16_t base_ = 0;
  int image_size_ = 0;
  int free_offset_ = 0;
  int free_space_ = 0;
  int base_adjust_ = 0;
};

// Generation-1 services on the EEPROM image of entry `index` (one object per call). 1/0.
int vnVidHidCls_Eeprom_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id);
int vnVidHidCls_Eeprom_SetVidPid(uint32_t index, uint16_t vendor_id, uint16_t product_id);
int vnVidHidCls_Eeprom_GetString(uint32_t index, int kind, char16_t* text, int room);
int vnVidHidCls_Eeprom_SetString(uint32_t index, int kind, const char16_t* text);

#endif  // UPDATE_TOOL_DEVICE_LIBRARY_I2CEEPROM_H_
