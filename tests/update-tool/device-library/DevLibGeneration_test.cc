// Chip generations, and the library mutex held elsewhere for longer than the transfers wait.
#include <chrono>
#include <cstring>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_generation_test {

using GenerationTest = DevLibTest;

// Each case sets register 0x0000, then opens two devices of one kind. Examples: HID with 0xB0
// gives 5, 0xCF gives 6, and 0x10 or 0xD0 gives 1. UVC with the VN2750 or Etron unit gives 2 or 3
// whatever the register holds. Vendor-video and BDA give 1 even with 0xB0 or 0xC0.
TEST_F(GenerationTest, GenerationByKindExtensionUnitAndProbe) {
  struct Case {
    uint8_t kind;
    int32_t xu_kind;
    uint8_t register0;
    uint8_t generation;
  } cases[] = {
      {kVnKindUvc, kVnXuVn2750, 0xB0, 2},  // extension-unit kinds decide without a probe
      {kVnKindUvc, kVnXuEtron, 0xB0, 3},  {kVnKindUvc, kVnXuVarnel, 0xB3, 5},
      {kVnKindUvc, kVnXuVarnel, 0xC7, 6}, {kVnKindUvc, kVnXuVarnel, 0xA0, 1},
      {kVnKindHid, 0, 0xB0, 5},           {kVnKindHid, 0, 0xCF, 6},
      {kVnKindHid, 0, 0x10, 1},           {kVnKindHid, 0, 0xD0, 1},
      {kVnKindVendorVideo, 0, 0xB0, 1},  // no probe
      {kVnKindBda, 0, 0xC0, 1},
  };
  for (const Case& c : cases) {
    // The register is set before the open because the open reads it.
    sim_.SetRegister(0x0000, c.register0);
    sim_.SetDevices(c.kind, 2, c.xu_kind);
    ASSERT_EQ(1, vnVidHidCls_Init_Ex(c.kind));
    // Computed at open for every entry.
    EXPECT_EQ(c.generation, VnLib().table[0].chip_gen) << int(c.kind) << " " << c.xu_kind;
    // Checking the second entry shows the generation is not taken only from the first device.
    EXPECT_EQ(c.generation, VnLib().table[1].chip_gen);
    uint8_t generation = 0;
    // The getter returns 1 on success and reports the stored value for a valid index.
    EXPECT_EQ(1, vnVidHidCls_GetDevChipGen(1, &generation));
    EXPECT_EQ(c.generation, generation);
    // Each case closes, so the next open starts from an empty table.
    vnVidHidCls_Close();
  }
}

// The same 0xB0 HID device that gives generation 5 at open reports 1 here, because the getter's
// own probe fails, yet the call still returns 1.
TEST_F(GenerationTest, FailedProbeLeavesGenerationOne) {
  sim_.SetRegister(0x0000, 0xB0);
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  // The first transfer after the open is the getter's probe.
  sim_.FailNthTransfer(1);
  uint8_t generation = 0;
  EXPECT_EQ(1, vnVidHidCls_GetDevChipGen(0, &generation));
  EXPECT_EQ(1, generation);
}

TEST_F(GenerationTest, MutexHeldElsewhereFailsEveryTransferAfterTheWait) {
  sim_.SetDevices(kVnKindHid, 2);
  ASSERT_EQ(1, vnVidHidCls_Init_Ex(kVnKindHid));
  // Index 0 is stored first, so the later check proves the index-1 read moved it even though the
  // read then failed.
  VnLib().current_index.store(0);
  // Clearing the calls makes the final empty check cover only the calls made while the mutex is
  // held.
  sim_.ClearCalls();
  MutexHolder holder;

  auto start = std::chrono::steady_clock::now();
  // Preset to 9 so the 1 written on failure is visible.
  uint8_t generation = 9;
  EXPECT_EQ(0, vnVidHidCls_GetDevChipGen(0, &generation));
  EXPECT_EQ(1, generation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

  uint32_t value = 0x5A5A;
  EXPECT_EQ(E_FAIL, vnVidHidCls_RegRead(1, 0x80, 1, &value));
  EXPECT_EQ(0x5A5Au, value);
  EXPECT_EQ(1u, VnLib().current_index.load());  // changed before the wait
  EXPECT_EQ(E_FAIL, vnVidHidCls_RegWrite(0, 0x80, 1, &value));
  VnCustomBuffer buffer;
  // Filling every byte with a distinct pattern lets memcmp catch any write to the buffer.
  for (int i = 0; i < kVnCustomBufferBytes; ++i)
    buffer.bytes[i] = uint8_t(i);
  VnCustomBuffer before = buffer;
  EXPECT_EQ(E_FAIL, vnVidHidCls_Custom_CMD_Read(0, &buffer));
  EXPECT_EQ(0, memcmp(before.bytes, buffer.bytes, sizeof(buffer.bytes)));
  uint8_t out[4] = {7, 7, 7, 7};
  EXPECT_EQ(E_FAIL, vnVidHidCls_I2C_Read(0, 0x50, 0, nullptr, 4, out));
  EXPECT_EQ(7, out[0]);
  // No transfer reached the simulated device: every call gave up at the mutex.
  EXPECT_TRUE(sim_.Calls().empty());
}

}  // namespace dev_lib_generation_test
}  // namespace sim
