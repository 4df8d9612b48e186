// A program that uses only the library's entries gets the HID and UVC transports installed at
// start-up: nothing here names a transport itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace {

std::vector<std::string> g_traces;

void Collect(const char* format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof(text), format, args);
  g_traces.push_back(text);
}

TEST(DevLibHidStartupTest, HidRoutesInstalledAtStart) {
  const DevLibRoutes& routes = VnRoutes();
  EXPECT_NE(nullptr, routes.hidreq_Init);
  EXPECT_NE(nullptr, routes.hid_CloseDevices);
  EXPECT_NE(nullptr, routes.hidreg_RegRead);
  EXPECT_NE(nullptr, routes.hidreq_Custom_CMD_Read);
  // This machine (or the portable adapter) has no bridge: the HID open finds nothing.
  VnSetTraceHook(Collect);
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindHid));
  VnSetTraceHook(nullptr);
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  ASSERT_FALSE(g_traces.empty());
  EXPECT_EQ("No found HID Device.", g_traces.back());
}

TEST(DevLibUvcStartupTest, UvcRoutesInstalledAtStart) {
  const DevLibRoutes& routes = VnRoutes();
  EXPECT_NE(nullptr, routes.EnumVideoDevice);
  EXPECT_NE(nullptr, routes.EnumVideoDeviceByVidPid);
  EXPECT_NE(nullptr, routes.ReleaseDeviceObject);
  EXPECT_NE(nullptr, routes.vidxu_RegRead);
  EXPECT_NE(nullptr, routes.vidxu_Aveo_RegRead);
  EXPECT_NE(nullptr, routes.vidxu_Custom_CMD_Read);
  // This machine (or the portable adapter) has no capture device: the UVC open lists none.
  g_traces.clear();
  VnSetTraceHook(Collect);
  EXPECT_EQ(0, vnVidHidCls_Init_Ex(kVnKindUvc));
  VnSetTraceHook(nullptr);
  EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
  ASSERT_FALSE(g_traces.empty());
  EXPECT_EQ("EnumVideoDevice found 0 Cap Filters", g_traces.back());
}

}  // namespace
