#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/update-tool/SimDShow.h"
#include "tests/support/update-tool/SimXuDevice.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vidcmd.h"
#include "update-tool/device-library/vidxu.h"
#include "update-tool/device-library/vnVidHidCls.h"
#include "windows/win32/Win32DShow.h"

namespace sim {
namespace vidxu_enum_test {

// The video-input category on the simulated DirectShow face: each filter has a path and, or not,
// a supported unit at a node (the nodes before it are not device-specific). Every control handed
// out is a new reference; the filter's unit answers all of them.
class SimVideoInputs {
 public:
  struct Filter {
    std::u16string path;
    int row;  // -1: no supported unit and no control interface
    ULONG node;
  };

  void Set(const std::vector<Filter>& filters) {
    ds_.reset();  // the previous devices' units go with their handles
    units_.clear();
    ds_ = std::make_unique<SimDShow>();
    for (const Filter& f : filters) {
      SimCaptureDevice d;
      d.category = w32::kVideoInputDeviceCategory;
      // Built, then moved in: assigning the literal trips a false -Wstringop-overread of GCC 12
      // at -O2 when the test headers come precompiled.
      d.name = std::u16string(u"cam");
      d.path = f.path;
      d.has_control = f.row >= 0;
      if (f.row >= 0) {
        d.nodes.resize(f.node + 1);
        d.nodes[f.node] = {w32::kNodeTypeDevSpecific, {kVnXuTable[f.row].guid}};
        units_.push_back(std::make_unique<SimXuDevice>(f.row, f.node));
        d.unit = units_.back().get();
      } else {
        units_.push_back(nullptr);
      }
      ds_->Add(d);
    }
  }
  SimXuDevice* Unit(size_t i) { return units_[i].get(); }
  // Filters, monikers and controls not yet released.
  size_t ControlsAlive() { return ds_ ? static_cast<size_t>(ds_->Alive()) : 0; }

 private:
  std::unique_ptr<SimDShow> ds_;
  std::vector<std::unique_ptr<SimXuDevice>> units_;
};

std::u16string Path(const char* id) {
  std::string s = std::string("\\\\?\\usb#vid_1d5c&pid_2000#") + id + "#{65e8773d}";
  return std::u16string(s.begin(), s.end());
}

class EnumVideoDeviceTest : public ::testing::Test {
 protected:
  // The UVC routes are the library's own, installed at its start-up.
  void TearDown() override {
    vnVidHidCls_Close();
    ReleaseEntries();
    VnLibState& lib = VnLib();
    lib.previous_uvc_count = 0;
    for (int k = 0; k < 3; ++k)
      lib.xu_node_id[k] = 0;
    for (VnDeviceEntry& e : lib.table) {
      e.path[0] = 0;
      e.xu_kind = 0;
    }
  }
  // The enumeration alone leaves its references in the table; drop them before the next.
  void ReleaseEntries() {
    for (VnDeviceEntry& e : VnLib().table) {
      void* o = e.object.exchange(nullptr);
      if (o)
        w32::DShowSeam().Current().Release(o);
    }
  }
  std::u16string EntryPath(int i) { return std::u16string(VnLib().table[i].path); }

  // Declared last, released first: the library's open probes the generation through its units.
  SimVideoInputs inputs_;
};

TEST_F(EnumVideoDeviceTest, SameDeviceAgainKeepsIndexWithNewControl) {
  inputs_.Set({{Path("a"), kVnXuVarnel, 4}});
  ASSERT_EQ(1, EnumVideoDevice());
  void* first = VnLib().table[0].object.load();
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(1, EnumVideoDevice());
  void* second = VnLib().table[0].object.load();
  EXPECT_NE(first, second);
  EXPECT_EQ(Path("a"), EntryPath(0));
  w32::DShowSeam().Current().Release(first);
}

TEST_F(EnumVideoDeviceTest, NothingSupportedGivesZeroAndKindZero) {
  inputs_.Set({{Path("a"), -1, 0}, {Path("b"), -1, 0}});
  EXPECT_EQ(0, EnumVideoDevice());
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindUvc));
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  EXPECT_EQ(0u, inputs_.ControlsAlive());
}

