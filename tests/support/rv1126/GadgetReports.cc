#include "tests/support/rv1126/GadgetReports.h"

namespace gadgettest {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s += static_cast<char>(b & 0xFF);
  return s;
}

std::string Keyboard(int modifiers, int usage) {
  return Bytes({0x01,                            // report
                0x01,                            // keyboard
                modifiers,                       // bit 0 left Ctrl, 1 left Shift, 2 left Alt,
                                                 // 3 left GUI, 4-7 the right ones
                0x00,                            // reserved
                usage,                           // the key's usage, 0 for none
                0x00, 0x00, 0x00, 0x00, 0x00});  // no further key
}

std::string Mouse(int buttons, int x, int y) {
  return Bytes({0x01,         // report
                0x02,         // mouse
                buttons,      // bit 0 left, 1 right, 2 middle
                x, x >> 8,    // X, little-endian
                y, y >> 8});  // Y, little-endian
}

std::string Touch(int state0, int x0, int y0, int state1, int x1, int y1) {
  return Bytes({0x01,         // report
                0x04,         // touch
                state0,       // contact 0 state
                0x01,         // contact 0 identifier
                x0, x0 >> 8,  // contact 0 X, little-endian
                y0, y0 >> 8,  // contact 0 Y
                state1,       // contact 1 state
                0x02,         // contact 1 identifier
                x1, x1 >> 8,  // contact 1 X
                y1, y1 >> 8,  // contact 1 Y
                0x02});       // contact count
}

}  // namespace gadgettest
