/*
 * Tests vidxu_ReadRegistryInfo against an in-memory registry installed through the registry seam.
 * SetUp swaps that registry in, empties it and creates an empty file in the test's temp folder;
 * TearDown removes the file and restores the previous registry calls. Each case writes values
 * under kKey, then checks the return value and the version written out.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "update-tool/device-library/vidxu.h"
#include "windows/win32/Win32RegistrySeam.h"

namespace vidxu_registry_test {

constexpr char kKey[] = "Software\\Varnel\\UVC Extension Control";

// The registry as a map: the portable adapter, filled per case.
class ReadRegistryInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Install returns the calls it replaced; old_ keeps them so TearDown can put them back.
    old_ = w32::RegistrySeam().Install(&w32::PortableRegistry());
    w32::PortableRegistryClear();
    file_ = ::testing::TempDir() + "/vidxu_extension_control.ax";
    FILE* f = std::fopen(file_.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
  }
  void TearDown() override {
    std::remove(file_.c_str());
    w32::PortableRegistryClear();
    w32::RegistrySeam().Install(old_);
  }
  const w32::RegistryCalls* old_ = nullptr;
  std::string file_;
};

TEST_F(ReadRegistryInfoTest, NeedsBothValuesAndAnExistingFile) {
  struct Case {
    bool version;
    const char* path;  // null: no value
    int result;
  };
  // The path names a file that is never created, so the value exists but the file does not.
  std::string missing = file_ + ".gone";
  const Case cases[] = {
      {true, file_.c_str(), 1},
      {false, file_.c_str(), 0},
      {true, nullptr, 0},
      {true, missing.c_str(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << (c.path ? c.path : "-"));
    // Cleared each pass so no value from the previous case carries over.
    w32::PortableRegistryClear();
    if (c.version)
      w32::PortableRegistrySetDword(kKey, "Version Number", 0x0102);
    if (c.path)
      w32::PortableRegistrySetString(kKey, "FileName Path", c.path);
    // The 77 sentinel shows the version is written even when the read fails: 0x0102 if the value
    // exists, otherwise 0.
    DWORD version = 77;
    EXPECT_EQ(c.result, vidxu_ReadRegistryInfo(&version));
    EXPECT_EQ(c.version ? 0x0102u : 0u, version);
  }
}

TEST_F(ReadRegistryInfoTest, OverlongPathIsNotRead) {
  w32::PortableRegistrySetDword(kKey, "Version Number", 1);
  // A 300-character path makes the read fail even though the version value is present.
  w32::PortableRegistrySetString(kKey, "FileName Path", std::string(300, 'x').c_str());
  DWORD version = 0;
  EXPECT_EQ(0, vidxu_ReadRegistryInfo(&version));
}

}  // namespace vidxu_registry_test
