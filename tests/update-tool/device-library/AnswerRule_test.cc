// One rule for answer bytes: the same device payload, read as a custom command through the
// library, fills the same custom buffer over the HID reports and over the kind-0 extension unit
// (whose answer carries a status byte before the payload).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/update-tool/SimDShow.h"
#include "tests/support/update-tool/SimXuDevice.h"
#include "tests/update-tool/device-library/HidFixture.h"
#include "update-tool/device-library/DevEnum.h"
#include "update-tool/device-library/vidxu.h"
#include "update-tool/device-library/vnVidHidCls.h"

namespace sim {
namespace answer_rule_test {

constexpr ULONG kUnitNode = 2;

class AnswerRuleTest : public HidTest {
 protected:
  void SetUp() override {
    HidTest::SetUp();
    DevLibRoutes routes = VnRoutes();
    VnHidFillRoutes(&routes);
    VnFillUvcRoutes(&routes);
    VnInstallRoutes(routes);
    ds_.Add(BridgeCamera(&unit_));
  }
  void TearDown() override {
    vnVidHidCls_Close();
    unit_.WaitIdle();
    VnLib().xu_node_id[kVnXuVarnel] = 0;
    HidTest::TearDown();
  }
  // Opens the library on `kind` and reads custom command 0x42 of device 0.
  VnCustomBuffer ReadOver(uint8_t kind) {
    VnCustomBuffer r = {};
    EXPECT_EQ(1, vnVidHidCls_Init_Ex(kind));
    EXPECT_EQ(kind, vnVidHidCls_GetDevType());
    r.bytes[0] = 0x5C;  // the caller's byte: no transport touches it
    r.bytes[1] = 0x42;
    EXPECT_EQ(S_OK, vnVidHidCls_Custom_CMD_Read(0, &r));
    vnVidHidCls_Close();
    return r;
  }

  SimDShow ds_;
  SimXuDevice unit_{kVnXuVarnel, kUnitNode, &sim_};  // the same transmitter as the HID bridge
};

TEST_F(AnswerRuleTest, SamePayloadSameBufferOverHidAndExtensionUnit) {
  // 31 bytes: all the extension unit's answer holds after its status byte.
  std::vector<uint8_t> payload;
  for (int i = 0; i < 31; ++i)
    payload.push_back(static_cast<uint8_t>(0x60 + i));
  sim_.SetCustomAnswer(payload);

  VnCustomBuffer hid = ReadOver(kVnKindHid);
  VnCustomBuffer uvc = ReadOver(kVnKindUvc);
  // Payload byte k at buffer byte k + 1, byte 32 (beyond the payload) 0, byte 0 the caller's.
  uint8_t expected[kVnCustomBufferBytes] = {0x5C};
  for (int k = 0; k < 31; ++k)
    expected[k + 1] = static_cast<uint8_t>(0x60 + k);
  EXPECT_EQ(0, std::memcmp(expected, hid.bytes, sizeof(expected)));
  EXPECT_EQ(0, std::memcmp(expected, uvc.bytes, sizeof(expected)));
  EXPECT_EQ(0, std::memcmp(hid.bytes, uvc.bytes, sizeof(hid.bytes)));
}

}  // namespace answer_rule_test
}  // namespace sim
