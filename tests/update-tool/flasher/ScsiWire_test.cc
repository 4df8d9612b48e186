// The pass-through requests byte by byte, written from the request layout and the command
// tables, against what the simulated drive captured; python3's struct reads the same buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDrive.h"
#include "update-tool/flasher/Mcu.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/ScsiPassThrough.h"
#ifndef _WIN32
#include "tests/support/python3.h"
#endif

namespace scsi_wire_test {

typedef std::vector<uint8_t> Bytes;

// The header and CDB of one request, as the layout table gives them.
struct Expected {
  uint8_t cdb_length;
  uint8_t data_in;
  uint32_t transfer;
  uint32_t timeout;
  Bytes cdb;  // cdb_length bytes
  size_t total;
};

Bytes Header(const Expected& e) {
  Bytes b = {
      56,
      0,             // Length = 56
      0,             // ScsiStatus
      0,             // PathId
      1,             // TargetId
      0,             // Lun
      e.cdb_length,  // CdbLength
      32,            // SenseInfoLength
      e.data_in,     // DataIn
      0,
      0,
      0,  // alignment
      uint8_t(e.transfer),
      uint8_t(e.transfer >> 8),  // DataTransferLength
      uint8_t(e.transfer >> 16),
      uint8_t(e.transfer >> 24),
      uint8_t(e.timeout),
      0,
      0,
      0,  // TimeOutValue (s)
      0,
      0,
      0,
      0,  // alignment
      92,
      0,
      0,
      0,
      0,
      0,
      0,
      0,  // DataBufferOffset = 92 (8 bytes)
      60,
      0,
      0,
      0,  // SenseInfoOffset = 60
  };
  Bytes cdb = e.cdb;
  cdb.resize(16, 0);  // Cdb[16]
  b.insert(b.end(), cdb.begin(), cdb.end());
  b.resize(92, 0);  // filler (4) and sense (32)
  return b;
}

class ScsiWireTest : public ::testing::Test {
 protected:
  ScsiWireTest() : drive_(Config()) {
    drive_.Capture(true);
    ui_state_.m_hDrive = w32::StorageSeam().Current().CreateFileA("\\\\.\\F:", 0, 0, 0);
  }
  ~ScsiWireTest() override { w32::StorageSeam().Current().CloseHandle(ui_state_.m_hDrive); }
  static sim::SimDrive::Config Config() {
    sim::SimDrive::Config c;
    c.start_in_update_mode = true;
    c.appear_delay_ms = 0;
    return c;
  }
  std::vector<Bytes> Captured() { return drive_.Captured(); }
  void ExpectRequest(const Bytes& got, const Expected& e, const Bytes& data) {
    ASSERT_EQ(e.total, got.size());
    EXPECT_EQ(Header(e), Bytes(got.begin(), got.begin() + 92));
    Bytes want_data = data;
    want_data.resize(e.total - 92, 0);
    EXPECT_EQ(want_data, Bytes(got.begin() + 92, got.end()));
  }

