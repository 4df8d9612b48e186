#include "tests/support/desktop/HIDRecords.h"

namespace hidtest {

std::vector<RecordCase> AllTypes() {
  return {
      {"mouse",
       std::string("\x01\x00\x00\x00"   // type 1 mouse
                   "\x00\x00\x00\x00"   // action 0 move
                   "\x00\x00\x00\x00"   // symbol unused
                   "\x64\x00\x00\x00"   // param1 100: x
                   "\xc8\x00\x00\x00",  // param2 200: y
                   20),
       "mouse 0 100 200"},
      {"keyboard",
       std::string("\x02\x00\x00\x00"   // type 2 keyboard
                   "\x08\x00\x00\x00"   // action 8 key down
                   "\x41\x00\x00\x00"   // symbol 0x41 'A'
                   "\x00\x00\x00\x00"   // param1 unused
                   "\x00\x00\x00\x00",  // param2 unused
                   20),
       "keyboard 8 65"},
      {"remote",
       std::string("\x03\x00\x00\x00"   // type 3 remote control
                   "\x05\x00\x00\x00"   // action 5
                   "\x00\x00\x00\x00"   // symbol unused
                   "\xff\xff\xff\xff"   // param1 -1
                   "\x04\x03\x02\x01",  // param2 0x01020304
                   20),
       "remote 5 -1 16909060"},
      {"touch",
       std::string("\x04\x00\x00\x00"   // type 4 touch
                   "\x00\x00\x00\x00"   // action unused
                   "\x00\x00\x00\x00"   // symbol unused
                   "\x02\x00\x00\x00"   // param1 2 contacts
                   "\x20\x00\x00\x00"   // param2 32 payload bytes
                   "\x01\x00\x00\x00"   // contact 0: action 1
                   "\x07\x00\x00\x00"   //            id 7
                   "\x2c\x01\x00\x00"   //            first coordinate 300
                   "\x90\x01\x00\x00"   //            second coordinate 400
                   "\x02\x00\x00\x00"   // contact 1: action 2
                   "\x08\x00\x00\x00"   //            id 8
                   "\x00\x00\x01\x00"   //            first coordinate 65536
                   "\x05\x00\x00\x00",  //            second coordinate 5
                   52),
       "touch 01000000070000002c0100009001000002000000080000000000010005000000 2 32"},
      {"touchpad",
       std::string("\x05\x00\x00\x00"   // type 5 touch pad
                   "\x01\x00\x00\x00"   // action 1
                   "\x00\x00\x00\x00"   // symbol unused
                   "\xec\xff\xff\xff"   // param1 -20
                   "\x1e\x00\x00\x00",  // param2 30
                   20),
       "touchpad 1 -20 30"},
      {"uart",
       std::string("\x06\x00\x00\x00"  // type 6 UART
                   "\x00\x00\x00\x00"  // action unused
                   "\x00\x00\x00\x00"  // symbol unused
                   "\x03\x00\x00\x00"  // param1 3 bytes
                   "\x03\x00\x00\x00"  // param2 3 payload bytes
                   "\x55\xaa\x00",     // UART data
                   23),
       "uart 55aa00 3"},
      {"ir",
       std::string("\x07\x00\x00\x00"  // type 7 IR
                   "\x00\x00\x00\x00"  // action unused
                   "\x00\x00\x00\x00"  // symbol unused
                   "\x02\x00\x00\x00"  // param1 2 bytes
                   "\x02\x00\x00\x00"  // param2 2 payload bytes
                   "\x10\x20",         // IR data
                   22),
       "ir 1020 2"},
  };
}

std::string UnknownType() {
  return std::string(
      "\x09\x00\x00\x00"   // type 9
      "\x01\x00\x00\x00"   // action 1
      "\x02\x00\x00\x00"   // symbol 2
      "\x03\x00\x00\x00"   // param1 3
      "\x04\x00\x00\x00",  // param2 4: no payload follows all the same
      20);
}

}  // namespace hidtest
