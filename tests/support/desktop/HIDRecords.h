// The HID records of the tests and the fuzz seeds, written out from the record layout: five
// little-endian 32-bit fields (type, action, symbol, param1, param2), then the payload of touch,
// UART and IR records.
#ifndef TESTS_SUPPORT_DESKTOP_HIDRECORDS_H_
#define TESTS_SUPPORT_DESKTOP_HIDRECORDS_H_

#include <string>
#include <vector>

namespace hidtest {

// One record of each type, and the handler call it must give.
struct RecordCase {
  const char* name;
  std::string bytes;
  const char* call;
};

std::vector<RecordCase> AllTypes();

// A record of a type nobody knows, without payload.
std::string UnknownType();

}  // namespace hidtest

#endif  // TESTS_SUPPORT_DESKTOP_HIDRECORDS_H_
