/*
 * Table-driven test of the peerargs readers. Each Case stores one value under "k", or leaves the
 * key out, then runs one reader starting from that kind's default. It checks what the reader
 * returns, what it reports through present, and the value it leaves, written as text. ReadOne
 * drives the optional readers and RunRequired the required ones over the same table. For the
 * required readers the expected result is accepted and present together. A last test checks that
 * Has and Find treat a nil entry differently.
 */
#include "common/PMPeerArguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pm_peer_arguments_test {

// NUMBER reads an int, UNUMBER an unsigned int and SWITCH a bool through the one Number reader.
enum Reader { TEXT, INT, BITS, FLAG, WORD, NUMBER, UNUMBER, SWITCH, BOOLEAN };

// What one reader makes of one stored value: whether it accepts, whether it finds the key, and
// the value it then reads (as text, so that one column serves the four kinds).
struct Case {
  // Label handed to SCOPED_TRACE, so a failing row shows which case it was.
  const char* what;
  PMObj stored;  // nil: the key is absent
  // True makes ArgsOf leave "k" out entirely; false with a nil stored value inserts a nil PMObj
  // under "k", and the table expects both to read as not present.
  bool absent;
  Reader reader;
  // The reader's return value; present is what it writes through its out-parameter, and the
  // required readers are expected to return accepted && present.
  bool accepted;
  bool present;
  std::string read;  // what the reader leaves, the untouched default included
};

// The defaults the readers start from, which a refused or absent key leaves alone.
const char kTextDefault[] = "unchanged";
const int kIntDefault = 7;
// std::to_string prints this as "119", the text the bits rows expect whenever Bits leaves the
// default alone.
const uint32_t kBitsDefault = 0x77;
const bool kFlagDefault = true;
// Printed as "102" in the word rows, different from the bits default so a row shows which reader
// left its value.
const uint32_t kWordDefault = 0x66;
// Differs from kIntDefault (7) so the number rows cannot pass by reading the int default by
// mistake.
const int kNumberDefault = 8;
const unsigned int kUnumberDefault = 9;
const bool kSwitchDefault = true;
const bool kBooleanDefault = true;

// Gives bools the "true"/"false" text of the read column, where std::to_string would give "1"/"0".
std::string Shown(bool value) {
  return value ? "true" : "false";
}

// Starts every reader from its kind's default, so a refusal or a missing key shows up as the
// default text; the result and presence go back through the pointers, and every case returns the
// reader's value as text.
std::string ReadOne(const PMDictionary& args, Reader reader, bool* present, bool* accepted) {
  switch (reader) {
    case TEXT: {
      std::string value = kTextDefault;
      *accepted = peerargs::Text(args, "k", present, &value);
      return value;
    }
    case INT: {
      int value = kIntDefault;
      *accepted = peerargs::Int(args, "k", present, &value);
      return std::to_string(value);
    }
    case BITS: {
      uint32_t value = kBitsDefault;
      *accepted = peerargs::Bits(args, "k", present, &value);
      return std::to_string(value);
    }
    case FLAG: {
      bool value = kFlagDefault;
      *accepted = peerargs::Flag(args, "k", present, &value);
      return Shown(value);
    }
    case WORD: {
      uint32_t value = kWordDefault;
      *accepted = peerargs::Word(args, "k", present, &value);
      return std::to_string(value);
    }
    case NUMBER: {
      int value = kNumberDefault;
      *accepted = peerargs::Number(args, "k", present, &value);
      return std::to_string(value);
    }
    case UNUMBER: {
      unsigned int value = kUnumberDefault;
      *accepted = peerargs::Number(args, "k", present, &value);
      return std::to_string(value);
    }
    case SWITCH: {
      bool value = kSwitchDefault;
      *accepted = peerargs::Number(args, "k", present, &value);
      return Shown(value);
    }
    case BOOLEAN: {
      bool value = kBooleanDefault;
      *accepted = peerargs::Boolean(args, "k", present, &value);
      return Shown(value);
    }
  }
  // Reached only for a value outside the listed enumerators; every listed case returns inside the
  // switch.
  return "";
}

