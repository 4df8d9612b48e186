// The HID discovery over the machine's own SetupAPI and hid.dll (Windows, or wine): whatever HID
// interfaces the machine lists, none that lacks the bridge's feature reports may qualify.
#include <gtest/gtest.h>

#include "platform/win32/Win32Hid.h"
#include "update-tool/device-library/hidFind.h"

namespace {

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

}  // namespace
