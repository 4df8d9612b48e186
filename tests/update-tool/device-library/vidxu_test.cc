#include "update-tool/device-library/vidxu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/update-tool/XuTestFixture.h"
#include "update-tool/device-library/DevEnum.h"

namespace sim {
namespace vidxu_test {

using Bytes = std::vector<uint8_t>;

// One call as "<s|g><selector>" and its bytes.
struct Seen {
  std::string what;
  Bytes bytes;
  bool operator==(const Seen& o) const { return what == o.what && bytes == o.bytes; }
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  os << s.what << " {";
  for (uint8_t b : s.bytes)
    os << " " << std::hex << int(b) << std::dec;
  return os << " }";
}

std::vector<Seen> Seq(const std::vector<XuCall>& calls) {
  std::vector<Seen> out;
  for (const XuCall& c : calls)
    out.push_back({(c.get ? "g" : "s") + std::to_string(c.selector), c.get ? Bytes() : c.bytes});
  return out;
}
// The packed record's value, read without a misaligned reference.
uint32_t Value(const VnRegRequest& r) {
  uint32_t v = r.value;
  return v;
}
Bytes Padded(Bytes head, size_t size, uint8_t fill = 0) {
  head.resize(size, fill);
  return head;
}

class VidxuKind0Test : public XuTest {
 protected:
  void SetUp() override { Use(kVnXuVarnel); }
};

// A device without the EX read: the XDATA read runs between length 3 and length 1.
TEST_F(VidxuKind0Test, RegReadFallsBackToXdataWithLengthAroundIt) {
  dev_->SetForms(false, true, true);
  dev_->SetReg(0x1234, 0xAB);
  dev_->SetReg(0x1235, 0xCD);
  VnRegRequest req = {0x1234, 2, 0};
  ASSERT_EQ(1, vidxu_RegRead(control(), &req));
  EXPECT_EQ(0xCDABu, Value(req));
  std::vector<Seen> want = {
      {"s26", Padded({0x34, 0x12, 2}, 32)},  // XU_XDATA_EX_READ, rejected
      {"s1", {3}},                           // length 3
      {"s10", {0x34, 0x12, 2}},              // XU_XDATA_READ {address, n}
      {"g10", {}},                           // n bytes
      {"s1", {1}},                           // length back to 1
  };
  EXPECT_EQ(want, Seq(dev_->Calls()));
  EXPECT_EQ(1, dev_->LengthSelector());
  for (const XuCall& c : dev_->Calls()) {
    EXPECT_EQ(kVnXuVarnel, c.guid_kind);
    EXPECT_EQ(kTestNode[0], c.node);
  }
}

// A device that knows only XU_REG_WRITE: three forms, the last n+2 bytes with the low address byte.
TEST_F(VidxuKind0Test, RegWriteTriesThreeFormsLastWithLowAddressByte) {
  dev_->SetForms(false, false, true);
  VnRegRequest req = {0x0142, 2, 0xBEEF};
  ASSERT_EQ(1, vidxu_RegWrite(control(), &req));
  std::vector<Seen> want = {
      {"s27", Padded({0x42, 0x01, 2, 0xEF, 0xBE}, 32)},  // XU_XDATA_EX_WRITE, rejected
      {"s1", {5}},                                       // length n+3
      {"s11", {0x42, 0x01, 2, 0xEF, 0xBE}},              // XU_XDATA_WRITE, rejected
      {"s1", {1}},
      {"s1", {4}},                    // length n+2
      {"s3", {0x42, 2, 0xEF, 0xBE}},  // XU_REG_WRITE {address low, n, data}
      {"s1", {1}},
  };
  EXPECT_EQ(want, Seq(dev_->Calls()));
  EXPECT_EQ(0xEF, dev_->Reg(0x42));
  EXPECT_EQ(0xBE, dev_->Reg(0x43));
}

TEST_F(VidxuKind0Test, ExFormsResetLengthOnlyAfterSuccessfulReadButAlwaysAfterWrite) {
  dev_->SetReg(0x10, 0x5A);
  VnRegRequest req = {0x10, 1, 0};
  ASSERT_EQ(1, vidxu_RegRead_Ex(control(), &req));
  EXPECT_EQ(0x5Au, Value(req));
  EXPECT_EQ(1, dev_->LengthSelector());

  dev_->ClearCalls();
  dev_->FailNthGet(1);
  req.value = 0x77;
  EXPECT_EQ(0, vidxu_RegRead_Ex(control(), &req));
  EXPECT_EQ(0x77u, Value(req));
  EXPECT_EQ(3, dev_->LengthSelector()) << "a failed read leaves the length as it was set";

  dev_->SetForms(true, false, true);  // the write's set fails
  dev_->ClearCalls();
  req = {0x10, 1, 0x33};
  EXPECT_EQ(0, vidxu_RegWrite_Ex(control(), &req));
  std::vector<Seen> want = {{"s1", {4}}, {"s11", {0x10, 0x00, 1, 0x33}}, {"s1", {1}}};
  EXPECT_EQ(want, Seq(dev_->Calls()));
}

// I2C reads: the EX answer's count byte against the legacy path, and the legacy status bit.
TEST_F(VidxuKind0Test, I2cReadExCountByteAndLegacyPathAgree) {
  for (int i = 0; i < 4; ++i)
    dev_->SetReg(static_cast<uint16_t>(0x20 + i), static_cast<uint8_t>(0xA0 + i));
  VnI2cTransfer t = {};
  t.flags = kVnI2cFlagWritePhase | kVnI2cFlagOption;
  t.slave = 0x56;
  t.write[0] = 0x20;
  t.write_length = 1;
  t.read_length = 4;
  ASSERT_EQ(1, vidxu_I2cRead(control(), &t));
  std::vector<Seen> want = {
      // {0, address, option bit, s, sub-address, d}
      {"s20", Padded({0, 0x56, 1, 1, 0x20, 4}, 32)},
      {"g20", {}},
  };
  EXPECT_EQ(want, Seq(dev_->Calls()));
  Bytes ex(t.read, t.read + 4);
  EXPECT_EQ((Bytes{0xA0, 0xA1, 0xA2, 0xA3}), ex);

  dev_->SetForms(false, true, true);
  dev_->ClearCalls();
  VnI2cTransfer legacy = t;
  std::memset(legacy.read, 0, sizeof(legacy.read));
  ASSERT_EQ(1, vidxu_I2cRead(control(), &legacy));
  EXPECT_EQ(ex, Bytes(legacy.read, legacy.read + 4));
  // The positioning write of the sub-address, then the legacy read between length 3 and 1.
  std::vector<Seen> seq = Seq(dev_->Calls());
  std::vector<Seen> legacy_part;
  for (const Seen& s : seq)
    if (s.what == "s4" || s.what == "g4" || s.what == "s5")
      legacy_part.push_back(s);
  std::vector<Seen> want_legacy = {
      {"s5", {0x56, 1, 1, 0x20}},  // {address, s+d, option bit (no data), sub-address}
      {"s4", {0x56, 4, 1}},        // {address, d, 1}
      {"g4", {}},
  };
  EXPECT_EQ(want_legacy, legacy_part);

  // Status bit 4 of register 0x0005 turns the transfer into a failure; so does a failed status
  // read.
  dev_->SetReg(kVnRegI2cStatus, 0x10);
  std::memset(legacy.read, 0xEE, sizeof(legacy.read));
  EXPECT_EQ(0, vidxu_I2cRead(control(), &legacy));
  EXPECT_EQ(0xEE, legacy.read[0]);
}

TEST_F(VidxuKind0Test, LegacyI2cFailsWhenStatusCannotBeRead) {
  dev_->SetForms(false, false, false);  // no register form: the status read fails
  VnI2cTransfer t = {};
  t.slave = 0x56;
  t.read_length = 1;
  EXPECT_EQ(0, vidxu_I2cRead(control(), &t));
}

TEST_F(VidxuKind0Test, PassThroughWithAndWithoutSubAddress) {
  dev_->SetReg(0x30, 0x11);
  dev_->SetReg(0x31, 0x22);
  VnPassThruRecord r = {};
  r.mode = 1;
  r.write[0] = 0x30;
  r.write_length = 1;
  r.read_length = 2;
  ASSERT_EQ(1, vidxu_PassThroughRead(control(), &r));
  EXPECT_EQ(0x11, r.read[0]);
  EXPECT_EQ(0x22, r.read[1]);
  std::vector<Seen> want = {
      {"s1", {4}}, {"s9", {0, 1, 0, 0x30}}, {"s1", {1}},  // sub-address, flags byte 0
      {"s1", {3}}, {"s8", {0, 2, 1}},       {"g8", {}},  {"s1", {1}},
  };
  EXPECT_EQ(want, Seq(dev_->Calls()));

  dev_->ClearCalls();
  r.write_length = 0;
  ASSERT_EQ(1, vidxu_PassThroughRead(control(), &r));
  want = {{"s1", {3}}, {"s8", {0, 2, 1}}, {"g8", {}}, {"s1", {1}}};
  EXPECT_EQ(want, Seq(dev_->Calls()));

  dev_->ClearCalls();
  VnPassThruRecord w = {};
  w.mode = 1;
  w.write[0] = 0x40;
  w.write_length = 1;
  w.read[0] = 0x99;
  w.read_length = 1;
  ASSERT_EQ(1, vidxu_PassThroughWrite(control(), &w));
  want = {{"s1", {5}}, {"s9", {0, 2, 1, 0x40, 0x99}}, {"s1", {1}}};
  EXPECT_EQ(want, Seq(dev_->Calls()));
  EXPECT_EQ(0x99, dev_->Reg(0x40));
}

TEST_F(VidxuKind0Test, CustomReadDropsStatusByteAndFailedGetLeavesRecord) {
  Bytes payload;
  for (int i = 0; i < 31; ++i)
    payload.push_back(static_cast<uint8_t>(0x40 + i));
  dev_->SetCustomPayload(payload);
  VnCustomBuffer r = {};
  r.bytes[1] = 0x93;
  ASSERT_EQ(1, vidxu_Custom_CMD_Read(control(), &r));
  EXPECT_EQ(0, r.bytes[0]);
  EXPECT_EQ(Bytes(payload.begin(), payload.end()), Bytes(r.bytes + 1, r.bytes + 32))
      << "payload byte k lands at R[k+1]";

  VnCustomBuffer before;
  std::memset(before.bytes, 0x5C, sizeof(before.bytes));
  VnCustomBuffer again = before;
  dev_->FailNthGet(1);
  EXPECT_EQ(0, vidxu_Custom_CMD_Read(control(), &again));
  EXPECT_EQ(0, std::memcmp(before.bytes, again.bytes, sizeof(before.bytes)));
}

TEST_F(VidxuKind0Test, OversizeRequestsAreRefusedWithoutACall) {
  VnRegRequest reg = {0x10, 5, 0};
  EXPECT_EQ(0, vidxu_RegRead(control(), &reg));
  EXPECT_EQ(0, vidxu_RegWrite(control(), &reg));
  VnI2cTransfer t = {};
  t.write_length = 65;
  EXPECT_EQ(0, vidxu_I2cRead(control(), &t));
  t.write_length = 30;
  t.read_length = 32;  // 62 bytes: more than a legacy transfer carries
  EXPECT_EQ(0, vidxu_I2cWrite(control(), &t));
  VnPassThruRecord p = {};
  p.read_length = 65;
  EXPECT_EQ(0, vidxu_PassThroughRead(control(), &p));
  EXPECT_TRUE(dev_->Calls().empty());
}

// S_FALSE is a success for this transport's property calls.
TEST_F(VidxuKind0Test, SFalseCountsAsSuccess) {
  dev_->ReturnSFalse(true);
  VnRegRequest req = {0x10, 1, 0};
  EXPECT_EQ(1, vidxu_RegRead(control(), &req));
}

// Starts each routine on the seam it replaces, its new thread first held `delay_ms` before it
// runs the routine: a thread that a loaded machine is slow to start. One at a time.
class SlowThreadStart {
 public:
  explicit SlowThreadStart(int delay_ms) {
    delay_ms_ = delay_ms;
    real_ = w32::ThreadSeam().Current();
    table_ = real_;
    table_.Start = [](unsigned (*routine)(void*), void* arg) -> HANDLE {
      auto* late = new Late{routine, arg};
      HANDLE thread = real_.Start(&RunLate, late);
      if (!thread)
        delete late;
      return thread;
    };
    old_ = w32::ThreadSeam().Install(&table_);
  }
  ~SlowThreadStart() { w32::ThreadSeam().Install(old_); }

