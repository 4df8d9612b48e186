/*
 * Checks the six-byte packet header that PMBuildPacket lays in front of a body: a big-endian type,
 * a major and a minor version byte, then a big-endian body length. The version bytes come from the
 * global PMProtocol_Version_Major/Minor only when the caller asks for them, and bodies over 65535
 * bytes are refused. PMPacketHeader's accessors read and rewrite the same fields in place. A
 * fixture saves and restores the version globals around each test, so a test that changes them
 * cannot leak into the next.
 */
#include "RERireza/PMPacketHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pm_packet_header_test {

// Builds a packet and returns its bytes; empty when the builder refused.
std::vector<unsigned char> Build(uint16_t type, bool with_version, const std::vector<char>& body) {
  // The builder's buffer is copied out and then released with std::free; an empty body is handed
  // over as a null pointer with size 0.
  size_t len = 0;
  unsigned char* packet =
      PMBuildPacket(type, with_version, body.empty() ? nullptr : body.data(), body.size(), &len);
  if (!packet)
    return {};
  std::vector<unsigned char> bytes(packet, packet + len);
  std::free(packet);
  return bytes;
}

std::vector<unsigned char> Head(const std::vector<unsigned char>& packet) {
  // Head needs at least the six header bytes, the size TypeNumbersAndInitialVersion checks.
  return std::vector<unsigned char>(packet.begin(), packet.begin() + 6);
}

class PMPacketHeaderTest : public ::testing::Test {
 protected:
  // Restoring in the destructor undoes StartApplication and the direct writes in the return test,
  // whatever order the tests run in.
  PMPacketHeaderTest()
      : saved_major_(PMProtocol_Version_Major), saved_minor_(PMProtocol_Version_Minor) {}
  ~PMPacketHeaderTest() override {
    PMProtocol_Version_Major = saved_major_;
    PMProtocol_Version_Minor = saved_minor_;
  }

  // What the application's main object does at start-up.
  void StartApplication() {
    PMProtocol_Version_Major = 5;
    PMProtocol_Version_Minor = 1;
  }

 private:
  uint8_t saved_major_;
  uint8_t saved_minor_;
};

TEST_F(PMPacketHeaderTest, TypeNumbersAndInitialVersion) {
  EXPECT_EQ(2, PMMSG_TYPE_DIRECT_COMMAND);
  EXPECT_EQ(3, PMMSG_TYPE_COMMAND);
  EXPECT_EQ(4, PMMSG_TYPE_DIRECT_RETURN);
  EXPECT_EQ(5, PMMSG_TYPE_COMMAND_RETURN);
  EXPECT_EQ(6, PMMSG_TYPE_PING);
  EXPECT_EQ(7, PMMSG_TYPE_DELIVER_MESSAGE);
  EXPECT_EQ(8, PMMSG_TYPE_DATA);
  EXPECT_EQ(11, PMMSG_TYPE_JOB);
  EXPECT_EQ(17, PMMSG_TYPE_DATA_ACK);
  // These are the values before any start-up, so they hold only if no earlier test left the
  // globals changed.
  EXPECT_EQ(2, PMProtocol_Version_Major);
  EXPECT_EQ(1, PMProtocol_Version_Minor);
  EXPECT_EQ(6u, sizeof(PMPacketHeader));
}

TEST_F(PMPacketHeaderTest, CommandWithBodyIsOneBlockCarryingTheVersion) {
  StartApplication();
  std::vector<char> body(300);
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7);
  const std::vector<unsigned char> packet = Build(PMMSG_TYPE_COMMAND, true, body);
  // 300 body bytes plus 6 header bytes; 300 is 0x012C, so the length field reads 0x01 0x2C.
  ASSERT_EQ(306u, packet.size());
  const std::vector<unsigned char> expected = {
      0x00, 0x03,  // type 3, big-endian
      0x05,        // major (after start-up)
      0x01,        // minor
      0x01, 0x2C,  // length 300, big-endian
  };
  EXPECT_EQ(expected, Head(packet));
  EXPECT_EQ(0, std::memcmp(packet.data() + 6, body.data(), body.size()));
}