TEST_F(EnumVideoDeviceTest, NodeSlotTakesLastDevicesNode) {
  inputs_.Set(
      {{Path("a"), kVnXuVarnel, 4}, {Path("b"), kVnXuEtron, 9}, {Path("c"), kVnXuVarnel, 7}});
  ASSERT_EQ(3, EnumVideoDevice());
  EXPECT_EQ(7, VnLib().xu_node_id[kVnXuVarnel]);
  EXPECT_EQ(9, VnLib().xu_node_id[kVnXuEtron]);
  EXPECT_EQ(kVnXuEtron, VnLib().table[1].xu_kind);
  EXPECT_EQ(0x1D5C, VnLib().table[0].vendor_id);
  EXPECT_EQ(0x2000, VnLib().table[0].product_id);
}

TEST_F(EnumVideoDeviceTest, AtMost24AndFurtherDevicesReleased) {
  std::vector<SimVideoInputs::Filter> filters;
  for (int i = 0; i < 30; ++i)
    filters.push_back({Path(std::to_string(i).c_str()), kVnXuVarnel, 4});
  inputs_.Set(filters);
  EXPECT_EQ(kVnMaxDevices, EnumVideoDevice());
  EXPECT_EQ(static_cast<size_t>(kVnMaxDevices), inputs_.ControlsAlive());
  EXPECT_EQ(Path("23"), EntryPath(23));
}

// Fewer devices than before: every entry below the count is a found device, and a device found
// again keeps its index when that index is still below the count.
TEST_F(EnumVideoDeviceTest, RebuiltTableHoldsOnlyFoundDevices) {
  inputs_.Set({{Path("a"), 0, 4}, {Path("b"), 0, 4}, {Path("c"), 0, 4}});
  ASSERT_EQ(3, EnumVideoDevice());
  ReleaseEntries();
  inputs_.Set({{Path("c"), 0, 4}, {Path("b"), 0, 4}});
  ASSERT_EQ(2, EnumVideoDevice());
  EXPECT_EQ(Path("b"), EntryPath(1)) << "b keeps its index";
  EXPECT_EQ(Path("c"), EntryPath(0)) << "c takes the free index below the count";
  ReleaseEntries();
  inputs_.Set({{Path("c"), 0, 4}});
  ASSERT_EQ(1, EnumVideoDevice());
  EXPECT_EQ(Path("c"), EntryPath(0));
}

TEST_F(EnumVideoDeviceTest, OpenThroughLibraryAndCloseReleases) {
  inputs_.Set({{Path("a"), kVnXuVarnel, 4}});
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindUvc));
  EXPECT_EQ(kVnKindUvc, vnVidHidCls_GetDevType());
  vnVidHidCls_Close();
  EXPECT_EQ(0u, inputs_.ControlsAlive());
}

// The library's entries reach the extension unit through the dispatch once the UVC routes are
// installed: a custom read's payload lands at R[1], a register write goes to the register file.
TEST_F(EnumVideoDeviceTest, LibraryEntriesReachTheUnit) {
  inputs_.Set({{Path("a"), kVnXuVarnel, 4}});
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindUvc));
  ASSERT_NE(nullptr, VnLib().table[0].object.load());
  SimXuDevice* dev = inputs_.Unit(0);
  dev->SetCustomPayload({0x11, 0x22, 0x33});
  VnCustomBuffer r = {};
  ASSERT_EQ(S_OK, vnVidHidCls_Custom_CMD_Read(0, &r));
  EXPECT_EQ(0x11, r.bytes[1]);
  EXPECT_EQ(0x33, r.bytes[3]);
  uint32_t value = 0x5A;
  ASSERT_EQ(S_OK, vnVidHidCls_RegWrite(0, 0x0040, 1, &value));
  EXPECT_EQ(0x5A, dev->Reg(0x0040));
  for (const XuCall& c : dev->Calls())
    EXPECT_EQ(4u, c.node) << "the node the enumeration found";
}

