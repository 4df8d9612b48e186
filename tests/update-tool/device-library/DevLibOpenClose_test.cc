// Opening and closing the device library: kinds, re-opening, releases, COM balance and the
// index and path bounds.
#include <cstdarg>
#include <string>
#include <vector>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_open_close_test {

using OpenCloseTest = DevLibTest;

// The unknown kind 5 returns 0 and also closes the HID library that was open. The kind becomes
// none, the count becomes 0, both objects are released and transfers fail.
TEST_F(OpenCloseTest, UnknownKindGivesZeroAndLeavesAnOpenLibraryClosed) {
  sim_.SetDevices(kVnKindHid, 2);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(5));
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  EXPECT_EQ(0, vnVidHidCls_GetDevCount());
  EXPECT_EQ(0, sim_.ObjectsAlive());
  uint32_t value = 0;
  EXPECT_EQ(E_FAIL, vnVidHidCls_RegRead(0, 0x80, 1, &value));
}

// An enumeration that finds no devices returns 0 and leaves nothing open.
TEST_F(OpenCloseTest, KindWithoutDevicesLeavesTheLibraryClosed) {
  sim_.SetDevices(kVnKindUvc, 0);
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindUvc));
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  EXPECT_EQ(0, vnVidHidCls_GetDevCount());
}

// A second HID open without Close first closes the earlier set, counted once. The new count comes
// from the second enumeration: 3 first, then 2.
TEST_F(OpenCloseTest, HidOpenedTwiceClosesTheFirstSetAndCountsTheSecond) {
  sim_.SetDevices(kVnKindHid, 3);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(3, vnVidHidCls_GetDevCount());
  sim_.SetDevices(kVnKindHid, 2);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(1, sim_.HidSetCloses());
  EXPECT_EQ(2, vnVidHidCls_GetDevCount());
  EXPECT_EQ(kVnKindHid, vnVidHidCls_GetDevType());
  // Only the second set's two objects remain alive.
  EXPECT_EQ(2, sim_.ObjectsAlive());
}

TEST_F(OpenCloseTest, CloseReleasesEveryObjectAndKeepsTheEntriesPastTheCount) {
  sim_.SetDevices(kVnKindUvc, 3);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindUvc));
  sim_.SetDevices(kVnKindUvc, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindUvc));  // closes the three first
  EXPECT_EQ(3, sim_.ObjectsReleased());
  vnVidHidCls_Close();
  // 3 objects from the first set plus 1 from the second gives 4 released.
  EXPECT_EQ(4, sim_.ObjectsReleased());
  EXPECT_EQ(0, sim_.ObjectsAlive());
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  EXPECT_EQ(0, vnVidHidCls_GetDevCount());
  // Every entry's object pointer is cleared, including entry 2, which lies past the last count.
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(nullptr, VnLib().table[i].object.load()) << i;
  // Entry 2 was past the second enumeration's count: its path is still there.
  EXPECT_EQ(std::u16string(u"\\\\?\\sim#vid_1234&pid_abcd#2"),
            std::u16string(VnLib().table[2].path));
}

// Trace of the counts: the failed UVC open initialises and uninitialises at once. The first HID
// open keeps one initialisation. The second HID open adds one and drops the earlier one, so one
// stays outstanding. Kind 5 initialises nothing but closes, which balances the counts. The second
// Close adds no extra uninitialise. That makes 3 initialisations.
TEST_F(OpenCloseTest, ComInitialiseAndUninitialiseAreBalanced) {
  CountingSeams seams;
  sim_.SetDevices(kVnKindUvc, 0);
  sim_.SetDevices(kVnKindHid, 1);
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindUvc));
  EXPECT_EQ(seams.com_initialize, seams.com_uninitialize);
  EXPECT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(seams.com_initialize - 1, seams.com_uninitialize);
  EXPECT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(seams.com_initialize - 1, seams.com_uninitialize);
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(5));
  vnVidHidCls_Close();
  vnVidHidCls_Close();
  EXPECT_EQ(seams.com_initialize, seams.com_uninitialize);
  EXPECT_EQ(3, seams.com_initialize);
}