// Mirrors ReadOne with the required readers, which take no present pointer; an absent key is
// expected to be refused with the default untouched.
std::string RunRequired(const PMDictionary& args, Reader reader, bool* accepted) {
  switch (reader) {
    case TEXT: {
      std::string value = kTextDefault;
      *accepted = peerargs::required::Text(args, "k", &value);
      return value;
    }
    case INT: {
      int value = kIntDefault;
      *accepted = peerargs::required::Int(args, "k", &value);
      return std::to_string(value);
    }
    case BITS: {
      uint32_t value = kBitsDefault;
      *accepted = peerargs::required::Bits(args, "k", &value);
      return std::to_string(value);
    }
    case FLAG: {
      bool value = kFlagDefault;
      *accepted = peerargs::required::Flag(args, "k", &value);
      return Shown(value);
    }
    case WORD: {
      uint32_t value = kWordDefault;
      *accepted = peerargs::required::Word(args, "k", &value);
      return std::to_string(value);
    }
    case NUMBER: {
      int value = kNumberDefault;
      *accepted = peerargs::required::Number(args, "k", &value);
      return std::to_string(value);
    }
    case UNUMBER: {
      unsigned int value = kUnumberDefault;
      *accepted = peerargs::required::Number(args, "k", &value);
      return std::to_string(value);
    }
    case SWITCH: {
      bool value = kSwitchDefault;
      *accepted = peerargs::required::Number(args, "k", &value);
      return Shown(value);
    }
    case BOOLEAN: {
      bool value = kBooleanDefault;
      *accepted = peerargs::required::Boolean(args, "k", &value);
      return Shown(value);
    }
  }
  return "";
}

const std::vector<Case>& Cases() {
  // A function-local static, built on the first call and shared by both table tests.
  static const std::vector<Case> cases = {
      // An absent or nil key: accepted, not present, the default kept.
      {"absent text", PMObj(), true, TEXT, true, false, "unchanged"},
      {"nil int", PMObj(), false, INT, true, false, "7"},
      {"absent bits", PMObj(), true, BITS, true, false, "119"},
      {"nil flag", PMObj(), false, FLAG, true, false, "true"},
      // Texts only as texts.
      {"text", PMObj("name"), false, TEXT, true, true, "name"},
      {"number as text", PMObj(5), false, TEXT, false, false, "unchanged"},
      {"flag as text", PMObj(true), false, TEXT, false, false, "unchanged"},
      // Signed integers from the four integer kinds when the number fits.
      {"s32", PMObj(-5), false, INT, true, true, "-5"},
      {"u32 that fits", PMObj(40u), false, INT, true, true, "40"},
      {"u32 above int", PMObj(0x80000000u), false, INT, false, false, "7"},
      {"s64 that fits", PMObj(-12LL), false, INT, true, true, "-12"},
      {"s64 above int", PMObj(0x100000000LL), false, INT, false, false, "7"},
      {"u64 that fits", PMObj(9ULL), false, INT, true, true, "9"},
      {"u64 above s64", PMObj(0xFFFFFFFFFFFFFFFFULL), false, INT, false, false, "7"},
      {"double as int", PMObj(3.0), false, INT, false, false, "7"},
      {"text as int", PMObj("3"), false, INT, false, false, "7"},
      {"flag as int", PMObj(true), false, INT, false, false, "7"},
      // Bit sets: a negative 32-bit value keeps its bits; beyond 32 bits is refused.
      {"u32 bits", PMObj(0xFFFFFFFFu), false, BITS, true, true, "4294967295"},
      {"negative s32 bits", PMObj(-1), false, BITS, true, true, "4294967295"},
      {"s64 above u32", PMObj(0x100000000LL), false, BITS, false, false, "119"},
      {"s64 below s32", PMObj(-0x80000001LL), false, BITS, false, false, "119"},
      {"float as bits", PMObj(1.0f), false, BITS, false, false, "119"},
      // Flags as flags or integers, non-zero true.
      {"flag false", PMObj(false), false, FLAG, true, true, "false"},
      {"zero as flag", PMObj(0), false, FLAG, true, true, "false"},
      {"u64 as flag", PMObj(2ULL), false, FLAG, true, true, "true"},
      {"text as flag", PMObj("1"), false, FLAG, false, false, "true"},
      {"dictionary as flag", PMObj(PMDictionary()), false, FLAG, false, false, "true"},
      // Words: either 32-bit kind by its bits; nothing wider, no floats, no flags.
      {"nil word", PMObj(), false, WORD, true, false, "102"},
      {"s32 word", PMObj(-1), false, WORD, true, true, "4294967295"},
      {"u32 word", PMObj(0xFFFFFFFFu), false, WORD, true, true, "4294967295"},
      {"small s64 word", PMObj(1LL), false, WORD, false, false, "102"},
      {"small u64 word", PMObj(1ULL), false, WORD, false, false, "102"},
      {"flag as word", PMObj(true), false, WORD, false, false, "102"},
      {"float as word", PMObj(1.0f), false, WORD, false, false, "102"},
      {"text as word", PMObj("1"), false, WORD, false, false, "102"},
      // Numbers: every integer and float kind and flags, converted as PMObj converts.
      {"absent number", PMObj(), true, NUMBER, true, false, "8"},
      {"u32 number wraps", PMObj(0xFFFFFFFFu), false, NUMBER, true, true, "-1"},
      {"s64 number wraps", PMObj(0x100000005LL), false, NUMBER, true, true, "5"},
      {"u64 number", PMObj(12ULL), false, NUMBER, true, true, "12"},
      {"float number truncates", PMObj(-2.75f), false, NUMBER, true, true, "-2"},
      {"double number saturates", PMObj(1e12), false, NUMBER, true, true, "2147483647"},
      {"flag number", PMObj(true), false, NUMBER, true, true, "1"},
      {"text number", PMObj("5"), false, NUMBER, false, false, "8"},
      {"wide text number", PMObj(L"5"), false, NUMBER, false, false, "8"},
      {"dictionary number", PMObj(PMDictionary()), false, NUMBER, false, false, "8"},
      {"negative s32 unsigned number", PMObj(-1), false, UNUMBER, true, true, "4294967295"},
      {"negative double unsigned number", PMObj(-3.0), false, UNUMBER, true, true, "0"},
      {"text unsigned number", PMObj("5"), false, UNUMBER, false, false, "9"},
      // Switches: a number of any kind or a flag, non-zero true.
      {"zero switch", PMObj(0), false, SWITCH, true, true, "false"},
      {"half switch", PMObj(0.5), false, SWITCH, true, true, "true"},
      {"zero float switch", PMObj(0.0f), false, SWITCH, true, true, "false"},
      {"u64 switch", PMObj(0x100000000ULL), false, SWITCH, true, true, "true"},
      {"flag switch", PMObj(false), false, SWITCH, true, true, "false"},
      {"text switch", PMObj("0"), false, SWITCH, false, false, "true"},
      // Booleans: flags only.
      {"flag boolean", PMObj(false), false, BOOLEAN, true, true, "false"},
      {"one as boolean", PMObj(1), false, BOOLEAN, false, false, "true"},
      {"zero as boolean", PMObj(0), false, BOOLEAN, false, false, "true"},
      {"text as boolean", PMObj("true"), false, BOOLEAN, false, false, "true"},
  };
  return cases;
}

