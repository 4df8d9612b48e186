// Feeds peer bytes to a message transporter's channel as the device gets them: the input is what
// the peer writes on the transporter channel (one end of a socket pair, served by the hub's
// session socket manager on a session controller's thread) before it ends its side, so
// every byte passes the header and payload reads, the routing by packet type, the alive answers,
// the refusal of data packets too short for their ticket and the end of the channel. The transport
// streams' readers check that each message they are handed is whole and of their type, and the
// whole run must match the input's own framing: the framed messages delivered in order, one alive
// answer per alive check, nothing else written back, and the session's streams closed at the end.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"
#include "tests/support/lan/TransporterTestSupport.h"

namespace {

const int kBoundMs = 20000;

void Check(bool ok) {
  if (!ok)
    std::abort();
}

uint16_t Be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Reads every message handed to a transport stream, as a receiver does inside the event.
class Readers : public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  ~Readers() override { disconnect_all(); }
  void OnEvent(talk_base::StreamInterface* s, int events, int error) {
    PMLanTransporterStream* stream = static_cast<PMLanTransporterStream*>(s);
    std::lock_guard<std::mutex> lock(mutex_);
    if (events == talk_base::SE_CLOSE) {
      ++closes_;
      cv_.notify_all();
      return;
    }
    if (events != talk_base::SE_READ)
      return;
    Check(error == 0);
    uint8_t header[6];
    size_t got = 0;
    Check(stream->SyncRead(header, 6, &got, NULL, 0, 0) == talk_base::SR_SUCCESS && got == 6);
    const uint16_t type = Be16(header);
    Check(PMLanMSGTransporter::MsgType2ChannelType(type, false) == stream->type());
    const size_t length = Be16(header + 4);
    std::string message(reinterpret_cast<char*>(header), 6);
    if (length > 0) {
      std::string payload(length, '\0');
      Check(stream->SyncRead(&payload[0], length, &got, NULL, 0, 0) == talk_base::SR_SUCCESS &&
            got == length);
      message += payload;
    }
    char more;
    Check(stream->SyncRead(&more, 1, &got, NULL, 0, 0) == talk_base::SR_BLOCK);
    delivered_.push_back(message);
  }
  // Waits until every stream was told the session ended.
  void WaitClosed() {
    std::unique_lock<std::mutex> lock(mutex_);
    Check(cv_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return closes_ >= 4; }));
  }
  std::vector<std::string> delivered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int closes_ = 0;
  std::vector<std::string> delivered_;
};

// One session's hub and controller thread for every input (the controller's schedules are not
// run, so no alive check of ours mixes with the answers); each input gets a channel and a
// transporter of its own.
struct Session {
  Session() : hub(NULL), controller(hub.GetSessionSocketManager(), false) {
    // Broken channels are logged; a million inputs would spend their time printing.
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    Check(controller.Start());
  }
  PMLanStreamHub hub;
  transportertest::ControllerThread controller;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Session* session = new Session;
  int fds[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0);
  const int peer = fds[1];
  Readers readers;
  PMLanStream* channel = NULL;
  std::unique_ptr<PMLanMSGTransporter> transporter(new PMLanMSGTransporter);
  transportertest::Invoke(&session->controller, [&] {
    channel = new PMLanStream(session->hub.GetSessionSocketManager()->WrapSocket(fds[0]));
    channel->SetPeerVersion(5, 1);
    session->hub.AttachStream(PMSTREAM_TYPE_TRANSPORTER, channel);  // the hub owns it
    // The accepting side: an ended channel ends the session, with no replacement to wait for.
    Check(transporter->Init(NULL, channel, &session->hub, true));
    for (uint32_t type : transportertest::kCarried)
      transporter->GetTransportStream(type)->SignalEvent.connect(&readers, &Readers::OnEvent);
    Check(transporter->Start());
  });

  size_t off = 0;
  while (off < size) {
    ssize_t n = send(peer, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  shutdown(peer, SHUT_WR);
  readers.WaitClosed();
  transporter->Stop();
  transportertest::Invoke(&session->controller, [&] {
    transporter.reset();
    session->hub.ReturnConnectedStream(channel);
  });

  // The input's own framing: whole messages up to the first one the input cuts short, or the
  // first data packet or acknowledgement too short for its ticket, which ends the channel.
  std::vector<std::string> expected;
  size_t checks = 0;
  for (size_t pos = 0; pos + 6 <= size;) {
    const size_t length = Be16(data + pos + 4);
    if (pos + 6 + length > size)
      break;
    const uint16_t type = Be16(data + pos);
    if ((type == 8 || type == 17) && length < 4)
      break;
    if (type == 15)
      ++checks;
    else if (PMLanMSGTransporter::MsgType2ChannelType(type, false) != 0)
      expected.emplace_back(reinterpret_cast<const char*>(data + pos), 6 + length);
    pos += 6 + length;
  }
  Check(readers.delivered() == expected);

  std::string answers;
  char buf[4096];
  ssize_t n;
  while ((n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT)) > 0)
    answers.append(buf, static_cast<size_t>(n));
  close(peer);
  std::string answer("\x00\x10\x00\x00\x00\x00", 6);
  Check(answers.size() == checks * answer.size());
  for (size_t i = 0; i < checks; ++i)
    Check(answers.compare(i * answer.size(), answer.size(), answer) == 0);
  return 0;
}
