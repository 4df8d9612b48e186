/*
 * Checks the Base64 codec against the RFC 4648 vectors, a byte sequence that covers the whole
 * alphabet, a table of lax and strict decoding cases, and Python's base64 module on random input.
 * Decoding is checked two ways. DecodeFromArray reports success, the output and how many
 * characters it consumed. Decode returns the plain string. The Python comparison runs only when a
 * python3 interpreter is found.
 */
#include "base/base64.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/python3.h"

namespace base64_test {

using talk_base::Base64;

// RFC 4648, section 10.
const struct {
  const char* plain;
  const char* encoded;
} kRfcVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64Test, Rfc4648VectorsEncodeAndDecodeBothWays) {
  for (const auto& v : kRfcVectors) {
    EXPECT_EQ(Base64::Encode(v.plain), v.encoded);
    for (int flags : {Base64::DO_STRICT, Base64::DO_LAX}) {
      // The output and the count start with junk values. The checks below then prove that
      // DecodeFromArray overwrites them rather than appending to them or leaving them alone.
      std::string decoded = "stale";
      size_t used = 99;
      std::string encoded = v.encoded;
      EXPECT_TRUE(Base64::DecodeFromArray(encoded.data(), encoded.size(), flags, &decoded, &used))
          << v.encoded;
      EXPECT_EQ(decoded, v.plain);
      // For well-formed input every character is consumed, padding included, e.g. 4 for "Zg==".
      EXPECT_EQ(used, encoded.size());
      EXPECT_EQ(Base64::Decode(encoded, flags), v.plain);
    }
  }
}

TEST(Base64Test, FullAlphabetAndBinaryBytes) {
  // 00 10 83 10 51 87 20 92 8b 30 d3 8f 41 14 93 51 55 97 61 96 9b 71 d7 9f
  // 82 18 a3 92 59 a7 a2 9a ab b2 db af c3 1c b3 d3 5d b7 e3 9e bb f3 df bf
  // encodes to the 64 alphabet characters in order.
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const unsigned char bytes[] = {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30,
                                 0xd3, 0x8f, 0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96,
                                 0x9b, 0x71, 0xd7, 0x9f, 0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7,
                                 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf, 0xc3, 0x1c, 0xb3, 0xd3,
                                 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf};
  // The string is built with an explicit length so the leading 0x00 byte stays part of it.
  const std::string binary(reinterpret_cast<const char*>(bytes), sizeof(bytes));
  EXPECT_EQ(Base64::Encode(binary), alphabet);
  EXPECT_EQ(Base64::Decode(alphabet, Base64::DO_STRICT), binary);

  // The wide text "AB" as 32-bit little-endian units: 41 00 00 00 42 00 00 00.
  const std::string wide("A\0\0\0B\0\0\0", 8);
  // Eight bytes leave two over after two full groups of three, which gives one '=' among the 12
  // output characters.
  EXPECT_EQ(Base64::Encode(wide), "QQAAAEIAAAA=");
  std::vector<uint8_t> units;
  // Lax mode accepts the same text without its final '=', here into a byte vector and with no
  // count pointer.
  EXPECT_TRUE(Base64::DecodeFromArray("QQAAAEIAAAA", 11, Base64::DO_LAX, &units, nullptr));
  EXPECT_EQ(units, (std::vector<uint8_t>{0x41, 0, 0, 0, 0x42, 0, 0, 0}));
  std::vector<char> chars;
  EXPECT_TRUE(Base64::DecodeFromArray("QQAAAEIAAAA=", 12, Base64::DO_STRICT, &chars, nullptr));
  EXPECT_EQ(std::string(chars.begin(), chars.end()), wide);
}

struct DecodeCase {
  const char* name;
  std::string input;
  int flags;
  bool ok;
  std::string output;  // what |result| holds afterwards
  // Characters consumed; on failure this marks where decoding stopped, e.g. 4 for strict
  // "Zm9v\nYmFy", which leaves "foo" in the output.
  size_t used;
};

