// Feeds a peer's bytes to the listening channel creator as the device gets them: each input is
// what one connection to the creator on 127.0.0.1 carries before the peer ends its side, so
// every byte passes the accept, the request reading as the socket manager reports data, the
// header and length checks, the token look-up and the acceptor hand-over or the refusal. The
// peer then reads the response: when there is a whole one, it must be the one the input earns.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "LanDomain/PMLanChannelCreator.h"
#include "base/logging.h"
#include "common/PMSocket.h"

namespace {

const uint32_t kAcceptingToken = 0x11223344;
const uint32_t kDecliningToken = 0x55667788;
// Far beyond anything an input needs: the end of the peer's side ends every request.
const int kBoundMs = 20000;

void Check(bool ok) {
  if (!ok)
    std::abort();
}

// Takes every channel its token is asked for, and closes it at once.
class Acceptor : public PMLanChannelAcceptor {
 public:
  explicit Acceptor(bool accept) : accept_(accept) {}
  bool BeforeChannelAccept(PMAsyncSocket* socket, PMChannelCreateInfo* info, int) override {
    Check(socket != NULL && info != NULL);
    return accept_;
  }
  void AfterChannelAccepted(PMAsyncSocket* socket, PMChannelCreateInfo*, int) override {
    Check(accept_);
    delete socket;
  }

 private:
  const bool accept_;
};

PMLanChannelCreator* Creator() {
  static PMLanChannelCreator* creator = [] {
    // Every refused request is logged; a million inputs would spend their time printing.
    talk_base::LogMessage::LogToDebug(talk_base::LS_ERROR + 1);
    PMLanChannelCreator* c = new PMLanChannelCreator;
    Check(c->Init(talk_base::SocketAddress("127.0.0.1", 0)) && c->Start());
    static Acceptor accepting(true), declining(false);
    Check(c->RegisterAcceptor(static_cast<int>(kAcceptingToken), &accepting));
    Check(c->RegisterAcceptor(static_cast<int>(kDecliningToken), &declining));
    return c;
  }();
  return creator;
}

uint32_t LittleEndian32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PMLanChannelCreator* creator = Creator();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 0;
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(creator->GetListenAddress().port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Check(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0);
  // The creator may refuse before it has read everything: the rest is then refused by the
  // system, which is fine.
  size_t off = 0;
  while (off < size) {
    ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
    if (n <= 0)
      break;
    off += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);

  unsigned char response[16];
  size_t got = 0;
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    Check(poll(&p, 1, kBoundMs) == 1);  // every input ends in an answer or a close
    ssize_t n = recv(fd, response + got, sizeof(response) - got, 0);
    if (n <= 0)
      break;
    got += static_cast<size_t>(n);
    Check(got <= 10);  // one response, nothing more
  }
  close(fd);

  if (got == 10) {
    Check(response[0] == 0 && response[1] == 10 && response[4] == 0 && response[5] == 4);
    const bool valid = size >= 18 && data[0] == 0 && data[1] == 9 && data[4] == 0 &&
                       data[5] == 12 && LittleEndian32(data + 6) == kAcceptingToken;
    const int result = response[6] << 8 | response[7];
    Check(result == (valid ? 0 : 0xFFFF));
  }
  return 0;
}
