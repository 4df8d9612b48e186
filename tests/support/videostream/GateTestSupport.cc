/*
 * Implements the gate tests' helpers. SendSeam installs a socket-call table whose send and select
 * share one process-wide SeamState. Send records each attempt per descriptor and trims or refuses
 * writes past a stall limit. Select hides a stalled descriptor from the write set and signals when
 * a watched read wait begins. Boards and Link build the gate's thread facility and its loopback
 * connections, and the free functions make frame packages and payloads.
 */
#include "tests/support/videostream/GateTestSupport.h"

#include <utility>

namespace gatetest {

namespace {

// What the seam records and the stall it applies, for the one seam installed at a time.
struct SeamState {
  // Guards every field below, since the seam functions run on whatever thread sends or selects.
  std::mutex mu;
  // Each send attempt as (descriptor, the real send's return value, or -1 when the stall refused
  // it).
  std::vector<std::pair<int, long>> sends;
  int stallFd = -1;
  // The total number of bytes |stallFd| may take over its life, not a limit per send.
  size_t stallAfter = 0;
  // Running total of bytes each descriptor took; operator[] creates a zero entry for a descriptor
  // not seen before.
  std::map<int, size_t> sentTo;
  int readWaitFd = -1;
  talk_base::Event* readWait = nullptr;
};

SeamState& State() {
  // There is one state for the whole process, because the seam's plain function pointers carry no
  // context of their own.
  static SeamState s;
  return s;
}

ssize_t SeamSend(int fd, const void* buf, size_t len, int flags) {
  SeamState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (fd == s.stallFd) {
      // This is the room left before the stall. With stallAfter 100 and 60 already sent, a 50-byte
      // send is cut to 40, and the next send finds no room.
      const size_t room = s.sentTo[fd] < s.stallAfter ? s.stallAfter - s.sentTo[fd] : 0;
      if (room == 0) {
        // A refused send is still logged so that AttemptsTo counts it. EAGAIN makes it look like a
        // full socket buffer.
        s.sends.push_back(std::make_pair(fd, -1L));
        errno = EAGAIN;
        return -1;
      }
      if (len > room)
        len = room;
    }
  }
  // The mutex is released before the real send and taken again afterwards to log the result.
  const ssize_t n = PMSystemSocketCalls().send(fd, buf, len, flags);
  std::lock_guard<std::mutex> lock(s.mu);
  s.sends.push_back(std::make_pair(fd, static_cast<long>(n)));
  // Only positive results add to the total. A failing real send is logged with its own return
  // value.
  if (n > 0)
    s.sentTo[fd] += static_cast<size_t>(n);
  return n;
}

int SeamSelect(int nfds, fd_set* rd, fd_set* wr, fd_set* ex, timeval* tv) {
  SeamState& s = State();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    // Once the stalled descriptor has reached its limit, it is removed from the write set before
    // the real select, so a waiter never sees it writable.
    if (wr && s.stallFd >= 0 && s.sentTo[s.stallFd] >= s.stallAfter)
      FD_CLR(s.stallFd, wr);
    // A select whose read set includes the watched descriptor counts as the start of a wait for
    // input.
    if (rd && s.readWait && s.readWaitFd >= 0 && FD_ISSET(s.readWaitFd, rd))
      s.readWait->Set();
  }
  return PMSystemSocketCalls().select(nfds, rd, wr, ex, tv);
}

PMSocketCalls MakeSeamCalls() {
  // Starts from the system table, so every call other than send and select stays the real one.
  PMSocketCalls t = PMSystemSocketCalls();
  t.send = &SeamSend;
  t.select = &SeamSelect;
  return t;
}

}  // namespace

Boards::Boards(uint32_t width, uint32_t height) {
  // Chains the boards: the streamer's board points at the feature board, which points at the
  // player board and its new property sheet.
  player.PropertySheet = new PMPropertySheet();
  feature.PlayerBoard = &player;
  feature.VideoWidth = width;
  feature.VideoHeight = height;
  vs.m_FeatureBoard = &feature;
  // The board is registered for the constructing thread only, and the destructor unregisters the
  // same name.
  FacilityManager::GetFacilityManager()->RegisterThreadFacility(kVSBulletinBoardFacility, &vs);
}

Boards::~Boards() {
  FacilityManager::GetFacilityManager()->UnregisterThreadFacility(kVSBulletinBoardFacility);
}

