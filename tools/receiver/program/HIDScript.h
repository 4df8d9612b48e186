// The input a receiver's user would give, as a script the receiver program plays through the
// desktop feature's HID operation: one step a line, blank lines and lines starting with '#'
// ignored, numbers in decimal.
//
//   mouse <action> <x> <y>                       a mouse record: "HIDAction", "MouseParam1/2"
//   key <action> <symbol>                        a keyboard record: "HIDAction", "Symbol"
//   touch <action> <id> <x> <y> [<action> <id> <x> <y> ...]
//                                                a touch record of 1 to 10 contacts
//   wait <ms>                                    a pause of 0 to 10000 ms before the next step
//
// The actions are those the transmitter's gadget writer reads (mouse 0 move, 1 left down, 2 left
// up; key 8 down, 9 up; touch 17 pressed, 16 moving, 18 released). It takes a button's position
// from the last move, so a click is a move, then the button down and up.
#ifndef TOOLS_RECEIVER_PROGRAM_HIDSCRIPT_H_
#define TOOLS_RECEIVER_PROGRAM_HIDSCRIPT_H_

#include <string>
#include <vector>

#include "common/PMDictionary.h"

namespace receiverprogram {

// One step: the arguments of one "PMDT_OP_SendHIDEvent", or a pause (|wait_ms| >= 0, |args|
// empty).
struct HIDStep {
  PMDictionary args;
  int wait_ms = -1;
};

typedef std::vector<HIDStep> HIDScript;

// The longest pause a step may ask for.
const int kHIDScriptMaxWaitMs = 10000;

// Any thread. The script |text| describes; false with "line <n>: <reason>" in |error| at the
// first line that is no step (the script is then left empty). A script without any event is
// refused as well.
bool ParseHIDScript(const std::string& text, HIDScript* script, std::string* error);

// The script played when none is given: the mouse moves round a square, clicks in its middle,
// the keys of a word are typed, and two fingers touch, spread and lift.
const HIDScript& BuiltInHIDScript();

// The events of |script| (its steps that are no pause).
size_t HIDScriptEvents(const HIDScript& script);

}  // namespace receiverprogram

#endif  // TOOLS_RECEIVER_PROGRAM_HIDSCRIPT_H_