TEST(Base64Test, LaxAndStrictDecoding) {
  // After a complete padded group, lax decoding ends, so "Zg==Zm8=" yields "f" with 4 consumed. A
  // lone leftover symbol, such as the fifth character of "Zm9vY", fails even in lax mode and keeps
  // the "foo" already decoded.
  const DecodeCase cases[] = {
      // Lax: foreign characters are skipped anywhere, padding is optional.
      {"lax line breaks", "Zm9v\r\nYmFy\n", Base64::DO_LAX, true, "foobar", 11},
      {"lax stray chars", " Zm*9v-Y.m\tE=", Base64::DO_LAX, true, "fooba", 13},
      {"lax no padding 2", "Zm9vYg", Base64::DO_LAX, true, "foob", 6},
      {"lax no padding 3", "Zm9vYmE", Base64::DO_LAX, true, "fooba", 7},
      {"lax break in pad", "Zg=\n=", Base64::DO_LAX, true, "f", 5},
      {"lax stops after padding", "Zg==Zm8=", Base64::DO_LAX, true, "f", 4},
      {"lax lone symbol", "Zm9vY", Base64::DO_LAX, false, "foo", 5},
      {"lax only foreign", "\n\n", Base64::DO_LAX, true, "", 2},
      // Strict: any foreign character, missing or extra padding fails.
      {"strict line break", "Zm9v\nYmFy", Base64::DO_STRICT, false, "foo", 4},
      {"strict blank", "Zm9v YmFy", Base64::DO_STRICT, false, "foo", 4},
      {"strict missing pad", "Zm9vYg", Base64::DO_STRICT, false, "foo", 6},
      {"strict short pad", "Zm9vYg=", Base64::DO_STRICT, false, "foo", 7},
      {"strict extra pad", "Zm9v=", Base64::DO_STRICT, false, "foo", 5},
      {"strict data after pad", "Zg==Zm8=", Base64::DO_STRICT, false, "", 4},
      {"strict lone symbol", "Zm9vY===", Base64::DO_STRICT, false, "foo", 8},
  };
  for (const DecodeCase& c : cases) {
    std::string result = "stale";
    size_t used = 999;
    EXPECT_EQ(Base64::DecodeFromArray(c.input.data(), c.input.size(), c.flags, &result, &used),
              c.ok)
        << c.name;
    EXPECT_EQ(result, c.output) << c.name;
    EXPECT_EQ(used, c.used) << c.name;
    // Decode returns an empty string wherever DecodeFromArray reports failure, and drops any
    // partial output.
    EXPECT_EQ(Base64::Decode(c.input, c.flags), c.ok ? c.output : "") << c.name;
  }
}

TEST(Base64Test, AgreesWithPythonBase64OnRandomBinary) {
  std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not on PATH";

  // A fixed seed, so every run draws the same inputs.
  std::mt19937 rng(77);
  std::vector<std::string> inputs;
  // Lengths run 0, 7, ..., 273. Since 7 leaves remainder 1 modulo 3, they cycle through all three
  // remainders, and so through zero, one and two padding characters.
  for (int len = 0; len < 40; ++len)
    inputs.push_back(pmtest::RandomBytes(&rng, static_cast<size_t>(len * 7)));

  // Python gets the bytes in hex and answers with its Base64 form of each.
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(
      python,
      "import sys,base64\n"
      "for l in open(sys.argv[1]):\n"
      "  print('=' + base64.b64encode(bytes.fromhex(l.strip())).decode())\n",
      inputs, &out));
  std::istringstream lines(out);
  std::string line;
  size_t row = 0;
  while (std::getline(lines, line)) {
    ASSERT_LT(row, inputs.size());
    std::string expected = line.substr(1);  // drop the marker that keeps empty lines visible
    EXPECT_EQ(Base64::Encode(inputs[row]), expected) << "length " << inputs[row].size();
    EXPECT_EQ(Base64::Decode(expected, Base64::DO_STRICT), inputs[row]);
    ++row;
  }
  // Equal counts show that Python answered once for each input, with no line lost or added.
  EXPECT_EQ(row, inputs.size());
}

}  // namespace base64_test
