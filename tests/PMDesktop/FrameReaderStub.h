// Frame readers that capture nothing, registered under category 31 for the life of a
// FrameReaderStubRegistration, so that the desktop double's display controller hands one out
// where a test's streamers are doubles and read no frames.
#ifndef TESTS_PMDESKTOP_FRAMEREADERSTUB_H_
#define TESTS_PMDESKTOP_FRAMEREADERSTUB_H_

#include <string>

#include "common/FacilityManager.h"
#include "tests/support/videostream/BareFrameReader.h"

namespace desktoptest {

// Made and destroyed on the test's main thread.
class FrameReaderStubRegistration : public FacilityFactory {
 public:
  FrameReaderStubRegistration() {
    FacilityManager::GetFacilityManager()->RegisterFactory(kCategory, kName, this);
  }
  ~FrameReaderStubRegistration() override {
    FacilityManager::GetFacilityManager()->UnregisterFactory(kCategory, kName);
  }
  void* CreateFacility(const std::string& name) override {
    return name == kName ? static_cast<VideoFrameReader*>(new vstest::BareFrameReader()) : nullptr;
  }

 private:
  static constexpr int kCategory = 31;
  static constexpr const char* kName = "VideoFrameReader_Stub";
};

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_FRAMEREADERSTUB_H_
