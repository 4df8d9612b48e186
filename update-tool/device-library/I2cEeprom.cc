/*
 * Reads, edits and rewrites the configuration EEPROM image through the bridge's I2C entries. The
 * constructor takes the process-wide lock, finds the image base from the EEPROM's first word and
 * checks the signature there. It then reads the whole image into g_image, and only after that is
 * the object valid. Getters read g_image; setters edit a copy or g_image, recompute the free
 * figures and rewrite the entire image with the protect bit lowered for the duration. The lock is
 * held until destruction, so the one-object-per-call wrappers run one at a time.
 */
#include "update-tool/device-library/I2cEeprom.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32Seams.h"

namespace {

constexpr int kSlotTable = 12;  // slot n (1..3): offset at 12 + 2(n - 1), length right after
constexpr int kStringIndex = 18;
constexpr int kSpaceByte = 33;
constexpr uint8_t kStringDescriptor = 3;
constexpr DWORD kTransferPauseMs = 2;

uint8_t g_image[kEepromImageBytes];  // guarded by g_image_lock
std::mutex g_image_lock;

// Compares the signature bytes in storage order, which is kEepromSignature laid out little-endian.
bool IsSignature(const uint8_t b[4]) {
  return b[0] == 0x2E && b[1] == 0x7C && b[2] == 0x67 && b[3] == 0x95;
}

void Pause() {
  w32::TimeSeam().Current().Sleep(kTransferPauseMs);
}

int SlotOffset(const uint8_t* img, int slot) {
  return img[kSlotTable + 2 * (slot - 1)];
}
int SlotLength(const uint8_t* img, int slot) {
  return img[kSlotTable + 2 * (slot - 1) + 1];
}
void SetSlot(uint8_t* img, int slot, int offset, int length) {
  img[kSlotTable + 2 * (slot - 1)] = uint8_t(offset);
  img[kSlotTable + 2 * (slot - 1) + 1] = uint8_t(length);
}
// Two bits per kind: index 0x24 gives kind 0 no slot, kind 1 slot 1 and kind 2 slot 2.
int SlotOfKind(const uint8_t* img, int kind) {
  return (img[kStringIndex] >> (2 * kind)) & 3;
}

// The space rule: 106 + the slot lengths + image[33] must not exceed 256.
bool SpaceRuleHolds(const uint8_t* img) {
  // Example: slot lengths 20, 16 and 0 with image[33] = 10 give 106 + 10 + 36 = 152, which is
  // within 256.
  int used = kEepromStringArea + img[kSpaceByte];
  for (int slot = 1; slot <= 3; ++slot)
    used += SlotLength(img, slot);
  return used <= kEepromImageBytes;
}

// Moves the strings in use (offset not 0) back to back from 106, in their present order. False
// when a slot's descriptor does not lie inside the image.
bool Compact(uint8_t* img) {
  int slots[3];
  int n = 0;
  for (int slot = 1; slot <= 3; ++slot) {
    if (SlotOffset(img, slot) == 0)
      continue;
    // A descriptor reaching past the image would make the copy below read beyond it, so the whole
    // compaction is refused.
    if (SlotOffset(img, slot) + SlotLength(img, slot) > kEepromImageBytes)
      return false;
    slots[n++] = slot;
  }
  // By offset: the present order of the descriptors.
  for (int i = 1; i < n; ++i) {
    // Insertion sort of at most three slots by their current offset, so compaction keeps the
    // strings in their present order in the area.
    for (int j = i; j > 0 && SlotOffset(img, slots[j]) < SlotOffset(img, slots[j - 1]); --j)
      std::swap(slots[j], slots[j - 1]);
  }
  // Copies come from a snapshot because a moved string may land over one that has not been moved
  // yet.
  uint8_t before[kEepromImageBytes];
  memcpy(before, img, sizeof(before));
  int at = kEepromStringArea;
  for (int i = 0; i < n; ++i) {
    int length = SlotLength(before, slots[i]);
    if (at + length > kEepromImageBytes)
      return false;
    memcpy(img + at, before + SlotOffset(before, slots[i]), length);
    SetSlot(img, slots[i], at, length);
    at += length;
  }
  return true;
}

}  // namespace

// The lock is taken in the member initializer, before the image is cleared, so a second object
// waits here and never sees a half-read image.
I2cEeprom::I2cEeprom(uint32_t index) : lock_(g_image_lock), index_(index) {
  memset(g_image, 0, sizeof(g_image));
  uint8_t head[4];
  if (!ReadAt(0x0000, head))
    return;
  // Example: head[1] = 0x12 puts the base at 0x1254, and the signature must then be found at that
  // address.
  base_ = uint16_t(head[1] * 256 + 0x54);
  uint8_t signature[4];
  if (!ReadAt(base_, signature))
    return;
  if (!IsSignature(signature)) {
    VnTrace("CheckSignature error");
    return;
  }
  // A partly read image is not worth editing: the object stays invalid.
  if (!ReadImage())
    return;
  valid_ = true;
  ComputeFree();
}

