// A program that uses only the library's entries gets the HID and UVC transports installed at
// start-up: nothing here names a transport itself.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "update-tool/device-library/DevLibRoutes.h"
#include "update-tool/device-library/DevLibState.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace dev_lib_startup_test {

std::vector<std::string> g_traces;

void Collect(const char* format, va_list args) {
  char text[256];
  vsnprintf(text, sizeof(text), format, args);
  g_traces.push_back(text);
}

TEST(DevLibStartupTest, TransportsInstalledAtStart) {
  const DevLibRoutes& routes = VnRoutes();
  EXPECT_NE(nullptr, routes.hidreq_Init);
  EXPECT_NE(nullptr, routes.hid_CloseDevices);
  EXPECT_NE(nullptr, routes.hidreg_RegRead);
  EXPECT_NE(nullptr, routes.hidreq_Custom_CMD_Read);
  EXPECT_NE(nullptr, routes.EnumVideoDevice);
  EXPECT_NE(nullptr, routes.EnumVideoDeviceByVidPid);
  EXPECT_NE(nullptr, routes.ReleaseDeviceObject);
  EXPECT_NE(nullptr, routes.vidxu_RegRead);
  EXPECT_NE(nullptr, routes.vidxu_Aveo_RegRead);
  EXPECT_NE(nullptr, routes.vidxu_Custom_CMD_Read);
}

// This machine (or the portable adapters) has no bridge and no capture device: each open runs
// its transport's enumeration, which finds nothing.
TEST(DevLibStartupTest, EachKindsOpenReachesItsTransport) {
  const struct {
    uint8_t kind;
    const char* last_trace;
  } cases[] = {
      {kVnKindHid, "No found HID Device."},
      {kVnKindUvc, "EnumVideoDevice found 0 Cap Filters"},
  };
  for (const auto& c : cases) {
    g_traces.clear();
    VnSetTraceHook(Collect);
    EXPECT_EQ(0, vnVidHidCls_Init_Ex(c.kind));
    VnSetTraceHook(nullptr);
    EXPECT_EQ(kVnKindNone, vnVidHidCls_GetDevType());
    ASSERT_FALSE(g_traces.empty());
    EXPECT_EQ(c.last_trace, g_traces.back());
  }
}

}  // namespace dev_lib_startup_test