TEST_F(PMPacketHeaderTest, CommandBeforeStartUpCarriesVersionTwoOne) {
  const std::vector<unsigned char> packet = Build(PMMSG_TYPE_JOB, true, {'x'});
  const std::vector<unsigned char> expected = {
      0x00, 0x0B,  // type 11
      0x02,        // major, initial value
      0x01,        // minor, initial value
      0x00, 0x01,  // length 1
      'x',         // body
  };
  EXPECT_EQ(expected, packet);
}

TEST_F(PMPacketHeaderTest, PingIsSixBytes) {
  StartApplication();
  const std::vector<unsigned char> expected = {
      0x00, 0x06,  // type 6
      0x00,        // major: none
      0x00,        // minor: none
      0x00, 0x00,  // no body
  };
  EXPECT_EQ(expected, Build(PMMSG_TYPE_PING, false, {}));
}

TEST_F(PMPacketHeaderTest, ReturnCarriesNoVersionWhateverTheGlobalsHold) {
  // Values that cannot be the initial ones, so zero version bytes in the output can only come from
  // passing false.
  PMProtocol_Version_Major = 0xAB;
  PMProtocol_Version_Minor = 0xCD;
  const std::vector<unsigned char> expected = {
      0x00, 0x05,  // type 5
      0x00,        // major: 0 for returns
      0x00,        // minor: 0 for returns
      0x00, 0x02,  // length 2
      'o',  'k',   // body
  };
  EXPECT_EQ(expected, Build(PMMSG_TYPE_COMMAND_RETURN, false, {'o', 'k'}));
}

TEST_F(PMPacketHeaderTest, LengthLimitIsSixteenBits) {
  const std::vector<unsigned char> largest =
      Build(PMMSG_TYPE_DATA, false, std::vector<char>(65535));
  ASSERT_EQ(65541u, largest.size());
  const std::vector<unsigned char> expected = {
      0x00, 0x08,  // type 8
      0x00,        // major
      0x00,        // minor
      0xFF, 0xFF,  // length 65535
  };
  EXPECT_EQ(expected, Head(largest));
  // One byte more cannot be described: nothing is built rather than a wrapped length.
  size_t len = 123;
  std::vector<char> too_long(65536);
  EXPECT_EQ(nullptr, PMBuildPacket(PMMSG_TYPE_DATA, false, too_long.data(), too_long.size(), &len));
  EXPECT_EQ(123u, len);
}

TEST_F(PMPacketHeaderTest, ReaderTakesHeaderApartInPlace) {
  const unsigned char wire[] = {
      0x00, 0x11,  // type 17
      0x05,        // major
      0x01,        // minor
      0xFF, 0xFE,  // length 65534
  };
  PMPacketHeader header;
  // Zeroing first means every byte compared afterwards came from wire; the six-byte copy relies on
  // the struct matching the wire layout exactly.
  std::memset(&header, 0, sizeof(header));
  std::memcpy(&header, wire, sizeof(wire));
  EXPECT_EQ(PMMSG_TYPE_DATA_ACK, header.GetType());
  EXPECT_EQ(5, header.major);
  EXPECT_EQ(1, header.minor);
  EXPECT_EQ(65534, header.GetLength());

  // The setters write big-endian as well, so 0x1234 lands as 0x12 0x34, while the two version
  // bytes between the fields keep what was read.
  header.SetType(0x1234);
  header.SetLength(0xABCD);
  const unsigned char rewritten[] = {
      0x12, 0x34,  // type
      0x05, 0x01,  // versions untouched
      0xAB, 0xCD,  // length
  };
  EXPECT_EQ(0, std::memcmp(&header, rewritten, sizeof(rewritten)));
}

}  // namespace pm_packet_header_test