// The hook is a plain function, so it reaches the test's vector through this global, which is set
// only while the test runs.
std::vector<std::string>* g_traced = nullptr;
// Only the format string is kept, so the expected texts are unformatted formats.
void RecordTrace(const char* format, va_list) {
  g_traced->push_back(format);
}

TEST_F(OpenCloseTest, TraceTextsReachTheHookWhenOneIsSet) {
  std::vector<std::string> traced;
  g_traced = &traced;
  VnSetTraceHook(RecordTrace);
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  VnSetTraceHook(nullptr);
  // Exact order: the build-time line first, then the HID line.
  EXPECT_EQ((std::vector<std::string>{"LibBuildTime%s %s ", "%s Is HID Device"}), traced);
  // The hook was reset to null, so this second open must add nothing to the vector.
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));  // the default discards
  EXPECT_EQ(2u, traced.size());
  g_traced = nullptr;
}

// The HID enumeration finds none, so Init falls back to UVC. The enumeration order shows HID was
// tried first.
TEST_F(OpenCloseTest, InitTriesHidFirst) {
  sim_.SetDevices(kVnKindHid, 0);
  sim_.SetDevices(kVnKindUvc, 1);
  EXPECT_EQ(1, vnVidHidCls_Init());
  EXPECT_EQ((std::vector<int>{kVnKindHid, kVnKindUvc}), sim_.EnumeratedKinds());
  EXPECT_EQ(kVnKindUvc, vnVidHidCls_GetDevType());
}

TEST_F(OpenCloseTest, IndexAtOrPastTheCountOrTableFailsBeforeAnyAccess) {
  sim_.SetDevices(kVnKindHid, 2);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  sim_.ClearCalls();
  // The values cover an index equal to the count, larger ones and the largest uint32_t, so any
  // wrap in the bound check would show.
  for (uint32_t index : {2u, 23u, 24u, 1000u, 0xFFFFFFFFu}) {
    uint32_t value = 0x55;
    EXPECT_EQ(E_FAIL, vnVidHidCls_RegRead(index, 0x80, 1, &value)) << index;
    EXPECT_EQ(E_FAIL, vnVidHidCls_RegWrite(index, 0x80, 1, &value)) << index;
    VnCustomBuffer buffer = {};
    EXPECT_EQ(E_FAIL, vnVidHidCls_Custom_CMD_Read(index, &buffer)) << index;
    uint8_t generation = 0;
    EXPECT_EQ(0, vnVidHidCls_GetDevChipGen(index, &generation)) << index;
    // The generation output is still set to 1 when the index is rejected.
    EXPECT_EQ(1, generation);
    char16_t path[kVnOutPathChars];
    EXPECT_EQ(0, vnVidHidCls_GetDevPath(index, path)) << index;
    // The failing read leaves value untouched, and so does the failing write.
    EXPECT_EQ(0x55u, value);
  }
  EXPECT_TRUE(sim_.Calls().empty());
}

// A 300-character path is stored, but only 255 characters plus a terminator come back.
TEST_F(OpenCloseTest, PathsAreCutTo255CharactersAndATerminator) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  std::u16string long_path(300, u'p');
  VnSetEntryPath(VnLib().table[0], long_path.c_str());
  char16_t out[kVnOutPathChars];
  // Filling with '#' shows exactly which cells the copy writes.
  for (char16_t& c : out)
    c = u'#';
  ASSERT_EQ(1, vnVidHidCls_GetDevPath(0, out));
  EXPECT_EQ(std::u16string(255, u'p'), std::u16string(out));
  EXPECT_EQ(u'#', out[256]);  // nothing past the entry's 256 characters is written
}

}  // namespace dev_lib_open_close_test
}  // namespace sim