// Vendor-command discovery: vendor id 1778 at characters 12-15 of the path, in any case.
TEST_F(EnumVideoDeviceTest, VendorCommandDiscoveryByVendorId) {
  auto path = [](const char* s) {
    return std::u16string(s, s + std::char_traits<char>::length(s));
  };
  inputs_.Set({{path("\\\\?\\usb#vid_1d5c&pid_1#a"), 0, 4},
               {path("\\\\?\\usb#vid_1778&pid_1#b"), 1, 3},
               {path("\\\\?\\USB#VID_1778&PID_2#c"), -1, 0},
               {path("\\\\?\\usb#x1778"), 1, 3}});
  EXPECT_EQ(2, vidcmd_CountDevices());
  void* filter = nullptr;
  ASSERT_EQ(kVidcmdOk, vidcmd_OpenDevice(0, &filter));
  void* control = nullptr;
  EXPECT_EQ(kVidcmdOk, vidcmd_GetControl(filter, &control));
  ULONG node = 0;
  EXPECT_EQ(kVidcmdOk, vidcmd_FindNode(filter, &node));
  EXPECT_EQ(3u, node);
  w32::DShowSeam().Current().Release(control);
  w32::DShowSeam().Current().Release(filter);
  ASSERT_EQ(kVidcmdOk, vidcmd_OpenDevice(1, &filter));
  EXPECT_EQ(kVidcmdUnsupported, vidcmd_GetControl(filter, &control));
  EXPECT_EQ(kVidcmdUnsupported, vidcmd_FindNode(filter, &node));
  w32::DShowSeam().Current().Release(filter);
  EXPECT_EQ(kVidcmdNoObject, vidcmd_OpenDevice(2, &filter));
  EXPECT_EQ(kVidcmdNoObject, vidcmd_GetControl(nullptr, &control));
}

// The platform's own enumeration (on Windows the system device enumerator; under wine and on
// build machines the video-input category is empty): nothing found, nothing kept.
TEST(EnumVideoDevicePlatform, EmptyVideoInputCategoryGivesZero) {
  ASSERT_GE(w32::ComSeam().Current().Initialize(), 0);
  EXPECT_EQ(0, EnumVideoDevice());
  w32::ComSeam().Current().Uninitialize();
}

// The entry's ids are the path's (GetVidPidFromPath's rule); an id the path does not give is 1.
TEST_F(EnumVideoDeviceTest, EntryIdsFromPathDefaultToOne) {
  struct Case {
    std::u16string path;
    int32_t vid, pid;
  };
  const Case cases[] = {
      {u"\\\\?\\usb#vid_1234&pid_abcd#5", 0x1234, 0xABCD},
      {u"\\\\?\\USB#VID_1234&PID_ABCD#5", 0x1234, 0xABCD},
      {u"\\\\?\\usb#nothing", 1, 1},
      {u"\\\\?\\usb#vid_12", 1, 1},
      {u"\\\\?\\usb#vid_12zz&pid_0001", 0x12, 0x0001},  // digits end at the first non-hex
      {u"\\\\?\\usb#vid_zzzz&pid_0001", 1, 1},
  };
  for (const Case& c : cases) {
    inputs_.Set({{c.path, kVnXuVarnel, 4}});
    ASSERT_EQ(1, EnumVideoDevice());
    EXPECT_EQ(c.vid, VnLib().table[0].vendor_id);
    EXPECT_EQ(c.pid, VnLib().table[0].product_id);
    ReleaseEntries();
  }
}

TEST_F(EnumVideoDeviceTest, ByVidPidMatchesAndUnparsedIdsCountAsOne) {
  inputs_.Set({{u"\\\\?\\usb#no-ids", kVnXuVarnel, 5}, {Path("a"), kVnXuVarnel, 4}});
  EXPECT_EQ(1, EnumVideoDeviceByVidPid(1, 1));
  EXPECT_EQ(5, VnLib().xu_node_id[0]);
  ReleaseEntries();
  EXPECT_EQ(1, EnumVideoDeviceByVidPid(0x1D5C, 0x2000));
  EXPECT_EQ(Path("a"), EntryPath(0));
  ReleaseEntries();
  EXPECT_EQ(0, EnumVideoDeviceByVidPid(0x1D5C, 0x2001));
  EXPECT_EQ(0u, inputs_.ControlsAlive());
}

}  // namespace vidxu_enum_test
}  // namespace sim