Link::Link(PMSocketManager* manager, int timeoutSeconds) {
  // Only |local| goes into the LAN stream; |peer| stays a raw descriptor for the test to use.
  sockettest::TcpPair(&local, &peer);
  stream.reset(new PMLanStream(new PMSocket(manager, local)));
  stream->SetTimeoutInterval(timeoutSeconds);
}

Link::~Link() {
  stream.reset();
  ClosePeer();
}

void Link::ClosePeer() {
  if (peer >= 0)
    close(peer);
  // Setting it to -1 makes a later call, such as the destructor's, skip the close.
  peer = -1;
}

std::string Link::Read(size_t n) {
  std::string bytes(n, '\0');
  // Shrinks to what ReadAll returned, which is fewer than |n| when the stream ended first.
  bytes.resize(sockettest::ReadAll(peer, &bytes[0], n));
  return bytes;
}

void Link::WriteWord(uint32_t word) {
  uint8_t bytes[4];
  // The word goes out in the byte order that VSWriteLE32 writes.
  VSWriteLE32(word, bytes);
  sockettest::WriteAll(peer, bytes, sizeof(bytes));
}

void GateRecorder::OnReconfig(void* info) {
  // Copies the VSScaleInfo the signal's pointer names, so the record does not depend on that
  // object staying alive.
  announcements.push_back(*static_cast<VSScaleInfo*>(info));
}

void GateRecorder::OnStatus(void*, int state) {
  states.push_back(state);
}

void GateRecorder::Attach(VSStreamingGate* gate) {
  gate->SignalVideoReconfig.connect(this, &GateRecorder::OnReconfig);
  gate->SignalComponentStatus.connect(this, &GateRecorder::OnStatus);
}

int GateRecorder::Ended() const {
  int n = 0;
  for (int s : states)
    n += s == PMCOMPONENT_STATE_ENDED;
  return n;
}

SendSeam::SendSeam() {
  SeamState& s = State();
  // Clears every record and stall so that nothing carries over from an earlier seam.
  std::lock_guard<std::mutex> lock(s.mu);
  s.sends.clear();
  s.stallFd = -1;
  s.stallAfter = 0;
  s.sentTo.clear();
  s.readWaitFd = -1;
  s.readWait = nullptr;
  // The table is static, so the pointer handed to PMSetSocketCalls stays valid after the
  // constructor returns.
  static PMSocketCalls table = MakeSeamCalls();
  PMSetSocketCalls(&table);
}

SendSeam::~SendSeam() {
  PMSetSocketCalls(NULL);
}

std::vector<long> SendSeam::SendsTo(int fd) {
  SeamState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  std::vector<long> sizes;
  for (const auto& e : s.sends) {
    // Entries below zero are left out, so neither refused sends nor failing real sends appear.
    if (e.first == fd && e.second >= 0)
      sizes.push_back(e.second);
  }
  return sizes;
}

size_t SendSeam::AttemptsTo(int fd) {
  SeamState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t n = 0;
  for (const auto& e : s.sends)
    n += e.first == fd;
  return n;
}

void SendSeam::WatchReadWait(int fd, talk_base::Event* event) {
  SeamState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.readWaitFd = fd;
  s.readWait = event;
}

void SendSeam::StallAfter(int fd, size_t bytes) {
  SeamState& s = State();
  std::lock_guard<std::mutex> lock(s.mu);
  s.stallFd = fd;
  // The limit counts from what has already gone out: with 500 bytes sent, StallAfter(fd, 100) lets
  // 100 more bytes through.
  s.stallAfter = s.sentTo[fd] + bytes;
}

VideoPackage VideoFrame(const std::string& payload, uint32_t timestamp, bool key, int32_t channel) {
  VideoPackage p;
  p.channel = channel;
  p.length = static_cast<uint32_t>(payload.size());
  // The package points into |payload|'s buffer, so the string must outlive the package. The
  // const_cast only fits the field's type.
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.keyFrame = key ? 1 : 0;
  p.timestamp = timestamp;
  return p;
}

AudioPackage AudioFrame(const std::string& payload, uint32_t timestamp) {
  AudioPackage p;
  p.length = static_cast<uint32_t>(payload.size());
  p.data = reinterpret_cast<unsigned char*>(const_cast<char*>(payload.data()));
  p.timestamp = timestamp;
  return p;
}

std::string Payload(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // Byte i is (i*131 + seed*7) mod 256, so seed 1 gives 7, 138, 13. Each step of the seed shifts
  // every byte by 7.
  for (size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>((i * 131u + seed * 7u) & 0xFF);
  return s;
}

}  // namespace gatetest