  sim::SimDrive drive_;
  UpdateState ui_state_;
};

TEST_F(ScsiWireTest, CommandSectorsAreWrite10AtLba0) {
  ASSERT_TRUE(SendFwUpdateStart(&ui_state_, ui_state_.m_hDrive));
  ASSERT_TRUE(SendFwUpdateComplete(&ui_state_, ui_state_.m_hDrive));
  auto got = Captured();
  ASSERT_EQ(2u, got.size());
  Expected write10 = {12, 0, 512, 5, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, 608};
  // "fw_update_start\n": 16 characters, 496 zeros.
  Bytes start = {'f', 'w', '_', 'u', 'p', 'd', 'a', 't', 'e', '_', 's', 't', 'a', 'r', 't', '\n'};
  // "fw_update_comp\n": 15 characters, 497 zeros.
  Bytes comp = {'f', 'w', '_', 'u', 'p', 'd', 'a', 't', 'e', '_', 'c', 'o', 'm', 'p', '\n'};
  ExpectRequest(got[0], write10, start);
  ExpectRequest(got[1], write10, comp);
  EXPECT_EQ(0, got[0][92 + 16]);
  EXPECT_EQ(0, got[1][92 + 15]);
}

TEST_F(ScsiWireTest, Read10AndWrite10CarryLbaBigEndianOneBlock) {
  Bytes data(700);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = uint8_t(i * 7 + 1);
  ASSERT_TRUE(ScsiWrite10(&ui_state_, ui_state_.m_hDrive, 0x01020304, data.data(), 700));
  Bytes back(700);
  ASSERT_TRUE(ScsiRead10(&ui_state_, ui_state_.m_hDrive, 0x0A0B0C0D, back.data(), 700));
  auto got = Captured();
  ASSERT_EQ(4u, got.size());
  // WRITE(10): op 0x2A, LBA big-endian in 2-5, one block in 7-8; the last sector zero-padded.
  ExpectRequest(got[0], {12, 0, 512, 5, {0x2A, 0, 1, 2, 3, 4, 0, 0, 1, 0, 0, 0}, 608},
                Bytes(data.begin(), data.begin() + 512));
  ExpectRequest(got[1], {12, 0, 512, 5, {0x2A, 0, 1, 2, 3, 5, 0, 0, 1, 0, 0, 0}, 608},
                Bytes(data.begin() + 512, data.end()));
  // READ(10): op 0x28, data in, 1 s.
  ExpectRequest(got[2], {12, 1, 512, 1, {0x28, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 1, 0, 0, 0}, 608},
                {});
  ExpectRequest(got[3], {12, 1, 512, 1, {0x28, 0, 0x0A, 0x0B, 0x0C, 0x0E, 0, 0, 1, 0, 0, 0}, 608},
                {});
}

TEST_F(ScsiWireTest, VendorCommandsBySubCommand) {
  UpdateState& s = ui_state_;
  ASSERT_TRUE(GetChipId(&s, s.m_hDrive));
  uint8_t value = 0;
  ASSERT_TRUE(McuI2cRead(&s, 0xE0, 1, &value));
  Bytes header = {'e', 0, 0, 0, 0x10, 0, 0, 3};
  ASSERT_TRUE(McuI2cWrite(&s, 0xE2, 8, header.data()));
  Bytes image(4096 + 512, 0x3C);
  uint8_t cdb[16];
  VendorCdb(cdb, kScsiVendorOut, kSubRootfs, 0x00012345, 4096);
  ASSERT_TRUE(ScsiVendorOut(s.m_hDrive, cdb, 16, image.data(), 4096));
  VendorCdb(cdb, kScsiVendorOut, kSubBoot, 0x00010000, 4608);
  ASSERT_TRUE(ScsiVendorOut(s.m_hDrive, cdb, 16, image.data(), 4608));
  Bytes back(512);
  VendorCdb(cdb, kScsiVendorIn, kSubBoot, 0x00010000, 512);
  ASSERT_TRUE(ScsiVendorIn(s.m_hDrive, cdb, 16, back.data(), 512));
  VendorCdb(cdb, kScsiVendorIn, kSubRootfs, 0x00012345, 512);
  ASSERT_TRUE(ScsiVendorIn(s.m_hDrive, cdb, 16, back.data(), 512));
  ASSERT_TRUE(SendUpdateFinish(&s, s.m_hDrive));
  auto got = Captured();
  ASSERT_EQ(8u, got.size());
  // Chip id: 0xEE 0x00, length 4 in bytes 7-10.
  ExpectRequest(got[0], {16, 1, 4, 1, {0xEE, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 4}, 65632}, {});
  // I2C read: 0xEE 0x01, slave 0x1A in 3, 1 in 4, register in 6, length in 7-10.
  ExpectRequest(got[1], {16, 1, 1, 1, {0xEE, 0x01, 0, 0x1A, 1, 0, 0xE0, 0, 0, 0, 1}, 65632}, {});
  // I2C write: 0xEF 0x01, 3 s up to 4096 bytes.
  ExpectRequest(got[2], {16, 0, 8, 3, {0xEF, 0x01, 0, 0x1A, 1, 0, 0xE2, 0, 0, 0, 8}, 65632},
                header);
  // Root file system write: offset in 3-6, length in 7-10; 4096 bytes still 3 s.
  ExpectRequest(got[3], {16, 0, 4096, 3, {0xEF, 0x10, 0, 0, 1, 0x23, 0x45, 0, 0, 0x10, 0}, 65632},
                Bytes(image.begin(), image.begin() + 4096));
  // Boot write above 4096 bytes: 5 s.
  ExpectRequest(got[4], {16, 0, 4608, 5, {0xEF, 0x11, 0, 0, 1, 0, 0, 0, 0, 0x12, 0}, 65632}, image);
  // Read-backs: 0xEE, 1 s.
  ExpectRequest(got[5], {16, 1, 512, 1, {0xEE, 0x11, 0, 0, 1, 0, 0, 0, 0, 2, 0}, 65632}, {});
  ExpectRequest(got[6], {16, 1, 512, 1, {0xEE, 0x10, 0, 0, 1, 0x23, 0x45, 0, 0, 2, 0}, 65632}, {});
  // Finish: 0xEF 0x12, byte 2 = 1, no data.
  ExpectRequest(got[7], {16, 0, 0, 3, {0xEF, 0x12, 1}, 65632}, {});

#ifndef _WIN32
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    GTEST_SKIP() << "no python3";
  // SCSI_PASS_THROUGH of 64-bit Windows in struct's native alignment, then the CDB.
  const std::string script =
      "import struct, sys\n"
      "for line in open(sys.argv[1]).read().split():\n"
      "    b = bytes.fromhex(line)\n"
      "    (ln, st, path, tid, lun, cl, sl, din, xfer, to, doff, soff) = \\\n"
      "        struct.unpack_from('<HBBBBBBBxxxIIxxxxQI', b, 0)\n"
      "    cdb = b[36:36 + cl]\n"
      "    print(len(b), ln, tid, cl, sl, din, xfer, to, doff, soff, cdb[0], cdb[1],\n"
      "          struct.unpack_from('>I', cdb, 3)[0], struct.unpack_from('>I', cdb, 7)[0])\n";
  std::vector<std::string> hex;
  for (const Bytes& b : {got[0], got[2], got[4], got[7]})
    hex.emplace_back(b.begin(), b.end());
  std::string out;
  ASSERT_TRUE(pmtest::RunPython3OnHexLines(python, script, hex, &out));
  EXPECT_EQ(
      "65632 56 1 16 32 1 4 1 92 60 238 0 0 4\n"
      "65632 56 1 16 32 0 8 3 92 60 239 1 436273378 8\n"
      "65632 56 1 16 32 0 4608 5 92 60 239 17 65536 4608\n"
      "65632 56 1 16 32 0 0 3 92 60 239 18 0 0\n",
      out);
#endif
}

TEST_F(ScsiWireTest, VendorCallsRefuseBadArgumentsWithoutARequest) {
  uint8_t cdb[16] = {0xEE};
  uint8_t byte = 0;
  HANDLE d = ui_state_.m_hDrive;
  EXPECT_FALSE(ScsiVendorIn(nullptr, cdb, 16, &byte, 1));
  EXPECT_FALSE(ScsiVendorIn(d, nullptr, 16, &byte, 1));
  EXPECT_FALSE(ScsiVendorIn(d, cdb, 17, &byte, 1));
  EXPECT_FALSE(ScsiVendorIn(d, cdb, 16, &byte, 65537));
  EXPECT_FALSE(ScsiVendorOut(d, cdb, 16, nullptr, 1));
  EXPECT_FALSE(ScsiWrite10(&ui_state_, d, 0, &byte, 0));
  EXPECT_EQ(0, drive_.Requests());
}

}  // namespace scsi_wire_test
