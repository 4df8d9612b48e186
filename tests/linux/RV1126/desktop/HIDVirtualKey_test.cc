// The virtual-key table against the keyboard page of the HID usage tables, and the modifier bits.
#include <gtest/gtest.h>

#include <map>

#include "linux/RV1126/desktop/HIDVirtualKey.h"

namespace hid_virtual_key_test {

// Windows virtual-key code -> usage on the HID keyboard page (0x07) of the key it stands for on a
// US layout. Codes not listed have no usage; neither have the Shift, Ctrl and Alt codes (16 to
// 18, 160 to 165), whose keys travel in the modifier byte.
const std::map<int, int>& UsageTable() {
  static const std::map<int, int> table = {
      {0x08, 0x2A},  // VK_BACK: Keyboard DELETE (Backspace)
      {0x09, 0x2B},  // VK_TAB: Keyboard Tab
      {0x0D, 0x28},  // VK_RETURN: Keyboard Return (ENTER)
      {0x13, 0x48},  // VK_PAUSE: Keyboard Pause
      {0x14, 0x39},  // VK_CAPITAL: Keyboard Caps Lock
      {0x1B, 0x29},  // VK_ESCAPE: Keyboard ESCAPE
      {0x20, 0x2C},  // VK_SPACE: Keyboard Spacebar
      {0x21, 0x4B},  // VK_PRIOR: Keyboard PageUp
      {0x22, 0x4E},  // VK_NEXT: Keyboard PageDown
      {0x23, 0x4D},  // VK_END: Keyboard End
      {0x24, 0x4A},  // VK_HOME: Keyboard Home
      {0x25, 0x50},  // VK_LEFT: Keyboard LeftArrow
      {0x26, 0x52},  // VK_UP: Keyboard UpArrow
      {0x27, 0x4F},  // VK_RIGHT: Keyboard RightArrow
      {0x28, 0x51},  // VK_DOWN: Keyboard DownArrow
      {0x2C, 0x46},  // VK_SNAPSHOT: Keyboard PrintScreen
      {0x2D, 0x49},  // VK_INSERT: Keyboard Insert
      {0x2E, 0x4C},  // VK_DELETE: Keyboard Delete Forward
      {0x30, 0x27},  // '0': Keyboard 0 and )
      {0x31, 0x1E},  // '1': Keyboard 1 and !
      {0x32, 0x1F},  // '2'
      {0x33, 0x20},  // '3'
      {0x34, 0x21},  // '4'
      {0x35, 0x22},  // '5'
      {0x36, 0x23},  // '6'
      {0x37, 0x24},  // '7'
      {0x38, 0x25},  // '8'
      {0x39, 0x26},  // '9': Keyboard 9 and (
      {0x41, 0x04},  // 'A': Keyboard a and A
      {0x42, 0x05},  // 'B'
      {0x43, 0x06},  // 'C'
      {0x44, 0x07},  // 'D'
      {0x45, 0x08},  // 'E'
      {0x46, 0x09},  // 'F'
      {0x47, 0x0A},  // 'G'
      {0x48, 0x0B},  // 'H'
      {0x49, 0x0C},  // 'I'
      {0x4A, 0x0D},  // 'J'
      {0x4B, 0x0E},  // 'K'
      {0x4C, 0x0F},  // 'L'
      {0x4D, 0x10},  // 'M'
      {0x4E, 0x11},  // 'N'
      {0x4F, 0x12},  // 'O'
      {0x50, 0x13},  // 'P'
      {0x51, 0x14},  // 'Q'
      {0x52, 0x15},  // 'R'
      {0x53, 0x16},  // 'S'
      {0x54, 0x17},  // 'T'
      {0x55, 0x18},  // 'U'
      {0x56, 0x19},  // 'V'
      {0x57, 0x1A},  // 'W'
      {0x58, 0x1B},  // 'X'
      {0x59, 0x1C},  // 'Y'
      {0x5A, 0x1D},  // 'Z': Keyboard z and Z
      {0x5B, 0xE3},  // VK_LWIN: Keyboard Left GUI
      {0x5C, 0xE7},  // VK_RWIN: Keyboard Right GUI
      {0x5D, 0x65},  // VK_APPS: Keyboard Application
      {0x60, 0x62},  // VK_NUMPAD0: Keypad 0 and Insert
      {0x61, 0x59},  // VK_NUMPAD1: Keypad 1 and End
      {0x62, 0x5A},  // VK_NUMPAD2
      {0x63, 0x5B},  // VK_NUMPAD3
      {0x64, 0x5C},  // VK_NUMPAD4
      {0x65, 0x5D},  // VK_NUMPAD5
      {0x66, 0x5E},  // VK_NUMPAD6
      {0x67, 0x5F},  // VK_NUMPAD7
      {0x68, 0x60},  // VK_NUMPAD8
      {0x69, 0x61},  // VK_NUMPAD9: Keypad 9 and PageUp
      {0x6A, 0x55},  // VK_MULTIPLY: Keypad *
      {0x6B, 0x57},  // VK_ADD: Keypad +
      {0x6D, 0x56},  // VK_SUBTRACT: Keypad -
      {0x6E, 0x63},  // VK_DECIMAL: Keypad . and Delete
      {0x6F, 0x54},  // VK_DIVIDE: Keypad /
      {0x70, 0x3A},  // VK_F1: Keyboard F1
      {0x71, 0x3B},  // VK_F2
      {0x72, 0x3C},  // VK_F3
      {0x73, 0x3D},  // VK_F4
      {0x74, 0x3E},  // VK_F5
      {0x75, 0x3F},  // VK_F6
      {0x76, 0x40},  // VK_F7
      {0x77, 0x41},  // VK_F8
      {0x78, 0x42},  // VK_F9
      {0x79, 0x43},  // VK_F10
      {0x7A, 0x44},  // VK_F11
      {0x7B, 0x45},  // VK_F12: Keyboard F12
      {0x90, 0x53},  // VK_NUMLOCK: Keypad Num Lock and Clear
      {0x91, 0x47},  // VK_SCROLL: Keyboard Scroll Lock
      {0xBA, 0x33},  // VK_OEM_1 (;:): Keyboard ; and :
      {0xBB, 0x2E},  // VK_OEM_PLUS (=+): Keyboard = and +
      {0xBC, 0x36},  // VK_OEM_COMMA: Keyboard , and <
      {0xBD, 0x2D},  // VK_OEM_MINUS: Keyboard - and _
      {0xBE, 0x37},  // VK_OEM_PERIOD: Keyboard . and >
      {0xBF, 0x38},  // VK_OEM_2 (/?): Keyboard / and ?
      {0xC0, 0x35},  // VK_OEM_3 (`~): Keyboard Grave Accent and Tilde
      {0xDB, 0x2F},  // VK_OEM_4 ([{): Keyboard [ and {
      {0xDC, 0x31},  // VK_OEM_5 (\|): Keyboard \ and |
      {0xDD, 0x30},  // VK_OEM_6 (]}): Keyboard ] and }
      {0xDE, 0x34},  // VK_OEM_7 ('"): Keyboard ' and "
  };
  return table;
}

TEST(HIDVirtualKeyTest, EveryCodeHasTheUsageOfItsKey) {
  for (int code = 0; code < kVirtualKeyCount; ++code) {
    const auto it = UsageTable().find(code);
    const int usage = it == UsageTable().end() ? 0 : it->second;
    EXPECT_EQ(code, virtual_key_tbl[code].code);
    EXPECT_EQ(usage, virtual_key_tbl[code].usage) << "code " << code;
    EXPECT_EQ(usage, HIDUsageOfVirtualKey(code)) << "code " << code;
  }
  // Named are the keys with a usage and the six modifier keys; every other code is "NULL".
  for (int code = 0; code < kVirtualKeyCount; ++code) {
    const bool named = UsageTable().count(code) || (code >= 160 && code <= 165);
    EXPECT_EQ(named, virtual_key_tbl[code].name != "NULL") << "code " << code;
  }
  for (int code : {-1, 223, 255, 256, 256 + 65, 65536 + 65})
    EXPECT_EQ(0, HIDUsageOfVirtualKey(code)) << "code " << code;
}

TEST(HIDVirtualKeyTest, ModifierBitsFollowTheirCodesOnly) {
  struct Row {
    int code;
    uint8_t bit;  // 0: not a modifier
  };
  const Row rows[] = {
      {162, 0x01},     // L CTRL
      {160, 0x02},     // L SHIFT
      {164, 0x04},     // L ALT
      {91, 0x08},      // LEFTMETA
      {163, 0x10},     // R CTRL
      {161, 0x20},     // R SHIFT
      {165, 0x40},     // R ALT
      {92, 0x80},      // RIGHTMETA
      {16, 0},         // generic Shift: no bit
      {17, 0},         // generic Ctrl
      {18, 0},         // generic Alt
      {65, 0},         // A
      {416, 0},        // 416 & 0xFF is 160
      {256 + 162, 0},  // 418 & 0xFF is 162
      {-94, 0},        // -94 & 0xFF is 162
  };
  for (const Row& r : rows) {
    uint8_t modifiers = 0;
    apply_modifier_key(r.code, &modifiers, true);
    EXPECT_EQ(r.bit, modifiers) << "code " << r.code << " pressed";
    modifiers = 0xFF;
    apply_modifier_key(r.code, &modifiers, false);
    EXPECT_EQ(static_cast<uint8_t>(0xFF & ~r.bit), modifiers) << "code " << r.code << " released";
  }
}

}  // namespace hid_virtual_key_test
