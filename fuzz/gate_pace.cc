// Feeds a receiver's words to the streaming gate as the device reads them: the input holds what
// the receiver writes on the pace-control stream and on the byte-rate stream (each one end of a
// socket pair, wrapped as a LAN stream) before it ends both, so every byte passes the gate's
// blocking pace reads with the heading-video-frame counting, the scale and key-frame handling
// with its announcements, and the byte-rate reads, until the end of each stream.
//
// Input: one flag byte (bit 0: heading-video-frame mode), a big-endian 16-bit count of pace
// bytes, the pace bytes, then the byte-rate bytes.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketManager.h"
#include "fuzz/FuzzSupport.h"
#include "tests/support/MapStreamHub.h"

namespace {

const uint32_t kWidth = 1920;
const uint32_t kHeight = 1080;

bool WriteAll(int fd, const uint8_t* data, size_t len) {
  while (len > 0) {
    const ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

// Checks every announcement as it is made.
class Announcements : public sigslot::has_slots<> {
 public:
  void OnReconfig(void* data) {
    const VSScaleInfo* info = static_cast<const VSScaleInfo*>(data);
    pmfuzz::Check(info->flags == 1 || info->flags == 3 || info->flags == 4);
    pmfuzz::Check(info->srcWidth == kWidth && info->srcHeight == kHeight);
    pmfuzz::Check(info->dstWidth <= kWidth && info->dstHeight <= kHeight);
    pmfuzz::Check((info->dstWidth & 1) == 0 && (info->dstHeight & 1) == 0);
    pmfuzz::Check(info->scale == 1.0f || info->scale == 1.5f || info->scale == 2.0f);
    ++count;
  }
  int count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = [] {
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    return true;
  }();
  (void)quiet;
  if (size < 3 || size > 65536)
    return 0;
  const bool heading = data[0] & 1;
  size_t paceLen = static_cast<size_t>(data[1]) << 8 | data[2];
  data += 3;
  size -= 3;
  if (paceLen > size)
    paceLen = size;
  const uint8_t* rate = data + paceLen;
  const size_t rateLen = size - paceLen;

  PMSocketManager manager;
  pmfuzz::LanChannels channels;
  if (!channels.Open(&manager))
    return 0;
  // The receiver's whole say, then the end of both streams.
  pmfuzz::Check(WriteAll(channels.peerIn, data, paceLen));
  pmfuzz::Check(WriteAll(channels.peerOut, rate, rateLen));
  shutdown(channels.peerIn, SHUT_WR);
  shutdown(channels.peerOut, SHUT_WR);

  RERirezaBulletinBoard player;
  player.PropertySheet = new PMPropertySheet();
  PMFeatureBulletinBoard feature;
  feature.PlayerBoard = &player;
  feature.VideoWidth = kWidth;
  feature.VideoHeight = kHeight;
  feature.HeadingVideoFrame = heading;
  VSBulletinBoard board;
  board.m_FeatureBoard = &feature;
  FacilityManager* facilities = FacilityManager::GetFacilityManager();
  facilities->RegisterThreadFacility(kVSBulletinBoardFacility, &board);

  pmtest::MapStreamHub hub;
  hub.Set(PMSTREAM_TYPE_PACE_CONTROL, channels.in);
  hub.Set(PMSTREAM_TYPE_BITRATE_REPORT, channels.out);
  Announcements announcements;
  {
    VSStreamingGate gate;
    pmfuzz::Check(gate.Init(true, true));
    gate.AddStreamHub(&hub);
    gate.SignalVideoReconfig.connect(&announcements, &Announcements::OnReconfig);

    // Every whole word releases one frame; in heading mode the two calls after the first read
    // nothing. The first call that finds the stream ended fails.
    const size_t words = paceLen / kVSPaceWordSize;
    const size_t expected = heading && words > 0 ? words + 2 : words;
    size_t passed = 0;
    while (passed <= expected && gate.GateControl())
      ++passed;
    pmfuzz::Check(passed == expected);
    pmfuzz::Check((expected > 0) == (announcements.count > 0));

    // Every whole report in order, then the end.
    for (size_t i = 0; i + kVSPaceWordSize <= rateLen; i += kVSPaceWordSize) {
      unsigned int word = 0;
      pmfuzz::Check(gate.ReadPaceControlMsg(word) == 0);
      pmfuzz::Check(word == VSReadLE32(rate + i));
    }
    unsigned int word = 1;
    pmfuzz::Check(gate.ReadPaceControlMsg(word) == -1 && word == 0);
    pmfuzz::Check(announcements.count > 0);
  }
  facilities->UnregisterThreadFacility(kVSBulletinBoardFacility);
  return 0;
}
