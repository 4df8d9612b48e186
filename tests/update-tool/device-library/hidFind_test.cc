// HID discovery, the HID device set, device paths, and the HID transport behind the library.
#include <cstring>
#include <string>

#include "tests/update-tool/device-library/HidFixture.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/hidFind.h"

namespace sim {
namespace hid_find_test {

class HidFindTest : public DevLibTest {
 protected:
  // Runs after the base teardown and requires that no preparsed data is still alive, so every test
  // must free each description it got.
  void TearDown() override {
    DevLibTest::TearDown();
    EXPECT_EQ(0, hid_.PreparsedAlive());
  }
  SimHid hid_{&sim_};
};

TEST_F(HidFindTest, QualificationByFeatureReports) {
  // Per the cases, an interface qualifies only if it opens, can be described, and has both 0x87
  // and 0x93 among at most three feature items, in any order. Paths are named by case index, so
  // the expected list keeps enumeration order.
  struct Case {
    std::vector<uint8_t> ids;
    bool opens;
    bool describes;
    bool taken;
  } cases[] = {
      {{0x87, 0x93, 0x97}, true, true, true},         // the bridge
      {{0x87, 0x93}, true, true, true},               // no extended commands
      {{0x93, 0x87}, true, true, true},               // any order
      {{0x87, 0x97}, true, true, false},              // no data report
      {{0x93}, true, true, false},                    // no command report
      {{0x87, 0x93, 0x97, 0x98}, true, true, false},  // four feature items
      {{}, true, true, false},                        // no feature items
      {{0x87, 0x93}, false, true, false},             // cannot be opened
      {{0x87, 0x93}, true, false, false},             // cannot be described
  };
  int n = 0;
  for (const Case& c : cases) {
    SimHidInterface i;
    i.path = "hid#" + std::to_string(n++);
    i.feature_ids = c.ids;
    i.opens = c.opens;
    i.describes = c.describes;
    hid_.Add(i);
  }
  HidDeviceDescription found[kVnMaxDevices];
  ASSERT_TRUE(hid_FindDevices(found));
  std::vector<std::string> taken;
  // Unused slots of the found array keep a null path, which is how taken interfaces are told
  // apart.
  for (const HidDeviceDescription& d : found) {
    if (d.path)
      taken.push_back(d.path);
  }
  std::vector<std::string> expected;
  for (size_t k = 0; k < sizeof(cases) / sizeof(cases[0]); ++k) {
    if (cases[k].taken)
      expected.push_back("hid#" + std::to_string(k));
  }
  EXPECT_EQ(expected, taken);
  // The discovery opens with no access and shares read and write.
  EXPECT_EQ(0x0u, hid_.OpenedFlags()[0]);
  EXPECT_EQ(0x1234, found[0].attributes.vendor_id);
  EXPECT_EQ(41, found[0].caps.report_bytes[w32::kHidFeature]);
  // Every slot is freed, empty ones included, and afterwards no handle may remain open.
  for (HidDeviceDescription& d : found)
    hid_FreeDescription(&d);
  EXPECT_EQ(0, hid_.HandlesOpen());
}

TEST_F(HidFindTest, TwentyFifthQualifyingDeviceIsLeftOut) {
  for (int i = 0; i < 26; ++i)
    hid_.Add(SimHid::Bridge("bridge#" + std::to_string(i)));
  HidDeviceDescription found[kVnMaxDevices];
  ASSERT_TRUE(hid_FindDevices(found));
  // The array fills up at index 23. Qualifying interfaces past it are still opened and checked,
  // then closed.
  EXPECT_STREQ("bridge#23", found[23].path);
  EXPECT_EQ(24, hid_.HandlesOpen());  // the 25th and 26th were closed again
  for (HidDeviceDescription& d : found)
    hid_FreeDescription(&d);
  EXPECT_EQ(0, hid_.HandlesOpen());
}

TEST_F(HidFindTest, NothingToFind) {
  HidDeviceDescription found[kVnMaxDevices];
  EXPECT_FALSE(hid_FindDevices(found));
  hid_.Add(SimHid::Bridge("bridge"));
  hid_.FailClassSet(true);
  // When the class device set cannot be obtained, discovery fails and leaves slot 0 empty, even
  // with a bridge present.
  EXPECT_FALSE(hid_FindDevices(found));
  EXPECT_EQ(nullptr, found[0].path);
}

TEST_F(HidFindTest, FreeingIsSafeOnPartlyFilledDescriptions) {
  HidDeviceDescription d;
  // A default-constructed description can be freed, and so can one that is freed twice.
  hid_FreeDescription(&d);
  hid_.Add(SimHid::Bridge("bridge"));
  ASSERT_TRUE(hid_OpenDescription(&d, "bridge", true, true, true, false));
  EXPECT_TRUE(d.overlapped);
  EXPECT_EQ(0x40000000u, hid_.OpenedFlags().back());  // reopened overlapped
  hid_FreeDescription(&d);
  hid_FreeDescription(&d);
  EXPECT_EQ(nullptr, d.handle);
  EXPECT_EQ(0, hid_.HandlesOpen());
  // Opening a path that is not listed fails and leaves the path null.
  EXPECT_FALSE(hid_OpenDescription(&d, "absent", false, false, false, false));
  EXPECT_EQ(nullptr, d.path);
}

TEST_F(HidFindTest, DeviceSetOpensReadWriteAndCloses) {
  hid_.Add(SimHid::Bridge("bridge#0"));
  hid_.Add(SimHid::Bridge("bridge#1"));
  VnHidDeviceSet set;
  ASSERT_EQ(2, hid_OpenDevices(&set));
  EXPECT_STREQ("bridge#1", set.paths[1]);
  // One handle per device stays open in the set; the handles used while querying are gone.
  EXPECT_EQ(2, hid_.HandlesOpen());  // the query handles were closed
  hid_CloseDevices(&set);
  EXPECT_EQ(0, set.count);
  EXPECT_EQ(0, hid_.HandlesOpen());
  hid_CloseDevices(&set);  // an empty set

  // The event variant opens one event per device and reopens the handles overlapped. Closing
  // releases both the events and the handles.
  ASSERT_EQ(2, hid_OpenDevicesWithEvents(&set));
  EXPECT_EQ(2, hid_.EventsOpen());
  EXPECT_EQ(0x40000000u, hid_.OpenedFlags().back());
  hid_CloseDevices(&set);
  EXPECT_EQ(0, hid_.EventsOpen());
  EXPECT_EQ(0, hid_.HandlesOpen());
}

TEST_F(HidFindTest, CloseWithACountPastTheSlotsClosesEverySlot) {
  for (int i = 0; i < 24; ++i)
    hid_.Add(SimHid::Bridge("bridge#" + std::to_string(i)));
  VnHidDeviceSet set;
  ASSERT_EQ(24, hid_OpenDevices(&set));
  // A count larger than the slots still closes every open slot and resets the count to 0.
  set.count = 30;
  hid_CloseDevices(&set);
  EXPECT_EQ(0, hid_.HandlesOpen());
  EXPECT_EQ(0, set.count);
}

TEST_F(HidFindTest, PlatformLayer) {
  // With no interface listed, the first-device open returns null. With two, it opens the first
  // listed path.
  EXPECT_EQ(nullptr, hid_OpenFirstDevice(false));
  hid_.Add(SimHid::Bridge("bridge#0"));
  hid_.Add(SimHid::Bridge("bridge#1"));
  HANDLE first = hid_OpenFirstDevice(true);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ("bridge#0", hid_.OpenedPaths().back());
  EXPECT_EQ(0x40000000u, hid_.OpenedFlags().back());
  uint32_t size = 0;
  uint16_t vid = 0, pid = 0, version = 0;
  ASSERT_EQ(1, hid_GetAttributes(first, &size, &vid, &pid, &version));
  EXPECT_EQ(0x1234, vid);
  EXPECT_EQ(0xABCD, pid);
  uint8_t report[8] = {};
  // The simulated bridge has no input or output report, so both report wrappers return 0.
  EXPECT_EQ(0, hid_GetInputReport(first, 0x01, report, 8));  // the bridge has none
  EXPECT_EQ(0, hid_SetOutputReport(first, 0x01, report, 8));
  hid_CloseHandle(first);
  // Closing a null handle is tolerated.
  hid_CloseHandle(nullptr);
  EXPECT_EQ(0, hid_.HandlesOpen());
}

class HidLibraryTest : public HidTest {
 protected:
  void SetUp() override {
    HidTest::SetUp();
    // Switches the library onto the HID transport after the base setup.
    UseHidTransport();
  }
};

TEST_F(HidLibraryTest, OpenWithNothingQualifyingLeavesTheKind) {
  // The fixture's own handle is closed, and the SimHid created here has no bridge, so Init_Ex
  // finds nothing: it returns 0 and the kind stays none.
  w32::HidSeam().Current().Close(device_);
  device_ = nullptr;
  SimHid empty(&sim_);  // a machine without the bridge
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindHid));
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  vnVidHidCls_Close();
}

