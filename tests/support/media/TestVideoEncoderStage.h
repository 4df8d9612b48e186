// A video encoder stage for tests of the raw-picture road: NV12 pictures of the stream's output
// size in, H.264 access units out through the media stand-in's libx264 encoder, on the thread
// that hands the picture in. Registered for its life under category 14, so a producer whose
// video encoder is "Default" makes it.
#ifndef TESTS_SUPPORT_MEDIA_TESTVIDEOENCODERSTAGE_H_
#define TESTS_SUPPORT_MEDIA_TESTVIDEOENCODERSTAGE_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoEncoder.h"
#include "common/FacilityManager.h"
#include "platform/rkmedia/x264_settings.h"

namespace rkmedia_standin {
class H264Encoder;
}

extern const char kTestVideoEncoderName[];  // "VS_Video_Encoder_Test"
enum { VS_VIDEO_ENCODER_CATEGORY = 14 };

// Built by the producer's thread; pictures arrive on the video reader's worker. After each
// picture it asks the reader for the next one, as a real encoder asks when it has room.
class TestVideoEncoderStage : public VSVideoEncoder {
 public:
  TestVideoEncoderStage();
  ~TestVideoEncoderStage() override;

  // Keeps the filter (not used): true.
  bool SetFilter(VSPipelineStage* filter) override;
  // The producer's thread with "VS_BulletinBoard" registered: the size from the feature sheet's
  // "PM_VS_CONFIG_VideoWidth"/"...Height", else the feature board's; false when libx264 cannot
  // be opened for it.
  bool Init() override;
  void Start() override {}
  void PreStop() override {}
  // Frees the stage.
  void Destroy(bool wait) override;
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  void OnVideoReconfig(void*) override {}
  // A new size reopens the encoder.
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;
  // (kind, NV12 picture): encodes it, emits (0, VideoPackage) and asks upstream for the next.
  void OnDataReady(int kind, void* record) override;
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string, void**) override {}

  // Any thread. Access units emitted.
  int Encoded();

 private:
  bool Open(int width, int height);

  std::mutex mu_;  // guards everything below
  rkmedia_standin::H264Settings settings_;
  std::unique_ptr<rkmedia_standin::H264Encoder> encoder_;
  std::vector<uint8_t> unit_;
  VideoPackage package_;
  bool suspended_ = false;
  int encoded_ = 0;
};

// Registers the stage under category 14 and its name for the life of the object.
class TestVideoEncoderRegistration : public FacilityFactory {
 public:
  TestVideoEncoderRegistration();
  ~TestVideoEncoderRegistration() override;
  void* CreateFacility(const std::string& name) override;
};

#endif  // TESTS_SUPPORT_MEDIA_TESTVIDEOENCODERSTAGE_H_
