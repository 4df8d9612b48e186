// What the host road tests of the features share: the HDMI capture doubles on the media SDK
// stand-in at one size, the producer's stage names for that road on a feature property sheet, and
// the far end, the python3 test receiver reached through LAN streams in a hub such as a session
// hands a feature.
#ifndef TESTS_SUPPORT_MEDIA_HOSTROAD_H_
#define TESTS_SUPPORT_MEDIA_HOSTROAD_H_

#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>

#include "common/PMPropertySheet.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/media/CaptureDoublesRegistration.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/videostream/TestReceiver.h"

namespace pmtest {

// The test's thread. The stand-in's source and encoder at |width| x |height|, |fps| frames/s,
// GOP |gop|, on |backend| (the first this build has by default), with stepped delivery; the
// capture doubles registered over it (48 kHz audio) for the life of |*capture|.
inline bool PrepareHdmiRoad(int width,
                            int height,
                            int gop,
                            std::unique_ptr<CaptureDoublesRegistration>* capture,
                            std::string* error,
                            int fps = 30,
                            rkmedia_test::Backend backend = AvailableBackends()[0]) {
  if (!PrepareStandIn(backend, {Settings(width, height, gop)}, error))
    return false;
  rkmedia_test::SetSource(width, height, fps);
  HdmiCaptureOptions options;
  options.sourceWidth = width;
  options.sourceHeight = height;
  options.fps = fps;
  options.gop = static_cast<uint32_t>(gop);
  options.bitRate = 1000000;
  capture->reset(new CaptureDoublesRegistration(options, 48000));
  return true;
}

// The producer's stages for the HDMI road: packet video reader, passive audio reader, no
// encoders, pace-control mode 0.
inline void SetHdmiRoadStages(PMPropertySheet* sheet) {
  sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
  sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
  sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
}

// Made, used and destroyed on the test's thread.
class ReceiverRoad {
 public:
  // Starts the receiver, which sends pace words for |paceLimit| frames (0: for every frame), and
  // connects its video channel 0 (also the pace-control stream) and audio channel into the hub.
  // |options| go to the receiver as they stand ("--typed", say).
  bool Start(int paceLimit, std::string* error, const std::string& options = "") {
    if (!receiver_.Start("--out " + ShellQuote(dir_.path()) + " --pace-limit " +
                             std::to_string(paceLimit) + (options.empty() ? "" : " " + options),
                         error))
      return false;
    video_.reset(gatetest::TestReceiver::Connect(&manager_, receiver_.VideoPort(0)));
    audio_.reset(gatetest::TestReceiver::Connect(&manager_, receiver_.AudioPort()));
    if (!video_ || !audio_) {
      *error = "could not connect to the test receiver";
      return false;
    }
    hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.get());
    hub_.Set(PMSTREAM_TYPE_PACE_CONTROL, video_.get());
    hub_.Set(PMSTREAM_TYPE_AUDIO, audio_.get());
    hub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio_.get());
    return true;
  }
  // Closes the streams: nothing may write to them any more. The receiver keeps what it got
  // until Finish.
  void Close() {
    video_.reset();
    audio_.reset();
  }
  // Closes the streams and takes the receiver's summary.
  bool Finish(Json::Value* summary, std::string* error) {
    Close();
    return receiver_.Finish(summary, error);
  }
  MapStreamHub* hub() { return &hub_; }
  std::string dir() const { return dir_.path(); }

 private:
  gatetest::TempDir dir_;
  gatetest::TestReceiver receiver_;
  PMSocketManager manager_;
  std::unique_ptr<PMLanStream> video_;
  std::unique_ptr<PMLanStream> audio_;
  MapStreamHub hub_;
};

}  // namespace pmtest

#endif  // TESTS_SUPPORT_MEDIA_HOSTROAD_H_