TEST_F(HidLibraryTest, RegisterAndCustomTransfersThroughTheFrontApi) {
  sim_.SetRegister(0x0000, 0xB3);
  sim_.SetRegister(0x0080, 0x0304, 2);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  EXPECT_EQ(kVnKindHid, vnVidHidCls_GetDevType());
  EXPECT_EQ(1, devapi_GetCount());
  // 0xB3 in register 0 maps to generation 5, which the open stores in the device table.
  EXPECT_EQ(kVnGen5, VnLib().table[0].chip_gen);
  char16_t path[kVnOutPathChars] = {};
  ASSERT_EQ(1, vnVidHidCls_GetDevPath(0, path));
  // The device path comes back as a char16_t copy of the interface path.
  EXPECT_EQ(u'\\', path[0]);
  EXPECT_EQ(u'h', path[4]);

  uint32_t value = 0;
  ASSERT_EQ(S_OK, devapi_RegRead(0, 0x0080, 2, &value));
  // Only the low 16 bits are checked, since the read asked for 2 bytes.
  EXPECT_EQ(0x0304u, value & 0xFFFF);
  uint32_t written = 0x55AA;
  ASSERT_EQ(S_OK, devapi_RegWrite(0, 0x0140, 2, &written));
  EXPECT_EQ(0x55AAu, sim_.Register(0x0140, 2));

  std::vector<uint8_t> payload;
  for (int i = 0; i < 32; ++i)
    payload.push_back(static_cast<uint8_t>(0x60 + i));
  sim_.SetCustomAnswer(payload);
  uint8_t buffer[32] = {0x01, 0x02};
  // A length of 2 still fills all 32 bytes from the answer.
  ASSERT_EQ(S_OK, devapi_Custom_CMD_Read(0, 0x42, 2, buffer));
  EXPECT_EQ(0, memcmp(payload.data(), buffer, 32));
  ASSERT_EQ(S_OK, devapi_Custom_CMD_Write(0, 0x42, 2, buffer));

  devapi_Close();
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  // Close releases the library's handles; only the fixture's device_ stays open.
  EXPECT_EQ(1, hid_.HandlesOpen());  // only the fixture's own
}