I2cEeprom::~I2cEeprom() = default;

const uint8_t* I2cEeprom::Image() {
  return g_image;
}

bool I2cEeprom::ReadAt(uint16_t address, uint8_t out[4]) {
  const uint8_t sub[2] = {uint8_t(address >> 8), uint8_t(address)};
  return vnVidHidCls_I2C_Read(index_, kEepromSlave, 2, sub, 4, out) == S_OK;
}

bool I2cEeprom::WriteAt(uint16_t address, const uint8_t in[4]) {
  const uint8_t sub[2] = {uint8_t(address >> 8), uint8_t(address)};
  return vnVidHidCls_I2C_Write(index_, kEepromSlave, 2, sub, 4, in) == S_OK;
}

bool I2cEeprom::ReadImage() {
  uint8_t probe[4];
  if (!ReadAt(uint16_t(base_ + 128), probe)) {
    VnTrace("CheckSignature 128 error");
    return false;
  }
  // A 128-byte part answers at base + 128 with its own start again.
  image_size_ = IsSignature(probe) ? 128 : 256;
  // Four bytes per transfer: 32 reads for 128 bytes or 64 for 256, each followed by a 2 ms pause,
  // including a failed one.
  for (int i = 0; i < image_size_; i += 4) {
    bool ok = ReadAt(uint16_t(base_ + i), g_image + i);
    Pause();
    if (!ok) {
      VnTrace("Read EEPROM error");
      return false;
    }
  }
  return true;
}

void I2cEeprom::ComputeFree() {
  // With base_adjust_ at its default 0, slot lengths 20 and 16 in a 256-byte image give
  // free_offset_ 142 and free_space_ 114.
  free_offset_ = kEepromStringArea + base_adjust_;
  for (int slot = 1; slot <= 3; ++slot)
    free_offset_ += SlotLength(g_image, slot);
  free_space_ = image_size_ - free_offset_;
}

// Both ids are stored little-endian, at bytes 4..5 and 6..7.
int I2cEeprom::GetVidPid(uint16_t* vendor_id, uint16_t* product_id) const {
  if (!valid_ || !vendor_id || !product_id)
    return 0;
  *vendor_id = uint16_t(g_image[4] | (g_image[5] << 8));
  *product_id = uint16_t(g_image[6] | (g_image[7] << 8));
  return 1;
}

int I2cEeprom::GetString(int kind, char16_t* text, int room) const {
  if (!valid_ || kind < 0 || kind > 2 || !text || room < 1)
    return 0;
  int slot = SlotOfKind(g_image, kind);
  if (slot == 0)
    return 1;
  // Adding 2 skips the descriptor's length and type bytes. Code units are then copied until a zero
  // unit, room - 1 characters, or the end of the image.
  int at = SlotOffset(g_image, slot) + 2;
  int n = 0;
  while (n + 1 < room && at + 1 < kEepromImageBytes) {
    char16_t c = char16_t(g_image[at] | (g_image[at + 1] << 8));
    if (c == 0)
      break;
    text[n++] = c;
    at += 2;
  }
  text[n] = 0;
  return 1;
}

// g_image keeps the new ids even when the device write fails.
int I2cEeprom::SetVidPid(uint16_t vendor_id, uint16_t product_id) {
  if (!valid_)
    return 0;
  g_image[4] = uint8_t(vendor_id);
  g_image[5] = uint8_t(vendor_id >> 8);
  g_image[6] = uint8_t(product_id);
  g_image[7] = uint8_t(product_id >> 8);
  return WriteImage();
}