// Always adds "other" beside "k", so the dictionary is never empty even in the absent rows, and a
// reader has to find "k" by name.
PMDictionary ArgsOf(const Case& c) {
  PMDictionary args;
  args["other"] = PMObj(1);
  if (!c.absent)
    args["k"] = c.stored;
  return args;
}

TEST(PMPeerArguments, EachReaderTakesItsKindsAndRefusesTheRestWithoutThrowing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    // Both flags start at the opposite of the expected value, so a reader that never writes one
    // fails the comparisons below.
    bool present = !c.present;
    bool accepted = !c.accepted;
    std::string read;
    // A refused kind must come back as false, not as an exception.
    EXPECT_NO_THROW(read = ReadOne(ArgsOf(c), c.reader, &present, &accepted));
    EXPECT_EQ(c.accepted, accepted);
    EXPECT_EQ(c.present, present);
    EXPECT_EQ(c.read, read);
  }
}

TEST(PMPeerArguments, TheRequiredReadersAlsoRefuseAnAbsentKey) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    bool accepted = false;
    std::string read;
    EXPECT_NO_THROW(read = RunRequired(ArgsOf(c), c.reader, &accepted));
    // For "absent text", for example, accepted is true and present false, so required::Text is
    // expected to return false and leave "unchanged".
    EXPECT_EQ(c.accepted && c.present, accepted);
    EXPECT_EQ(c.read, read);
  }
}

// Has counts a key even when its value is nil, while Find gives null for a nil value and a pointer
// for any other.
TEST(PMPeerArguments, HasCountsANilKeyAndFindDoesNot) {
  PMDictionary args;
  args["nil"] = PMObj();
  args["one"] = PMObj(1);
  EXPECT_TRUE(peerargs::Has(args, "nil"));
  EXPECT_EQ(nullptr, peerargs::Find(args, "nil"));
  EXPECT_FALSE(peerargs::Has(args, "none"));
  ASSERT_NE(nullptr, peerargs::Find(args, "one"));
  // PMObj(1) is stored as an OT_S32, which Find's pointer exposes.
  EXPECT_EQ(OT_S32, peerargs::Find(args, "one")->GetType());
}

}  // namespace pm_peer_arguments_test