TEST(DevicePathTest, VendorAndProductIds) {
  // The vid_ and pid_ prefixes match in any case, and four characters must follow each. Parsing
  // stops at the first non-hex character, so "12g4" gives 0x12. A failed parse leaves both outputs
  // at -1.
  struct Case {
    const char16_t* path;
    bool ok;
    int32_t vid;
    int32_t pid;
  } cases[] = {
      {u"\\\\?\\usb#vid_1234&pid_abcd#5&1", true, 0x1234, 0xABCD},
      {u"\\\\?\\USB#VID_1234&PID_ABCD#5&1", true, 0x1234, 0xABCD},
      {u"\\\\?\\hid#Vid_1234&Pid_AbCd", true, 0x1234, 0xABCD},
      {u"vid_12g4&pid_0001", true, 0x12, 0x1},  // digits end at the first non-hex
      {u"\\\\?\\usb#pid_abcd", false, -1, -1},  // no VID
      {u"\\\\?\\usb#vid_1234", false, -1, -1},  // no PID
      {u"vid_1234&pid_ab", false, -1, -1},      // too short for four digits
      {u"vid_1234&pid", false, -1, -1},         //
      {u"vid_zzzz&pid_abcd", false, -1, -1},    // no digit
      {u"", false, -1, -1},
  };
  for (const Case& c : cases) {
    int32_t vid = -1;
    int32_t pid = -1;
    EXPECT_EQ(c.ok, GetVidPidFromPath(c.path, &vid, &pid));
    EXPECT_EQ(c.vid, vid);
    EXPECT_EQ(c.pid, pid);
  }
}

TEST(DevicePathTest, ExtensionUnitTableRows) {
  // {5A215226-3289-4156-894A-5C557CDF9664}, {AAB8F252-8ED1-4972-8CED-96B17F04408B},
  // {C66D125B-0480-0844-8C26-B8363A84DE63}: the GUIDs' 16 bytes as Windows lays them out.
  const uint8_t bytes[3][16] = {
      {0x26, 0x52, 0x21, 0x5A, 0x89, 0x32, 0x56, 0x41, 0x89, 0x4A, 0x5C, 0x55, 0x7C, 0xDF, 0x96,
       0x64},
      {0x52, 0xF2, 0xB8, 0xAA, 0xD1, 0x8E, 0x72, 0x49, 0x8C, 0xED, 0x96, 0xB1, 0x7F, 0x04, 0x40,
       0x8B},
      {0x5B, 0x12, 0x6D, 0xC6, 0x80, 0x04, 0x44, 0x08, 0x8C, 0x26, 0xB8, 0x36, 0x3A, 0x84, 0xDE,
       0x63},
  };
  const char* names[3] = {"VARNEL UVC", "VN2750 UVC", "ETRON UVC"};
  for (int r = 0; r < 3; ++r) {
    // Compares each row's stored GUID with the 16 bytes above. The row's kind must equal its
    // index.
    EXPECT_EQ(0, memcmp(bytes[r], &kVnXuTable[r].guid, 16)) << r;
    EXPECT_EQ(r, kVnXuTable[r].kind);
    EXPECT_STREQ(names[r], kVnXuTable[r].name);
  }
}

}  // namespace hid_find_test
}  // namespace sim
