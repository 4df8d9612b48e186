/*
 * Turns script text into HID steps and counts a script's events. ParseHIDScript splits each line
 * into words, and ParseLine has ToInts turn every word after the first into a 32-bit number before
 * checking the count and ranges that word's kind needs. The Mouse, Key, Touch and Wait builders
 * then fill a step's dictionary or its pause. Parsed steps collect apart from the caller's script,
 * which gets them only when every line parsed and at least one step is an event.
 */
#include "tools/receiver/program/HIDScript.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "PMDesktop/HIDEvent.h"
#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"

namespace receiverprogram {

namespace {

// A whole word as a 32-bit decimal number.
bool ToInt(const std::string& word, int32_t* out) {
  if (word.empty())
    return false;
  // strtoll sets errno only on failure, so a leftover value from an earlier call would refuse a
  // good word.
  errno = 0;
  char* end = nullptr;
  const long long value = strtoll(word.c_str(), &end, 10);
  // The end check refuses trailing characters ("12x" stops at 'x'), and "2147483648" fits a long
  // long but is above the int32 maximum, so it is refused.
  if (errno != 0 || *end != '\0' || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max())
    return false;
  *out = static_cast<int32_t>(value);
  return true;
}

bool ToInts(const std::vector<std::string>& words, std::vector<int32_t>* out) {
  out->clear();
  // Index 0 is the step's kind, so "mouse 0 10 20" gives {0, 10, 20}.
  for (size_t i = 1; i < words.size(); ++i) {
    int32_t value = 0;
    if (!ToInt(words[i], &value))
      return false;
    out->push_back(value);
  }
  return true;
}

HIDStep Mouse(int32_t action, int32_t x, int32_t y) {
  HIDStep step;
  step.args["HIDType"] = PMObj(static_cast<int32_t>(HID_EVENT_MOUSE));
  step.args["HIDAction"] = PMObj(action);
  step.args["MouseParam1"] = PMObj(x);
  step.args["MouseParam2"] = PMObj(y);
  return step;
}

HIDStep Key(int32_t action, int32_t symbol) {
  HIDStep step;
  step.args["HIDType"] = PMObj(static_cast<int32_t>(HID_EVENT_KEYBOARD));
  step.args["HIDAction"] = PMObj(action);
  step.args["Symbol"] = PMObj(symbol);
  return step;
}

// |values| holds four numbers a contact: action, id, x, y.
HIDStep Touch(const std::vector<int32_t>& values) {
  HIDStep step;
  // ParseLine lets only multiples of four through, so no value is dropped: eight values make two
  // contacts.
  const int32_t count = static_cast<int32_t>(values.size() / 4);
  step.args["HIDType"] = PMObj(static_cast<int32_t>(HID_EVENT_TOUCH));
  step.args["Count"] = PMObj(count);
  for (int32_t i = 0; i < count; ++i) {
    PMDictionary contact;
    contact["HIDAction"] = PMObj(values[4 * i]);
    contact["ID"] = PMObj(values[4 * i + 1]);
    contact["TouchParam1"] = PMObj(values[4 * i + 2]);
    contact["TouchParam2"] = PMObj(values[4 * i + 3]);
    // Each contact goes under its index as a string key, "0", "1" and so on, beside "Count".
    step.args[std::to_string(i)] = PMObj(contact);
  }
  return step;
}

HIDStep Wait(int ms) {
  HIDStep step;
  step.wait_ms = ms;
  return step;
}

// One line's step; false with the reason in |why|.
bool ParseLine(const std::vector<std::string>& words, HIDStep* step, std::string* why) {
  // words is never empty here, because ParseHIDScript skips blank lines before calling.
  const std::string& kind = words[0];
  std::vector<int32_t> values;
  if (!ToInts(words, &values)) {
    *why = "a value is no 32-bit decimal number";
    return false;
  }
  if (kind == "mouse") {
    if (values.size() != 3) {
      *why = "mouse takes <action> <x> <y>";
      return false;
    }
    *step = Mouse(values[0], values[1], values[2]);
  } else if (kind == "key") {
    if (values.size() != 2) {
      *why = "key takes <action> <symbol>";
      return false;
    }
    *step = Key(values[0], values[1]);
  } else if (kind == "touch") {
    // Six values are refused, and eight make two contacts, as long as that count is at most
    // kHIDMaxTouchContacts.
    if (values.empty() || values.size() % 4 != 0 ||
        values.size() / 4 > static_cast<size_t>(kHIDMaxTouchContacts)) {
      *why = "touch takes 1 to " + std::to_string(kHIDMaxTouchContacts) +
             " contacts of <action> <id> <x> <y>";
      return false;
    }
    *step = Touch(values);
  } else if (kind == "wait") {
    if (values.size() != 1 || values[0] < 0 || values[0] > kHIDScriptMaxWaitMs) {
      *why = "wait takes <ms> from 0 to " + std::to_string(kHIDScriptMaxWaitMs);
      return false;
    }
    *step = Wait(values[0]);
  } else {
    *why = "unknown step \"" + kind + "\"";
    return false;
  }
  return true;
}

}  // namespace

bool ParseHIDScript(const std::string& text, HIDScript* script, std::string* error) {
  script->clear();
  HIDScript parsed;
  std::istringstream in(text);
  std::string line;
  // number counts skipped lines too, so an error names the line as it stands in the text.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream fields(line);
    std::vector<std::string> words;
    for (std::string word; fields >> word;)
      words.push_back(word);
    // A word read by >> is never empty, so words[0][0] exists; "#mouse 0 1 2" is skipped as a
    // comment.
    if (words.empty() || words[0][0] == '#')
      continue;
    HIDStep step;
    std::string why;
    if (!ParseLine(words, &step, &why)) {
      *error = "line " + std::to_string(number) + ": " + why;
      return false;
    }
    parsed.push_back(step);
  }
  // A script made only of waits is refused, as is an empty one.
  if (HIDScriptEvents(parsed) == 0) {
    *error = "no event in the script";
    return false;
  }
  script->swap(parsed);
  return true;
}

