// The three reports of the USB HID gadget, written out from their layouts, for the tests that
// expect them.
#ifndef TESTS_SUPPORT_RV1126_GADGETREPORTS_H_
#define TESTS_SUPPORT_RV1126_GADGETREPORTS_H_

#include <initializer_list>
#include <string>

namespace gadgettest {

// Bytes as a string; each value is taken modulo 256.
std::string Bytes(std::initializer_list<int> bytes);

// Keyboard report, 10 bytes.
std::string Keyboard(int modifiers, int usage);

// Mouse report, 7 bytes; |x| and |y| are the report's values (half the event's).
std::string Mouse(int buttons, int x, int y);

// Touch report, 15 bytes; a state is 3 touching or 0 released.
std::string Touch(int state0, int x0, int y0, int state1, int x1, int y1);

}  // namespace gadgettest

#endif  // TESTS_SUPPORT_RV1126_GADGETREPORTS_H_
