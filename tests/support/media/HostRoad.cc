#include "tests/support/media/HostRoad.h"

namespace pmtest {

bool PrepareHdmiRoad(int width,
                     int height,
                     int gop,
                     std::unique_ptr<CaptureDoublesRegistration>* capture,
                     std::string* error,
                     int fps,
                     rkmedia_test::Backend backend) {
  if (!PrepareStandIn(backend, {Settings(width, height, gop)}, error))
    return false;
  rkmedia_test::SetSource(width, height, fps);
  HdmiCaptureOptions options;
  options.sourceWidth = width;
  options.sourceHeight = height;
  options.fps = fps;
  options.gop = static_cast<uint32_t>(gop);
  options.bitRate = 1000000;
  // unique_ptr::reset destroys any registration already held once the new one is in place.
  capture->reset(new CaptureDoublesRegistration(options, 48000));
  return true;
}

void SetHdmiRoadStages(PMPropertySheet* sheet) {
  sheet->SetProperty("PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_VideoPacket"));
  sheet->SetProperty("PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_Passive"));
  sheet->SetProperty("PM_VSP_VSVideoEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VSP_VSAudioEncoder_Name", PMObj(""));
  sheet->SetProperty("PM_VS_PaceControl_Mode", PMObj(0u));
}

bool ReceiverRoad::Start(int paceLimit, std::string* error, const std::string& options) {
  // |options| are appended after a space only when non-empty, so paceLimit 5 with "--typed" gives
  // "--out <quoted dir> --pace-limit 5 --typed".
  if (!receiver_.Start("--out " + ShellQuote(dir_.path()) + " --pace-limit " +
                           std::to_string(paceLimit) + (options.empty() ? "" : " " + options),
                       error))
    return false;
  video_.reset(gatetest::TestReceiver::Connect(&manager_, receiver_.VideoPort(0)));
  audio_.reset(gatetest::TestReceiver::Connect(&manager_, receiver_.AudioPort()));
  // Both streams must connect before any is placed in the hub.
  if (!video_ || !audio_) {
    *error = "could not connect to the test receiver";
    return false;
  }
  hub_.Set(PMSTREAM_TYPE_VIDEO_CHANNEL0, video_.get());
  // The video stream doubles as the pace-control stream, so pace words travel on video channel 0.
  hub_.Set(PMSTREAM_TYPE_PACE_CONTROL, video_.get());
  hub_.Set(PMSTREAM_TYPE_AUDIO, audio_.get());
  hub_.Set(PMSTREAM_TYPE_AUDIO_CONFIG, audio_.get());
  return true;
}

void ReceiverRoad::Close() {
  video_.reset();
  audio_.reset();
}

bool ReceiverRoad::Finish(Json::Value* summary, std::string* error) {
  // The streams are closed first so nothing writes to the receiver while it finishes.
  Close();
  return receiver_.Finish(summary, error);
}

}  // namespace pmtest
