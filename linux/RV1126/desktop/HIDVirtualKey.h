// The keyboard half of the USB gadget: Windows virtual-key codes as the peer sends them, turned
// into usages of the HID keyboard page and bits of the report's modifier byte.
#ifndef LINUX_RV1126_DESKTOP_HIDVIRTUALKEY_H_
#define LINUX_RV1126_DESKTOP_HIDVIRTUALKEY_H_

#include <cstdint>
#include <string>

// One key of the table.
struct virtualkey {
  uint16_t code;     // Windows virtual-key code, equal to the entry's index
  std::string name;  // a label only; "NULL" for codes that name no key
  uint8_t usage;     // usage on the HID keyboard page for the US-layout key; 0: none
};

// Codes 0 to 222. The left and right Shift, Ctrl and Alt (160 to 165) and the generic 16 to 18
// have usage 0: those keys travel in the modifier byte. Built during static initialisation,
// never written afterwards, so any thread may read it.
const int kVirtualKeyCount = 223;
extern const virtualkey virtual_key_tbl[kVirtualKeyCount];

// Any thread. The usage of |code|; 0 outside 0 to 222.
uint8_t HIDUsageOfVirtualKey(int code);

// The caller serialises access to |modifiers|. Sets (|pressed|) or clears the modifier bit of
// |code|: 162 bit 0 (left Ctrl), 160 bit 1 (left Shift), 164 bit 2 (left Alt), 91 bit 3 (left
// GUI), 163 bit 4, 161 bit 5, 165 bit 6, 92 bit 7 (the right ones). The whole code is compared,
// so a peer's 416 is not 160; any other code leaves the byte as it is.
void apply_modifier_key(int code, uint8_t* modifiers, bool pressed);

// Any thread. The virtual-key code of special key |number| (keyboard actions 13 and 14 of a peer
// without the version-2 flag): 0 left GUI, 1 up, 2 down, 3 left, 4 right, 5 left Ctrl, 6 left
// Alt, 7 Insert, 8 Delete, 9 Home, 10 End, 11 Page Up, 12 Page Down, 13 Print Screen, 14 Scroll
// Lock, 15 Pause, 16 Enter; 0 for any other number.
int HIDSpecialKeyCode(int number);

#endif  // LINUX_RV1126_DESKTOP_HIDVIRTUALKEY_H_
