// The HID operations of the platform desktop on a showing side: a host program's
// "GUIHIDExecutor" runs them, and the records they build reach the peer's end of the HID channel
// (judged there by python3's struct as well). They stand under the id Start used until Stop or the
// desktop's end removes exactly that id; a count out of range and data without a pointer are
// refused; the data's address is carried at the pointer's full width.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linux/RV1126/desktop/DesktopLinuxRV1126Tessaview.h"
#include "tests/linux/RV1126/desktop/PlatformDesktopTest.h"
#include "tests/support/net/socket_test_util.h"
#include "tests/support/python3.h"

namespace desktop_linux_rv1126_tessaview_hid_test {

using desktoptest::HIDOperationExecutor;
using desktoptest::HIDPeer;
using Lines = std::vector<std::string>;

const char kSend[] = "PMDT_OP_SendHIDEvent";
const char kAttribute[] = "PMDT_OP_SendHIDEvent_Attribute";

// Splits a byte stream of HID records into one line per record, each field decoded by python3's
// struct: "type action symbol param1 param2", then " | " and each touch contact's four fields, or
// the UART or IR bytes in hex.
const char kDecodeRecords[] =
    "import struct, sys\n"
    "data = bytes.fromhex(open(sys.argv[1]).read().split()[0])\n"
    "off = 0\n"
    "while off < len(data):\n"
    "    t, a, s, p1, p2 = struct.unpack_from('<5i', data, off)\n"
    "    off += 20\n"
    "    line = '%d %d %d %d %d' % (t, a, s, p1, p2)\n"
    "    if t == 4:\n"
    "        for i in range(p1):\n"
    "            line += ' | ' + ' '.join(str(v) for v in struct.unpack_from('<4i', data, off + 16 "
    "* i))\n"
    "        off += p2\n"
    "    elif t in (6, 7):\n"
    "        line += ' | ' + data[off:off + p2].hex()\n"
    "        off += p2\n"
    "    print(line)\n";

Lines DecodeByPython(const std::string& stream) {
  const std::string python = pmtest::FindPython3();
  if (python.empty())
    return {"(no python3)"};
  std::string out;
  if (!pmtest::RunPython3OnHexLines(python, kDecodeRecords, {stream}, &out))
    return {"(python3 failed)"};
  Lines lines;
  size_t start = 0;
  for (size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    lines.push_back(out.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

PMDictionary Args(std::initializer_list<std::pair<const char*, PMObj>> entries) {
  PMDictionary d;
  for (const auto& e : entries)
    d[e.first] = e.second;
  return d;
}

PMDictionary Contact(int action, int id, int x, int y) {
  return Args({{"HIDAction", PMObj(action)},
               {"ID", PMObj(id)},
               {"TouchParam1", PMObj(x)},
               {"TouchParam2", PMObj(y)}});
}

// A mouse move the tests send after an operation that must send nothing: it is then the next
// record the peer reads.
PMDictionary Marker() {
  return Args({{"HIDType", PMObj(1)}, {"MouseParam1", PMObj(77)}, {"MouseParam2", PMObj(88)}});
}
const std::string kMarkerRecord(
    "\x01\x00\x00\x00"   // type 1 mouse
    "\x00\x00\x00\x00"   // action 0
    "\x00\x00\x00\x00"   // symbol 0
    "\x4d\x00\x00\x00"   // param1 77
    "\x58\x00\x00\x00",  // param2 88
    20);

// A desktop in send mode, started with the session's display view id 5 (and a HID bind id when
// the test sets one first), its processor writing to the peer.
class DesktopHIDTest : public desktoptest::PlatformDesktopTest {
 protected:
  void SetUp() override {
    PlatformDesktopTest::SetUp();
    session_.sheet()->SetProperty("PM_Display_DisplayViewID", PMObj(5u));
  }
  void StartSending() {
    ASSERT_TRUE(Make(true));
    desktop_->AddStreamHub(peer_.hub());
    ASSERT_TRUE(desktop_->Start());
  }
  bool Send(const PMDictionary& args) { return executor_.Run(kSend, args); }
  // The marker goes out and is the next thing the peer reads.
  void ExpectNothingBeforeTheMarker() {
    ASSERT_TRUE(Send(Marker()));
    EXPECT_EQ(pmtest::HexOf(kMarkerRecord), pmtest::HexOf(peer_.Read(20)));
  }

  HIDOperationExecutor executor_;
  HIDPeer peer_;
};

TEST_F(DesktopHIDTest, OperationsSendTheirRecordsToThePeer) {
  StartSending();
  const std::string lineFeeds = "\n\n";
  const std::string irBytes("\x10\x20", 2);
  sockettest::LogCapture log(talk_base::LS_INFO);

  ASSERT_TRUE(Send(Args({{"HIDType", PMObj(1)},
                         {"HIDAction", PMObj(1)},
                         {"MouseParam1", PMObj(100)},
                         {"MouseParam2", PMObj(200)}})));
  ASSERT_TRUE(Send(Args({{"HIDType", PMObj(2)}, {"HIDAction", PMObj(8)}, {"Symbol", PMObj(65)}})));
  // Contacts 0 and 2 of three; contact 1 has no entry.
  ASSERT_TRUE(Send(Args({{"HIDType", PMObj(4)},
                         {"Count", PMObj(3)},
                         {"0", PMObj(Contact(17, 0, 100, 200))},
                         {"2", PMObj(Contact(18, 1, -3, 400))}})));
  // A lone line feed is not sent; two are.
  ASSERT_TRUE(
      Send(Args({{"HIDType", PMObj(6)},
                 {"Count", PMObj(1)},
                 {"UARTData", PMObj(static_cast<void*>(const_cast<char*>(&lineFeeds[0])))}})));
  ASSERT_TRUE(
      Send(Args({{"HIDType", PMObj(6)},
                 {"Count", PMObj(2)},
                 {"UARTData", PMObj(static_cast<void*>(const_cast<char*>(&lineFeeds[0])))}})));
  ASSERT_TRUE(Send(Args({{"HIDType", PMObj(7)},
                         {"Count", PMObj(2)},
                         {"IRData", PMObj(static_cast<void*>(const_cast<char*>(&irBytes[0])))}})));
  // Nothing given: a record of type 0, all zero.
  ASSERT_TRUE(Send(PMDictionary()));

  const std::string touch(
      "\x04\x00\x00\x00"   // type 4 touch
      "\x00\x00\x00\x00"   // action 0
      "\x00\x00\x00\x00"   // symbol 0
      "\x03\x00\x00\x00"   // param1: 3 contacts
      "\x30\x00\x00\x00"   // param2: 48 payload bytes
      "\x11\x00\x00\x00"   // contact 0: action 17
      "\x00\x00\x00\x00"   //            id 0
      "\x64\x00\x00\x00"   //            first parameter 100
      "\xc8\x00\x00\x00"   //            second parameter 200
      "\x00\x00\x00\x00"   // contact 1: action 0
      "\x00\x00\x00\x00"   //            id 0
      "\x00\x00\x00\x00"   //            first parameter 0
      "\x00\x00\x00\x00"   //            second parameter 0
      "\x12\x00\x00\x00"   // contact 2: action 18
      "\x01\x00\x00\x00"   //            id 1
      "\xfd\xff\xff\xff"   //            first parameter -3
      "\x90\x01\x00\x00",  //            second parameter 400
      68);
  const std::string uart(
      "\x06\x00\x00\x00"  // type 6 UART
      "\x00\x00\x00\x00"  // action 0
      "\x00\x00\x00\x00"  // symbol 0
      "\x02\x00\x00\x00"  // param1: 2 bytes
      "\x02\x00\x00\x00"  // param2: 2 payload bytes
      "\x0a\x0a",         // the data
      22);

  const std::string stream = peer_.Read(20 + 20 + 68 + 22 + 22 + 20);
  ASSERT_EQ(172u, stream.size());
  EXPECT_EQ(pmtest::HexOf(touch), pmtest::HexOf(stream.substr(40, 68)));
  EXPECT_EQ(pmtest::HexOf(uart), pmtest::HexOf(stream.substr(108, 22)));
  EXPECT_EQ(
      (Lines{"1 1 0 100 200", "2 8 65 0 0", "4 0 0 3 48 | 17 0 100 200 | 0 0 0 0 | 18 1 -3 400",
             "6 0 0 2 2 | 0a0a", "7 0 0 2 2 | 1020", "0 0 0 0 0"}),
      DecodeByPython(stream));
  EXPECT_EQ(1, log.Count("sending IR data, size =22"));
}

TEST_F(DesktopHIDTest, SuspendedOperationsDoNothingUntilResumed) {
  session_.board.PeerHIDControlV2 = 1;
  StartSending();
  EXPECT_TRUE(desktop_->SuspendHIDProcess());
  ASSERT_TRUE(Send(Args({{"HIDType", PMObj(2)}, {"HIDAction", PMObj(8)}, {"Symbol", PMObj(65)}})));
  PMDictionary result;
  ASSERT_TRUE(executor_.Run(kAttribute, PMDictionary(), &result));
  EXPECT_TRUE(result.empty());

  EXPECT_TRUE(desktop_->ResumeHIDProcess());
  ExpectNothingBeforeTheMarker();
  ASSERT_TRUE(executor_.Run(kAttribute, PMDictionary(), &result));
  EXPECT_EQ(2u, result.size());
}

TEST_F(DesktopHIDTest, AttributeAnswersTheBoardsVersionFlags) {
  StartSending();
  struct Case {
    uint8_t v2, v3;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{0, 1}, Case{1, 1}}) {
    session_.board.PeerHIDControlV2 = c.v2;
    session_.board.PeerHIDControlV3 = c.v3;
    PMDictionary result;
    ASSERT_TRUE(executor_.Run(kAttribute, PMDictionary(), &result));
    ASSERT_EQ(OT_BLN, result["HIDControl2"].GetType());
    ASSERT_EQ(OT_BLN, result["HIDControl3"].GetType());
    EXPECT_EQ(c.v2 != 0, static_cast<bool>(result["HIDControl2"])) << int(c.v2) << int(c.v3);
    EXPECT_EQ(c.v3 != 0, static_cast<bool>(result["HIDControl3"])) << int(c.v2) << int(c.v3);
  }
}

// The operations stand under the HID bind id when there is one, else the display view id, and
// Stop removes exactly the id they stand under, also when the session's ids changed meanwhile.
TEST_F(DesktopHIDTest, StopRemovesTheOperationsUnderTheIdStartUsed) {
  struct Case {
    const char* what;
    bool bindId;  // "PM_Display_HIDBindID" 9 beside "PM_Display_DisplayViewID" 5
    bool viewId;
    bool hidSend;
    Lines events;
  };
  const Case cases[] = {
      {"bind id first",
       true,
       true,
       true,
       {"set 9 PMDT_OP_SendHIDEvent", "set 9 PMDT_OP_SendHIDEvent_Attribute", "remove 9"}},
      {"view id otherwise",
       false,
       true,
       true,
       {"set 5 PMDT_OP_SendHIDEvent", "set 5 PMDT_OP_SendHIDEvent_Attribute", "remove 5"}},
      {"no id", false, false, true, {}},
      {"receive mode", true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = executor_.Events().size();
    session_.sheet()->RemoveProperty("PM_Display_HIDBindID");
    session_.sheet()->RemoveProperty("PM_Display_DisplayViewID");
    if (c.bindId)
      session_.sheet()->SetProperty("PM_Display_HIDBindID", PMObj(9u));
    if (c.viewId)
      session_.sheet()->SetProperty("PM_Display_DisplayViewID", PMObj(5u));
    ASSERT_TRUE(Make(c.hidSend));
    ASSERT_TRUE(desktop_->Start());
    // The session's ids change while the operations stand.
    session_.sheet()->SetProperty("PM_Display_DisplayViewID", PMObj(6u));
    ASSERT_TRUE(desktop_->Stop());
    const Lines all = executor_.Events();
    EXPECT_EQ(c.events, Lines(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()));
    EXPECT_TRUE(executor_.StandingIds().empty());
    desktop_.reset();
    // Nothing left to remove.
    EXPECT_EQ(c.events.size(), executor_.Events().size() - before);
  }
}

TEST_F(DesktopHIDTest, DesktopDeletedWithoutStopLeavesNoOperationStanding) {
  StartSending();
  EXPECT_EQ(2u, executor_.StandingIds().size());
  desktop_.reset();
  EXPECT_TRUE(executor_.StandingIds().empty());
  EXPECT_FALSE(Send(Marker()));
}

// A count that would size the record wrongly, or copy more than the payload cap, is refused with
// a log line; the caps themselves are sent.
TEST_F(DesktopHIDTest, CountOutOfRangeIsRefused) {
  StartSending();
  std::vector<char> data(5000, 'x');
  PMObj bytes(static_cast<void*>(data.data()));
  struct Case {
    int type;
    PMObj count;
    size_t sent;  // record bytes; 0: refused
  };
  const Case cases[] = {
      {4, PMObj(-1), 0},
      {4, PMObj(11), 0},
      {4, PMObj(0x100000003ULL), 0},  // low 32 bits 3
      {4, PMObj(10), 20 + 10 * 16},
      {4, PMObj(0), 20},
      {6, PMObj(-1), 0},
      {6, PMObj(4097), 0},
      {6, PMObj(4096), 20 + 4096},
      {7, PMObj(-5), 0},
      {7, PMObj(-2147483647 - 1), 0},
      {7, PMObj(4097u), 0},
      {7, PMObj(4096.9), 20 + 4096},  // a float count is taken as its whole part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " count " + c.count.ToStr());
    sockettest::LogCapture log(talk_base::LS_WARNING);
    PMDictionary args = Args({{"HIDType", PMObj(c.type)}, {"Count", c.count}});
    args[c.type == 6 ? "UARTData" : "IRData"] = bytes;
    ASSERT_TRUE(Send(args));
    if (c.sent) {
      const std::string record = peer_.Read(c.sent);
      ASSERT_EQ(c.sent, record.size());
      EXPECT_EQ(c.type, record[0]);
      EXPECT_EQ(0, log.Count("refused"));
    } else {
      EXPECT_EQ(1, log.Count("PMDT_OP_SendHIDEvent: HID type " + std::to_string(c.type) +
                             " with Count "));
    }
    ExpectNothingBeforeTheMarker();
  }
}

// UART and IR data must come as a pointer: an address in a 32-bit number would be cut on a 64-bit
// build, so it is refused like a missing one.
TEST_F(DesktopHIDTest, DataWithoutAPointerIsRefused) {
  StartSending();
  const char byte = 0x55;
  struct Case {
    const char* what;
    int type;
    const char* key;
    PMObj data;
  };
  const Case cases[] = {
      {"no UART data", 6, "UARTData", PMObj()},
      {"UART data as a number", 6, "UARTData",
       PMObj(static_cast<unsigned int>(reinterpret_cast<uintptr_t>(&byte)))},
      {"IR data as a null pointer", 7, "IRData", PMObj(static_cast<void*>(nullptr))},
      {"IR data under the UART key", 7, "UARTData",
       PMObj(static_cast<void*>(const_cast<char*>(&byte)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sockettest::LogCapture log(talk_base::LS_WARNING);
    PMDictionary args = Args({{"HIDType", PMObj(c.type)}, {"Count", PMObj(1)}});
    if (c.data.GetType() != OT_NIL)
      args[c.key] = c.data;
    ASSERT_TRUE(Send(args));
    EXPECT_EQ(1, log.Count("without a pointer in"));
    ExpectNothingBeforeTheMarker();
  }
}

// The data lies where a 32-bit number cannot point on a 64-bit build; its bytes arrive unchanged.
TEST_F(DesktopHIDTest, DataAddressesKeepTheirFullWidth) {
  StartSending();
  const size_t page = 4096;
  void* where = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, where);
  if (sizeof(void*) > 4) {
    // The kernel places mappings high on a 64-bit build: cutting the address would lose bits.
    EXPECT_GT(reinterpret_cast<uintptr_t>(where), uintptr_t{0xFFFFFFFF});
  }
  memcpy(where, "\x55\xaa\x00", 3);
  for (int type : {6, 7}) {
    ASSERT_TRUE(Send(Args({{"HIDType", PMObj(type)},
                           {"Count", PMObj(3)},
                           {type == 6 ? "UARTData" : "IRData", PMObj(where)}})));
    const std::string expected = std::string(1, static_cast<char>(type)) +  // type 6 or 7
                                 std::string(
                                     "\x00\x00\x00"      // type, upper bytes
                                     "\x00\x00\x00\x00"  // action 0
                                     "\x00\x00\x00\x00"  // symbol 0
                                     "\x03\x00\x00\x00"  // param1: 3 bytes
                                     "\x03\x00\x00\x00"  // param2: 3 payload bytes
                                     "\x55\xaa\x00",     // the data
                                     22);
    EXPECT_EQ(pmtest::HexOf(expected), pmtest::HexOf(peer_.Read(23))) << type;
  }
  munmap(where, page);
}

}  // namespace desktop_linux_rv1126_tessaview_hid_test
