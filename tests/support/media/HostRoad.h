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
bool PrepareHdmiRoad(int width,
                     int height,
                     int gop,
                     std::unique_ptr<CaptureDoublesRegistration>* capture,
                     std::string* error,
                     int fps = 30,
                     rkmedia_test::Backend backend = AvailableBackends()[0]);

// The producer's stages for the HDMI road: packet video reader, passive audio reader, no
// encoders, pace-control mode 0.
void SetHdmiRoadStages(PMPropertySheet* sheet);

// Made, used and destroyed on the test's thread.
class ReceiverRoad {
 public:
  // Starts the receiver, which sends pace words for |paceLimit| frames (0: for every frame), and
  // connects its video channel 0 (also the pace-control stream) and audio channel into the hub.
  // |options| go to the receiver as they stand ("--typed", say).
  bool Start(int paceLimit, std::string* error, const std::string& options = "");
  // Closes the streams: nothing may write to them any more. The receiver keeps what it got
  // until Finish.
  void Close();
  // Closes the streams and takes the receiver's summary.
  bool Finish(Json::Value* summary, std::string* error);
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
