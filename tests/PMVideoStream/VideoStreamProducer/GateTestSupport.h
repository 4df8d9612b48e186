// What the streaming gate's tests share: the boards a gate finds on its thread, loopback LAN
// streams with their raw far ends, a hub over them, a recorder of the gate's signals, and a
// socket-call seam that records every send and can stall one connection.
#ifndef TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GATETESTSUPPORT_H_
#define TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GATETESTSUPPORT_H_

#include <errno.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

  explicit Boards(uint32_t width = 1920, uint32_t height = 1080) {
    player.PropertySheet = new PMPropertySheet();
    feature.PlayerBoard = &player;
    feature.VideoWidth = width;
    feature.VideoHeight = height;
    vs.m_FeatureBoard = &feature;
    FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
  }
  ~Boards() {
    FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
  }
  PMPropertySheet* sheet() { return player.PropertySheet; }
};

// One loopback TCP connection: this side's end as a LAN stream, the far end a blocking
// descriptor that the test reads and writes.
struct Link {
  std::unique_ptr<PMLanStream> stream;
  int local = -1;
  int peer = -1;

  Link(PMSocketManager* manager, int timeoutSeconds = 5) {
    sockettest::TcpPair(&local, &peer);
    stream.reset(new PMLanStream(new PMSocket(manager, local)));
    stream->SetTimeoutInterval(timeoutSeconds);
  }
  ~Link() {
    stream.reset();
    ClosePeer();
  }
  void ClosePeer() {
    if (peer >= 0)
      close(peer);
    peer = -1;
  }
  // The far end: exactly |n| bytes, fewer at the end of the stream.
  std::string Read(size_t n) {
    std::string bytes(n, '\0');
    bytes.resize(sockettest::ReadAll(peer, &bytes[0], n));
    return bytes;
  }
  void WriteWord(uint32_t word) {
    uint8_t bytes[4];
    VSWriteLE32(word, bytes);
    sockettest::WriteAll(peer, bytes, sizeof(bytes));
  }
};

// Records the gate's announcements and reports.
struct GateRecorder : public sigslot::has_slots<> {
  std::vector<VSScaleInfo> announcements;
  std::vector<int> states;
  void OnReconfig(void* info) { announcements.push_back(*static_cast<VSScaleInfo*>(info)); }
  void OnStatus(void*, int state) { states.push_back(state); }
  void Attach(VSStreamingGate* gate) {
    gate->SignalVideoReconfig.connect(this, &GateRecorder::OnReconfig);
    gate->SignalComponentStatus.connect(this, &GateRecorder::OnStatus);
  }
  int Ended() const {
    int n = 0;
    for (int s : states)
      n += s == PMCOMPONENT_STATE_ENDED;
    return n;
  }
};

// The socket-call seam: every send is recorded as (descriptor, bytes taken or -1); one
// descriptor can be stalled once a number of its bytes went out (sends then fail with EAGAIN and
// select never finds it writable), as a peer that stops reading.
class SendSeam {
 public:
  SendSeam() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.sends.clear();
    s.stallFd = -1;
    s.stallAfter = 0;
    s.sentTo.clear();
    s.readWaitFd = -1;
    s.readWait = nullptr;
    static PMSocketCalls table = Make();
    PMSetSocketCalls(&table);
  }
  ~SendSeam() { PMSetSocketCalls(NULL); }

  // Sizes of the sends to |fd| that went out, in order (failed ones left out).
  std::vector<long> SendsTo(int fd) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    std::vector<long> sizes;
    for (const auto& e : s.sends) {
      if (e.first == fd && e.second >= 0)
        sizes.push_back(e.second);
    }
    return sizes;
  }
  // Every send to |fd|, failed ones included.
  size_t AttemptsTo(int fd) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    size_t n = 0;
    for (const auto& e : s.sends)
      n += e.first == fd;
    return n;
  }
  // |event| is set whenever a wait for input on |fd| is about to begin (null: none).
  void WatchReadWait(int fd, talk_base::Event* event) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.readWaitFd = fd;
    s.readWait = event;
  }
  // Once |bytes| more bytes went to |fd|, it takes nothing more.
  void StallAfter(int fd, size_t bytes) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mu);
    s.stallFd = fd;
    s.stallAfter = s.sentTo[fd] + bytes;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<std::pair<int, long>> sends;
    int stallFd = -1;
    size_t stallAfter = 0;
    std::map<int, size_t> sentTo;
    int readWaitFd = -1;
    talk_base::Event* readWait = nullptr;
  };
  static State& state() {
    static State s;
    return s;
  }
  static ssize_t Send(int fd, const void* buf, size_t len, int flags) {
    State& s = state();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (fd == s.stallFd) {
        const size_t room = s.sentTo[fd] < s.stallAfter ? s.stallAfter - s.sentTo[fd] : 0;
        if (room == 0) {
          s.sends.push_back(std::make_pair(fd, -1L));
          errno = EAGAIN;
          return -1;
        }
        if (len > room)
          len = room;
      }
    }
    const ssize_t n = PMSystemSocketCalls().send(fd, buf, len, flags);
    std::lock_guard<std::mutex> lock(s.mu);
    s.sends.push_back(std::make_pair(fd, static_cast<long>(n)));
    if (n > 0)
      s.sentTo[fd] += static_cast<size_t>(n);
    return n;
  }
  static int Select(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
    State& s = state();
    {
      std::lock_guard<std::mutex> lock(s.mu);
      if (wr && s.stallFd >= 0 && s.sentTo[s.stallFd] >= s.stallAfter)
        FD_CLR(s.stallFd, wr);
      if (rd && s.readWait && s.readWaitFd >= 0 && FD_ISSET(s.readWaitFd, rd))
        s.readWait->Set();
    }
    return PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
  }
  static PMSocketCalls Make() {
    PMSocketCalls t = PMSystemSocketCalls();
    t.send = &Send;
    t.select = &Select;
    return t;
  }
};

// A video frame record of |payload| on |channel|.
inline VideoPackage VideoFrame(const std::string& payload,
                               uint32_t timestamp,
                               bool key = false,
                               int32_t channel = 0) {
  VideoPackage p;
  p.channel = channel;
  p.length = static_cast<uint32_t>(payload.size());
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.keyFrame = key ? 1 : 0;
  p.timestamp = timestamp;
  return p;
}

inline AudioPackage AudioFrame(const std::string& payload, uint32_t timestamp) {
  AudioPackage p;
  p.length = static_cast<uint32_t>(payload.size());
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.timestamp = timestamp;
  return p;
}

// |n| bytes of a pattern that differs from frame to frame.
inline std::string Payload(size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131u + seed * 7u) & 0xFF);
  return s;
}

}  // namespace gatetest

#endif  // TESTS_PMVIDEOSTREAM_VIDEOSTREAMPRODUCER_GATETESTSUPPORT_H_