const HIDScript& BuiltInHIDScript() {
  // The script is built on the first call, with thread-safe static initialisation, and every later
  // call returns the same object.
  static const HIDScript* const script = [] {
    HIDScript* s = new HIDScript();
    const int kPauseMs = 30;
    // Mouse actions: 0 move, 1 left down, 2 left up. Round a square, then a click in its middle.
    const int32_t corners[][2] = {{760, 340}, {1160, 340}, {1160, 740}, {760, 740}, {760, 340}};
    for (const auto& corner : corners) {
      s->push_back(Mouse(0, corner[0], corner[1]));
      s->push_back(Wait(kPauseMs));
    }
    s->push_back(Mouse(0, 960, 540));
    s->push_back(Mouse(1, 960, 540));
    s->push_back(Wait(kPauseMs));
    s->push_back(Mouse(2, 960, 540));
    s->push_back(Wait(kPauseMs));
    // The keys of a word, by virtual-key code (a letter's is its capital): 8 down, 9 up.
    for (char letter : std::string("HELLO")) {
      // The char converts to its code, so 'H' is sent as 72.
      s->push_back(Key(8, letter));
      s->push_back(Key(9, letter));
    }
    s->push_back(Wait(kPauseMs));
    // Two fingers: 17 pressed, 16 moving apart, 18 released.
    s->push_back(Touch({17, 0, 900, 540, 17, 1, 1020, 540}));
    s->push_back(Wait(kPauseMs));
    s->push_back(Touch({16, 0, 800, 540, 16, 1, 1120, 540}));
    s->push_back(Wait(kPauseMs));
    s->push_back(Touch({18, 0, 800, 540, 18, 1, 1120, 540}));
    return s;
  }();
  return *script;
}

size_t HIDScriptEvents(const HIDScript& script) {
  size_t events = 0;
  for (const HIDStep& step : script)
    events += step.wait_ms < 0 ? 1 : 0;
  return events;
}

}  // namespace receiverprogram