int I2cEeprom::SetString(int kind, const char16_t* text) {
  if (!valid_ || kind < 0 || kind > 2 || !text)
    return 0;
  int chars = 0;
  // Counting stops at 76 characters, one past the limit, so an overlong text is refused below
  // without being scanned to its end.
  while (text[chars] && chars <= kEepromMaxChars)
    ++chars;
  // Edits are made on a copy so that a refused string leaves g_image untouched.
  uint8_t img[kEepromImageBytes];
  memcpy(img, g_image, sizeof(img));
  int old_slot = SlotOfKind(img, kind);
  // The kind's index bits are cleared, and its old slot is emptied and compacted away, before a
  // new slot is chosen.
  img[kStringIndex] &= uint8_t(~(3 << (2 * kind)));
  if (old_slot) {
    SetSlot(img, old_slot, 0, 0);
    if (!Compact(img)) {
      VnTrace("Invalid string lendth error");
      return 0;
    }
  }
  if (chars) {
    int slot = 0;
    // Takes the lowest slot whose offset is 0; an old slot cleared above counts as free.
    for (int s = 1; s <= 3 && !slot; ++s) {
      if (SlotOffset(img, s) == 0)
        slot = s;
    }
    if (!slot)
      slot = old_slot;
    // The descriptor plus its 2-byte zero: 10 characters take 2 + 20 + 2 = 24 bytes.
    int length = 2 * chars + 4;
    // The new string starts after the lengths of the other slots, counted from 106.
    int offset = kEepromStringArea;
    for (int s = 1; s <= 3; ++s) {
      if (s != slot)
        offset += SlotLength(img, s);
    }
    // The space rule before anything is placed: a refused string leaves image and device alone.
    if (slot)
      SetSlot(img, slot, 0, std::min(length, 255));
    if (!slot || chars > kEepromMaxChars || !SpaceRuleHolds(img) ||
        offset + length > kEepromImageBytes) {
      VnTrace("Invalid string lendth error");
      return 0;
    }
    SetSlot(img, slot, offset, length);
    img[kStringIndex] |= uint8_t(slot << (2 * kind));
    // The descriptor's own length byte, 2n + 2, leaves out the trailing zero that the slot length
    // counts.
    img[offset] = uint8_t(2 * chars + 2);
    img[offset + 1] = kStringDescriptor;
    for (int i = 0; i < chars; ++i) {
      img[offset + 2 + 2 * i] = uint8_t(text[i]);
      img[offset + 3 + 2 * i] = uint8_t(text[i] >> 8);
    }
    img[offset + 2 + 2 * chars] = 0;
    img[offset + 3 + 2 * chars] = 0;
  }
  // Only an accepted string reaches g_image, and the device write follows.
  memcpy(g_image, img, sizeof(img));
  ComputeFree();
  return WriteImage();
}

int I2cEeprom::WriteImage() {
  // Checked here too because SetVidPid reaches the write without SetString's check.
  if (!SpaceRuleHolds(g_image)) {
    VnTrace("Invalid string lendth error");
    return 0;
  }
  // Register 0x80 bit 7 guards the EEPROM; whatever its polarity, it ends as it began.
  uint32_t saved = 0;
  if (vnVidHidCls_RegRead(index_, kEepromProtectReg, 1, &saved) != S_OK) {
    VnTrace("Control EEPROM_Protect error");
    return 0;
  }
  // Clearing bit 7 opens the EEPROM for writing. saved is written back afterward even when a block
  // write failed.
  uint32_t open = saved & ~0x80u;
  if (vnVidHidCls_RegWrite(index_, kEepromProtectReg, 1, &open) != S_OK) {
    VnTrace("Control EEPROM_Protect error");
    return 0;
  }
  bool ok = true;
  // Every 4-byte block of the image is rewritten, not only the changed ones.
  for (int i = 0; i < image_size_; i += 4) {
    bool written = WriteAt(uint16_t(base_ + i), g_image + i);
    Pause();
    if (!written) {
      VnTrace("Write EEPROM error");
      ok = false;
      break;
    }
  }
  if (vnVidHidCls_RegWrite(index_, kEepromProtectReg, 1, &saved) != S_OK) {
    VnTrace("Control EEPROM_Protect error");
    ok = false;
  }
  return ok ? 1 : 0;
}

// Each wrapper builds one object, so each call first reads the whole image from the device and
// holds the lock until it returns.
int vnVidHidCls_Eeprom_GetVidPid(uint32_t index, uint16_t* vendor_id, uint16_t* product_id) {
  I2cEeprom eeprom(index);
  return eeprom.GetVidPid(vendor_id, product_id);
}

int vnVidHidCls_Eeprom_SetVidPid(uint32_t index, uint16_t vendor_id, uint16_t product_id) {
  I2cEeprom eeprom(index);
  return eeprom.SetVidPid(vendor_id, product_id);
}

int vnVidHidCls_Eeprom_GetString(uint32_t index, int kind, char16_t* text, int room) {
  I2cEeprom eeprom(index);
  return eeprom.GetString(kind, text, room);
}

int vnVidHidCls_Eeprom_SetString(uint32_t index, int kind, const char16_t* text) {
  I2cEeprom eeprom(index);
  return eeprom.SetString(kind, text);
}
