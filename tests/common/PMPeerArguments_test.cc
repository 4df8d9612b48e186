#include "common/PMPeerArguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

enum Reader { TEXT, INT, BITS, FLAG };

// What one reader makes of one stored value: whether it accepts, whether it finds the key, and
// the value it then reads (as text, so that one column serves the four kinds).
struct Case {
  const char* what;
  PMObj stored;  // nil: the key is absent
  bool absent;
  Reader reader;
  bool accepted;
  bool present;
  std::string read;  // what the reader leaves, the untouched default included
};

// The defaults the readers start from, which a refused or absent key leaves alone.
const char kTextDefault[] = "unchanged";
const int kIntDefault = 7;
const uint32_t kBitsDefault = 0x77;
const bool kFlagDefault = true;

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
      return value ? "true" : "false";
    }
  }
  return "";
}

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
      return value ? "true" : "false";
    }
  }
  return "";
}

const std::vector<Case>& Cases() {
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
  };
  return cases;
}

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
    bool present = !c.present;
    bool accepted = !c.accepted;
    std::string read;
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
    EXPECT_EQ(c.accepted && c.present, accepted);
    EXPECT_EQ(c.read, read);
  }
}

TEST(PMPeerArguments, HasCountsANilKeyAndFindDoesNot) {
  PMDictionary args;
  args["nil"] = PMObj();
  args["one"] = PMObj(1);
  EXPECT_TRUE(peerargs::Has(args, "nil"));
  EXPECT_EQ(nullptr, peerargs::Find(args, "nil"));
  EXPECT_FALSE(peerargs::Has(args, "none"));
  ASSERT_NE(nullptr, peerargs::Find(args, "one"));
  EXPECT_EQ(OT_S32, peerargs::Find(args, "one")->GetType());
}

}  // namespace
