// A frame reader that captures nothing, registered under category 31 for the life of a
// FrameReaderStubRegistration, so that the desktop double's display controller hands one out
// where a test's streamers are doubles and read no frames.
#ifndef TESTS_PMDESKTOP_FRAMEREADERSTUB_H_
#define TESTS_PMDESKTOP_FRAMEREADERSTUB_H_

#include <string>

#include "PMVideoStream/VideoStreamProducer/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VideoFrameReader.h"
#include "common/FacilityManager.h"

namespace desktoptest {

class FrameReaderStub : public VideoFrameReader {
 public:
  bool Init() override { return true; }
  void Start() override {}
  void Stop() override {}
  void Suspend() override {}
  void Resume() override {}
  PMSRect GetFrameSize() override { return PMSRect(); }
  void Reconfigure(unsigned int, int) override {}
  using VideoFrameReader::Reconfigure;
};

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
    return name == kName ? static_cast<VideoFrameReader*>(new FrameReaderStub()) : nullptr;
  }

 private:
  static constexpr int kCategory = 31;
  static constexpr const char* kName = "VideoFrameReader_Stub";
};

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_FRAMEREADERSTUB_H_
