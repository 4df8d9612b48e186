// The discovery over the machine's own SetupAPI, hid.dll and DirectShow (Windows, or wine):
// whatever HID interfaces the machine lists, none that lacks the bridge's feature reports may
// qualify; a machine without capture devices has an empty video input category.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>

#include "update-tool/device-library/DevCategory.h"
#include "update-tool/device-library/hidFind.h"
#include "windows/win32/Win32DShow.h"
#include "windows/win32/Win32Hid.h"

namespace dev_enum_real_test {

TEST(HidRealTest, MachineInterfacesDoNotQualify) {
  const w32::HidCalls* real = w32::RealHid();
  if (!real)
    GTEST_SKIP() << "the real HID adapter exists on Windows only";
  ASSERT_EQ(real, &w32::HidSeam().Current());
  GUID guid;
  real->GetHidGuid(&guid);
  HANDLE set = real->GetClassDevs(&guid, 0x12);
  ASSERT_NE(nullptr, set);
  DWORD listed = 0;
  while (real->EnumInterface(set, &guid, listed))
    ++listed;
  for (DWORD i = 0; i < listed; ++i) {
    DWORD required = 0;
    real->InterfacePath(set, &guid, i, nullptr, 0, &required);
    EXPECT_GT(required, 1u) << i;
  }
  real->DestroyClassDevs(set);
  std::cout << "HID interfaces listed: " << listed << "\n";

  HidDeviceDescription found[kVnMaxDevices];
  bool any = hid_FindDevices(found);
  for (HidDeviceDescription& d : found) {
    EXPECT_EQ(nullptr, d.path) << d.path;
    hid_FreeDescription(&d);
  }
  EXPECT_FALSE(any);
}

TEST(DShowRealTest, VideoInputCategoryOfAMachineWithoutCameras) {
  if (!w32::RealDShow())
    GTEST_SKIP() << "the real DirectShow adapter exists on Windows only";
  const w32::ComCalls& com = w32::ComSeam().Current();
  ASSERT_GE(com.Initialize(), 0);
  std::unique_ptr<VnCategoryDeviceList> list(new VnCategoryDeviceList);
  EXPECT_EQ(E_UNEXPECTED, EnumVideoInputDevices(list.get()));
  EXPECT_EQ(0, list->count);
  HANDLE filter = nullptr;
  EXPECT_EQ(E_UNEXPECTED, FindVideoInputFilterByPath(u"\\\\?\\usb#none", &filter));
  EXPECT_EQ(nullptr, filter);
  com.Uninitialize();
}

}  // namespace dev_enum_real_test