 private:
  struct Late {
    unsigned (*routine)(void*);
    void* arg;
  };
  static unsigned RunLate(void* arg) {
    std::unique_ptr<Late> late(static_cast<Late*>(arg));
    // The slow start is the fault: there is nothing to wait for.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_));
    return late->routine(late->arg);
  }
  static inline int delay_ms_ = 0;
  static inline w32::ThreadCalls real_;
  w32::ThreadCalls table_;
  const w32::ThreadCalls* old_;
};

// The 1000 ms are the driver call's, from when the worker began it: a call that hangs gives 0
// that long after it began, while the device still holds it (the late worker then writes only
// into its own copy; ASan watches the caller's buffer, which is gone by then); a worker whose
// thread was slow to start still brings its answer.
TEST_F(VidxuKind0Test, PropertyCallLimitCountsFromTheDriverCall) {
  const struct {
    int start_delay_ms;
    bool hangs;
    int result;
  } rows[] = {
      {0, true, 0},
      {1500, false, 1},
      {1500, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "start " << row.start_delay_ms << " ms, hangs " << row.hangs);
    SlowThreadStart slow(row.start_delay_ms);
    dev_->ClearCalls();
    dev_->BlockCallsMs(row.hangs ? 20000 : 0);
    auto start = std::chrono::steady_clock::now();
    {
      std::vector<uint8_t> buffer(32, 0x11);
      EXPECT_EQ(row.result, vidxu_PropertyGet(control(), kVnXuTable[0].guid, kTestNode[0], 26, 32,
                                              buffer.data()));
      if (row.result) {
        std::vector<XuCall> calls = dev_->Calls();
        EXPECT_EQ(1u, calls.size());
        if (!calls.empty()) {
          EXPECT_EQ(calls[0].bytes, buffer) << "the device's answer";
        }
      } else {
        EXPECT_EQ(Bytes(32, 0x11), buffer);
      }
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
    EXPECT_GE(ms, row.start_delay_ms + (row.hangs ? 1000 : 0));
    if (row.hangs) {
      EXPECT_EQ(1, dev_->Inside()) << "the caller gave up while the device held the call";
      dev_->ReleaseBlockedCalls();
    }
    dev_->WaitCalls(1);  // a late worker answers into its copy after the buffer is gone
  }
}

class VidxuKind1Test : public XuTest {
 protected:
  void SetUp() override { Use(kVnXuVn2750); }
};

TEST_F(VidxuKind1Test, CustomReadEeWithCountZeroSucceedsAndClears) {
  VnCustomBuffer r;
  std::memset(r.bytes, 0x77, sizeof(r.bytes));
  r.bytes[0] = 0xEE;
  r.bytes[3] = 0;
  ASSERT_EQ(1, vidxu_Custom_CMD_Read(control(), &r));
  EXPECT_EQ(Bytes(32, 0), Bytes(r.bytes + 1, r.bytes + 33));
  EXPECT_TRUE(dev_->Calls().empty());
}

TEST_F(VidxuKind1Test, CustomReadRetriesSetOnceAndTheGetDecides) {
  dev_->SetReg(0x3412, 0x66);
  VnCustomBuffer r = {};
  r.bytes[0] = 0x01;
  r.bytes[1] = 0x34;
  r.bytes[2] = 0x12;
  dev_->FailNthSet(1);
  ASSERT_EQ(1, vidxu_Custom_CMD_Read(control(), &r));
  std::vector<Seen> seq = Seq(dev_->Calls());
  Bytes command = Padded({0x01, 0x12, 0x34}, 32);
  std::vector<Seen> want = {{"s2", command}, {"s2", command}, {"g2", {}}};
  EXPECT_EQ(want, seq);
  EXPECT_EQ(0x66, r.bytes[2]) << "answer byte 1 at R[2]";
  EXPECT_EQ((std::vector<DWORD>{50, 5}), sleeps_.Sleeps());
}

// A set that fails twice, or a get that fails twice, ends the read with 0 and the record as it was.
TEST_F(VidxuKind1Test, CustomReadFailsAfterSecondFailure) {
  VnCustomBuffer r;
  std::memset(r.bytes, 0x3C, sizeof(r.bytes));
  r.bytes[0] = 0x00;
  VnCustomBuffer before = r;
  dev_->FailNthSet(1, 2);
  EXPECT_EQ(0, vidxu_Custom_CMD_Read(control(), &r));
  EXPECT_EQ(0, std::memcmp(before.bytes, r.bytes, sizeof(r.bytes)));
  EXPECT_EQ(2u, dev_->Calls().size()) << "the set is not tried a third time";

  dev_->ClearCalls();
  dev_->FailNthGet(1, 2);
  EXPECT_EQ(0, vidxu_Custom_CMD_Read(control(), &r));
  EXPECT_EQ(0, std::memcmp(before.bytes, r.bytes, sizeof(r.bytes)));
  std::vector<Seen> seq = Seq(dev_->Calls());
  ASSERT_EQ(3u, seq.size());
  EXPECT_EQ("g2", seq[2].what);
}

TEST_F(VidxuKind1Test, AveoI2cReadSwapsTwoByteSubAddressAndSetsFlag) {
  dev_->SetReg(0x1234, 0x5E);
  VnI2cTransfer t = {};
  t.slave = 0x40;
  t.write[0] = 0x12;
  t.write[1] = 0x34;
  t.write_length = 2;
  t.read_length = 1;
  ASSERT_EQ(1, vidxu_Aveo_I2cRead(control(), &t));
  std::vector<XuCall> calls = dev_->Calls();
  ASSERT_EQ(2u, calls.size());
  const Bytes& c = calls[0].bytes;
  EXPECT_EQ(0xE0, c[0]);
  EXPECT_EQ(0x34, c[3]);
  EXPECT_EQ(0x12, c[4]);
  EXPECT_EQ(0x40, c[5]);
  EXPECT_EQ(0x10, c[6] & 0x10) << "bit 4: bit 1 of the sub-address length";
  EXPECT_EQ(0x5E, t.read[0]);
}

TEST_F(VidxuKind1Test, RegisterValueIsAnswerByteOnePlus256TimesByteTwo) {
  dev_->SetReg(0x0107, 0x34);
  dev_->SetReg(0x0108, 0x12);
  VnRegRequest req = {0x0107, 2, 0};
  ASSERT_EQ(1, vidxu_Aveo_RegRead(control(), &req));
  EXPECT_EQ(0x1234u, Value(req));
  std::vector<XuCall> calls = dev_->Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(Padded({0x01, 0x07, 0x01}, 32), calls[0].bytes);
}

class VidxuKind2Test : public XuTest {
 protected:
  void SetUp() override { Use(kVnXuEtron); }
};

TEST_F(VidxuKind2Test, CustomWriteWithoutDataStillSendsZeroBlockAndGoldenHeader) {
  VnCustomBuffer r = {};
  r.bytes[0] = 0x5C;  // command
  r.bytes[1] = 0x21;  // address byte
  r.bytes[2] = 0;     // no data
  ASSERT_EQ(1, vidxu_Custom_CMD_Write(control(), &r));
  std::vector<XuCall> calls = dev_->Calls();
  ASSERT_EQ(2u, calls.size());
  EXPECT_EQ(2u, calls[0].selector);
  EXPECT_EQ(Bytes(256, 0), calls[0].bytes);
  EXPECT_EQ(1u, calls[1].selector);
  Bytes header = {
      0xD4, 0,    0,  // H[0]
      0xD1,           // H[3]: write
      0,    0x08,     // H[5]
      0,
      0x5C,  // H[7]: block[0] command
      0x01,  // H[8]: block[1]
      0x00,  // H[9]: block[3]
      0x21,  // H[10]: block[2] address byte
      0,    0,    0,
      0x00,  // H[14]: block[4] length
  };
  EXPECT_EQ(Padded(header, 30), calls[1].bytes);
}

TEST_F(VidxuKind2Test, CustomReadCopiesBlockDataAndRefusesOversize) {
  dev_->SetMem(0x21, 0xAB);
  dev_->SetMem(0x22, 0xCD);
  VnCustomBuffer r = {};
  r.bytes[0] = 0x5C;
  r.bytes[1] = 0x21;
  r.bytes[2] = 2;
  ASSERT_EQ(1, vidxu_Custom_CMD_Read(control(), &r));
  EXPECT_EQ(0xAB, r.bytes[1]);
  EXPECT_EQ(0xCD, r.bytes[2]);
  EXPECT_EQ(0, r.bytes[3]);
  EXPECT_EQ(0xD0, dev_->Calls()[0].bytes[3]);

  dev_->ClearCalls();
  VnCustomBuffer w = {};
  w.bytes[2] = 31;
  EXPECT_EQ(0, vidxu_Custom_CMD_Write(control(), &w));
  VnCustomBuffer big = {};
  big.bytes[2] = 33;
  EXPECT_EQ(0, vidxu_Custom_CMD_Read(control(), &big));
  EXPECT_TRUE(dev_->Calls().empty());
}

}  // namespace vidxu_test
}  // namespace sim
