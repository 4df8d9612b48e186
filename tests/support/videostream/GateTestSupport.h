// What the streaming gate's tests share: the boards a gate finds on its thread, loopback LAN
// streams with their raw far ends, a hub over them, a recorder of the gate's signals, and a
// socket-call seam that records every send and can stall one connection.
#ifndef TESTS_SUPPORT_VIDEOSTREAM_GATETESTSUPPORT_H_
#define TESTS_SUPPORT_VIDEOSTREAM_GATETESTSUPPORT_H_

#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamProducer/VSScaleInfo.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/event.h"
#include "base/sigslot.h"
#include "common/FacilityManager.h"
#include "common/PMLanStream.h"
#include "common/PMPropertySheet.h"
#include "common/PMSocketCalls.h"
#include "common/PMSocketManager.h"
#include "tests/support/MapStreamHub.h"
#include "tests/support/net/socket_test_util.h"

namespace gatetest {

// The feature board, its player board with a property sheet, and the streamer's board, the last
// registered as "VS_BulletinBoard" of the constructing thread until destruction.
struct Boards {
  RERirezaBulletinBoard player;
  PMFeatureBulletinBoard feature;
  VSBulletinBoard vs;

  explicit Boards(uint32_t width = 1920, uint32_t height = 1080);
  ~Boards();
  PMPropertySheet* sheet() { return player.PropertySheet; }
};

// One loopback TCP connection: this side's end as a LAN stream, the far end a blocking
// descriptor that the test reads and writes.
struct Link {
  std::unique_ptr<PMLanStream> stream;
  int local = -1;
  int peer = -1;

  Link(PMSocketManager* manager, int timeoutSeconds = 5);
  ~Link();
  void ClosePeer();
  // The far end: exactly |n| bytes, fewer at the end of the stream.
  std::string Read(size_t n);
  void WriteWord(uint32_t word);
};

// Records the gate's announcements and reports.
struct GateRecorder : public sigslot::has_slots<> {
  std::vector<VSScaleInfo> announcements;
  std::vector<int> states;
  void OnReconfig(void* info);
  void OnStatus(void*, int state);
  void Attach(VSStreamingGate* gate);
  int Ended() const;
};

// The socket-call seam: every send is recorded as (descriptor, bytes taken or -1); one
// descriptor can be stalled once a number of its bytes went out (sends then fail with EAGAIN and
// select never finds it writable), as a peer that stops reading.
class SendSeam {
 public:
  SendSeam();
  ~SendSeam();

  // Sizes of the sends to |fd| that went out, in order (failed ones left out).
  std::vector<long> SendsTo(int fd);
  // Every send to |fd|, failed ones included.
  size_t AttemptsTo(int fd);
  // |event| is set whenever a wait for input on |fd| is about to begin (null: none).
  void WatchReadWait(int fd, talk_base::Event* event);
  // Once |bytes| more bytes went to |fd|, it takes nothing more.
  void StallAfter(int fd, size_t bytes);
};

// A video frame record of |payload| on |channel|.
VideoPackage VideoFrame(const std::string& payload,
                        uint32_t timestamp,
                        bool key = false,
                        int32_t channel = 0);

AudioPackage AudioFrame(const std::string& payload, uint32_t timestamp);

// |n| bytes of a pattern that differs from frame to frame.
std::string Payload(size_t n, unsigned seed = 1);

}  // namespace gatetest

#endif  // TESTS_SUPPORT_VIDEOSTREAM_GATETESTSUPPORT_H_
