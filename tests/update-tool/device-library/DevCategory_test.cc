// Category device lists, the filter of a device path, and the extension unit in a topology.
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimDShow.h"
#include "update-tool/device-library/DevCategory.h"
#include "update-tool/device-library/DevEnum.h"

namespace sim {
namespace dev_category_test {

// A node type that is not device-specific; the extension unit search passes over nodes of this
// type even when they carry a unit's set.
const GUID kOtherNode = {0xDFF229E1,
                         0xF70F,
                         0x11D0,
                         {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};

// Copies a terminated char16_t array so expectations compare text, not pointers.
std::u16string Text(const char16_t* s) {
  return std::u16string(s);
}

class DevCategoryTest : public DevLibTest {
 protected:
  // Each test must release every filter and control it receives, or this check fails.
  void TearDown() override {
    EXPECT_EQ(0, ds_.Alive()) << "every handle released";
    DevLibTest::TearDown();
  }
  SimCaptureDevice Video(const std::u16string& name, const std::u16string& path) {
    SimCaptureDevice d;
    d.category = w32::kVideoInputDeviceCategory;
    d.name = name;
    d.path = path;
    return d;
  }
  SimDShow ds_;
  std::unique_ptr<VnCategoryDeviceList> list_{new VnCategoryDeviceList};
};

// A device without a path or without a name is left out of the list, yet a device without a path
// is still found by its name.
TEST_F(DevCategoryTest, DeviceWithoutPathIsNotListedButFoundByItsName) {
  ds_.Add(Video(u"Cam A", u"\\\\?\\usb#vid_1234&pid_abcd#a"));
  SimCaptureDevice nameless = Video(u"Bridge Cam", u"");
  nameless.has_path = false;
  ds_.Add(nameless);
  SimCaptureDevice no_name = Video(u"", u"\\\\?\\usb#c");
  no_name.has_name = false;
  ds_.Add(no_name);
  ASSERT_EQ(S_OK, EnumVideoInputDevices(list_.get()));
  ASSERT_EQ(1, list_->count);
  EXPECT_EQ(u"Cam A", Text(list_->names[0]));
  EXPECT_EQ(u"\\\\?\\usb#vid_1234&pid_abcd#a", Text(list_->paths[0]));

  HANDLE filter = nullptr;
  ASSERT_EQ(S_OK, FindVideoInputFilterByPath(u"Bridge Cam", &filter));
  // DeviceOf gives the index the device was added at: the bridge without a path is 1, Cam A is 0.
  EXPECT_EQ(1, ds_.DeviceOf(filter));
  w32::DShowSeam().Current().Release(filter);
  ASSERT_EQ(S_OK, FindVideoInputFilterByPath(u"\\\\?\\usb#vid_1234&pid_abcd#a", &filter));
  EXPECT_EQ(0, ds_.DeviceOf(filter));
  w32::DShowSeam().Current().Release(filter);
  // Exact and case-sensitive; a prefix is no match.
  for (const char16_t* miss : {u"bridge cam", u"Bridge", u"Bridge Cam2", u""}) {
    // A miss returns S_OK with the filter set to null, so callers tell a miss by the handle.
    EXPECT_EQ(S_OK, FindVideoInputFilterByPath(miss, &filter));
    EXPECT_EQ(nullptr, filter);
  }
}

TEST_F(DevCategoryTest, EmptyCategoriesAndPlatformErrors) {
  ds_.Add(Video(u"Cam", u"p"));
  // Preset to a non-null value so the test sees the failing calls reset it to null.
  HANDLE filter = reinterpret_cast<HANDLE>(1);
  EXPECT_EQ(E_UNEXPECTED, EnumBdaReceiverDevices(list_.get()));
  EXPECT_EQ(0, list_->count);
  EXPECT_EQ(E_UNEXPECTED, EnumBdaTunerDevices(list_.get()));
  EXPECT_EQ(E_UNEXPECTED, FindBdaReceiverFilterByPath(u"p", &filter));
  EXPECT_EQ(nullptr, filter);
  EXPECT_EQ(E_UNEXPECTED, FindBdaTunerFilterByPath(u"p", &filter));
  const HRESULT kNoClass = static_cast<HRESULT>(0x80040154);
  // The enumerator's own error comes back unchanged from both the list and the lookup.
  ds_.FailDevEnum(kNoClass);
  EXPECT_EQ(kNoClass, EnumVideoInputDevices(list_.get()));
  EXPECT_EQ(kNoClass, FindVideoInputFilterByPath(u"p", &filter));
}

TEST_F(DevCategoryTest, PortableAdapterHasNoDevices) {
  // The previous adapter is put back so teardown and later tests use the simulator again.
  const w32::DShowCalls* sim = w32::DShowSeam().Install(&w32::PortableDShow());
  EXPECT_EQ(E_UNEXPECTED, EnumVideoInputDevices(list_.get()));
  w32::DShowSeam().Install(sim);
}

TEST_F(DevCategoryTest, BagFailureEndsTheListKeepingWhatWasListed) {
  ds_.Add(Video(u"A", u"a"));
  SimCaptureDevice broken = Video(u"B", u"b");
  broken.bag_fails = true;
  ds_.Add(broken);
  ds_.Add(Video(u"C", u"c"));
  // The bag of B fails, so the list stops there with A alone. C is never reached, and looking it
  // up also fails.
  EXPECT_EQ(E_FAIL, EnumVideoInputDevices(list_.get()));
  EXPECT_EQ(1, list_->count);
  HANDLE filter = nullptr;
  EXPECT_EQ(E_FAIL, FindVideoInputFilterByPath(u"c", &filter));
  EXPECT_EQ(nullptr, filter);
}

TEST_F(DevCategoryTest, ListStopsAtSixtyFourAndCutsLongStrings) {
  std::u16string long_name(700, u'n');
  std::u16string long_path(600, u'p');
  ds_.Add(Video(long_name, long_path));
  // Device 0 has the long strings, so devN sits at index N and index 63 is the last one listed.
  for (int i = 1; i < 70; ++i) {
    std::string s = "dev" + std::to_string(i);
    ds_.Add(Video(std::u16string(s.begin(), s.end()), std::u16string(s.begin(), s.end())));
  }
  ASSERT_EQ(S_OK, EnumVideoInputDevices(list_.get()));
  EXPECT_EQ(64, list_->count);
  // Names and paths are cut to 511 characters.
  EXPECT_EQ(std::u16string(511, u'n'), Text(list_->names[0]));
  EXPECT_EQ(std::u16string(511, u'p'), Text(list_->paths[0]));
  EXPECT_EQ(u"dev63", Text(list_->paths[63]));
}

class ExtensionUnitTest : public DevCategoryTest {
 protected:
  // Adds a device named Bridge with the given nodes and opens it by path; the caller releases the
  // returned filter.
  HANDLE Filter(std::vector<SimNode> nodes) {
    SimCaptureDevice d = Video(u"Bridge", u"bridge");
    d.nodes = std::move(nodes);
    ds_.Add(d);
    HANDLE filter = nullptr;
    EXPECT_EQ(S_OK, FindVideoInputFilterByPath(u"bridge", &filter));
    return filter;
  }
};

TEST_F(ExtensionUnitTest, SecondDevSpecificNodeWithTheSecondRowsSet) {
  HANDLE filter = Filter({
      {kOtherNode, {}},
      {w32::kNodeTypeDevSpecific, {}},
      {w32::kNodeTypeDevSpecific, {kVnXuTable[1].guid}},
  });
  HANDLE control = nullptr;
  DWORD node = 99;
  // The return is the row of kVnXuTable that answered, 1 here. As the other cases show, it is 0
  // for row 0 and -1 when none answers.
  EXPECT_EQ(1, FindExtensionUnit(filter, &control, &node));
  EXPECT_EQ(2u, node);  // node ids count every node; the second device-specific one is node 2
  EXPECT_NE(nullptr, control);
  w32::DShowSeam().Current().Release(control);
  // The last query, as the driver reads it (KSP_NODE, 32 bytes).
  const uint8_t expected[32] = {
      0x52, 0xF2, 0xB8, 0xAA, 0xD1, 0x8E, 0x72, 0x49,  // set {AAB8F252-8ED1-4972-
      0x8C, 0xED, 0x96, 0xB1, 0x7F, 0x04, 0x40, 0x8B,  //   8CED-96B17F04408B}
      0x00, 0x00, 0x00, 0x00,                          // property id 0
      0x00, 0x01, 0x00, 0x10,                          // flags 0x10000100
      0x02, 0x00, 0x00, 0x00,                          // node id 2
      0x00, 0x00, 0x00, 0x00,                          // reserved
  };
  std::vector<KsCall> calls = ds_.KsCalls();
  ASSERT_EQ(4u, calls.size());  // row 0 on nodes 1 and 2, row 1 on nodes 1 and 2
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 32), calls.back().property);
  w32::DShowSeam().Current().Release(filter);
}

// Node 0 is device-specific here, so the answering node is 1.
TEST_F(ExtensionUnitTest, TwoDevSpecificNodesOnlyTheSecondCarryingTheSet) {
  HANDLE filter = Filter({
      {w32::kNodeTypeDevSpecific, {}},
      {w32::kNodeTypeDevSpecific, {kVnXuTable[1].guid}},
  });
  HANDLE control = nullptr;
  DWORD node = 99;
  EXPECT_EQ(1, FindExtensionUnit(filter, &control, &node));
  EXPECT_EQ(1u, node);
  w32::DShowSeam().Current().Release(control);

  // Of kind 1: every device-specific node, after the support query.
  EXPECT_EQ(1, FindExtensionUnitOfKind(filter, 1, &control));
  EXPECT_EQ(1, VnLib().xu_node_id[1]);
  EXPECT_EQ(1, ds_.SupportQueries());
  w32::DShowSeam().Current().Release(control);
  w32::DShowSeam().Current().Release(filter);
}

TEST_F(ExtensionUnitTest, KindZeroAsksOnlyTheFirstDevSpecificNode) {
  HANDLE filter = Filter({
      {kOtherNode, {kVnXuTable[0].guid}},
      {w32::kNodeTypeDevSpecific, {}},
      {w32::kNodeTypeDevSpecific, {kVnXuTable[0].guid}},
  });
  HANDLE control = nullptr;
  // Kind 0 queries only node 1, which lacks the set, so the search fails after a single property
  // call and makes no support query.
  EXPECT_EQ(0, FindExtensionUnitOfKind(filter, 0, &control));
  EXPECT_EQ(nullptr, control);
  EXPECT_EQ(1u, ds_.KsCalls().size());
  EXPECT_EQ(0, ds_.SupportQueries());
  // FindExtensionUnit goes on to the node that answers.
  DWORD node = 0;
  EXPECT_EQ(0, FindExtensionUnit(filter, &control, &node));
  EXPECT_EQ(2u, node);
  w32::DShowSeam().Current().Release(control);
  w32::DShowSeam().Current().Release(filter);
}

TEST_F(ExtensionUnitTest, FiltersWithoutTheUnit) {
  HANDLE filter = Filter({{kOtherNode, {kVnXuTable[0].guid}}});
  HANDLE control = reinterpret_cast<HANDLE>(1);
  DWORD node = 7;
  // With no device-specific node, control is set to null and node keeps its 7.
  EXPECT_EQ(-1, FindExtensionUnit(filter, &control, &node));
  EXPECT_EQ(nullptr, control);
  EXPECT_EQ(7u, node);
  // Kinds 2 and 3 find nothing on this filter either.
  EXPECT_EQ(0, FindExtensionUnitOfKind(filter, 2, &control));
  EXPECT_EQ(0, FindExtensionUnitOfKind(filter, 3, &control));
  w32::DShowSeam().Current().Release(filter);
}

TEST_F(ExtensionUnitTest, PropertyPageOfTheFirstFilterWithTheUnit) {
  ds_.Add(Video(u"Plain", u"plain"));
  SimCaptureDevice bridge = Video(u"Bridge", u"bridge");
  bridge.nodes = {{w32::kNodeTypeDevSpecific, {kVnXuTable[0].guid}}};
  ds_.Add(bridge);
  ds_.Add(bridge);
  // Two bridges carry the unit, yet only one page is shown: the plain device is passed over and
  // the search stops at the first match.
  vnVidHidCls_ShowPropertyPage(nullptr);
  EXPECT_EQ(1, ds_.PagesShown());
}

}  // namespace dev_category_test
}  // namespace sim
