/*
 * Checks MD5 and SHA-1 hex digests against published test vectors, input containing NUL bytes, and
 * Python's hashlib on random data. Each digest is checked through the named functions and through
 * ComputeDigest with an algorithm name. The buffer form of ComputeDigest is checked for the number
 * of raw bytes it writes and for refusing a buffer that is too small. The Python comparison is
 * skipped when no python3 is found.
 */
#include "base/digest.h"

#include <unistd.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/python3.h"

namespace digest_test {

struct Vector {
  const char* input;
  const char* digest;
};

// RFC 1321, appendix A.5.
const Vector kMd5Vectors[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// FIPS 180 examples (and the empty message).
const Vector kSha1Vectors[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
};

TEST(DigestTest, Md5MatchesRfc1321Suite) {
  for (const Vector& v : kMd5Vectors) {
    EXPECT_EQ(talk_base::MD5(v.input), v.digest) << '"' << v.input << '"';
    // The string form of ComputeDigest must yield the same lowercase hex text as MD5.
    EXPECT_EQ(talk_base::ComputeDigest(talk_base::DIGEST_MD5, v.input), v.digest);
  }
}

TEST(DigestTest, Sha1MatchesFips180Examples) {
  for (const Vector& v : kSha1Vectors) {
    EXPECT_EQ(talk_base::SHA1(v.input), v.digest) << '"' << v.input << '"';
    EXPECT_EQ(talk_base::ComputeDigest(talk_base::DIGEST_SHA_1, v.input), v.digest);
  }
  // One million times 'a', the long FIPS example.
  EXPECT_EQ(talk_base::SHA1(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Names are matched exactly. "sha1", "MD5" and an empty name all give an empty result, while
// "sha-1" and "md5" are accepted.
TEST(DigestTest, UnknownAlgorithmAndShortBufferGiveNothing) {
  EXPECT_EQ(talk_base::ComputeDigest("sha1", "abc"), "");
  EXPECT_EQ(talk_base::ComputeDigest("MD5", "abc"), "");
  EXPECT_EQ(talk_base::ComputeDigest("", "abc"), "");
  unsigned char raw[20];
  // The buffer form returns the number of digest bytes written, 20 raw bytes for SHA-1; the first
  // and last of them match the vector's a9 and 9d.
  EXPECT_EQ(talk_base::ComputeDigest("sha-1", "abc", 3, raw, sizeof(raw)), 20u);
  EXPECT_EQ(raw[0], 0xa9);
  EXPECT_EQ(raw[19], 0x9d);
  // MD5's 16 bytes do not fit in a 15-byte buffer, so nothing is reported written.
  EXPECT_EQ(talk_base::ComputeDigest("md5", "abc", 3, raw, 15), 0u);
}

TEST(DigestTest, BinaryInputWithNulBytes) {
  // MD5 of the two bytes 00 01, and of a single NUL (not of the empty string).
  EXPECT_EQ(talk_base::MD5(std::string("\0\x01", 2)), "441077cc9e57554dd476bdfb8b8b8102");
  EXPECT_EQ(talk_base::MD5(std::string(1, '\0')), "93b885adfe0da089cdf634904fd59f71");
}

TEST(DigestTest, AgreesWithPythonHashlibOnRandomBinary) {
  std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "python3 not on PATH";

  std::mt19937 rng(20240501);
  std::vector<std::string> inputs;
  // The lengths straddle the 64-byte block. 55 is the longest message whose padding byte and
  // 8-byte length still fit in one block, while 56 needs a second. 63 to 65 and 119 to 120 test
  // the same edges one block further on.
  for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 1000, 4097})
    inputs.push_back(pmtest::RandomBytes(&rng, len));

  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(
      python,
      "import sys,hashlib\n"
      "for l in open(sys.argv[1]):\n"
      "  b=bytes.fromhex(l.strip())\n"
      "  print(hashlib.md5(b).hexdigest(), hashlib.sha1(b).hexdigest())\n",
      inputs, &out));
  std::istringstream lines(out);
  std::string md5, sha1;
  size_t row = 0;
  // Python prints the two digests separated by whitespace, so they are read in pairs until the
  // stream ends.
  while (lines >> md5 >> sha1) {
    ASSERT_LT(row, inputs.size());
    EXPECT_EQ(talk_base::MD5(inputs[row]), md5) << "length " << inputs[row].size();
    EXPECT_EQ(talk_base::SHA1(inputs[row]), sha1) << "length " << inputs[row].size();
    ++row;
  }
  EXPECT_EQ(row, inputs.size());
}

}  // namespace digest_test
