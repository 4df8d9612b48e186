/*
 * Runs a thread that broadcasts a composed discovery query on every interface. Between broadcasts
 * it spends the scan interval processing its socket's events: each received datagram is parsed,
 * its sender address adjusted, and passed on through SignalAdvMessage when the protocol selector
 * accepts its type. Init must bind the socket before Start, and SetQueryInfo must come before
 * Start because Run composes the query only once.
 */
#include "LanDomain/PMLanScanner.h"

#include <stdio.h>
#include <sys/socket.h>

#include "LanDomain/LanAdvAnswer.h"
#include "LanDomain/LanAdvProtocol.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "LanDomain/PMLanDomainUtils.h"
#include "base/logging.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

namespace {

const char kThreadName[] = "PMLanScanner";
const char kSendError[] = "Lan Advertiser - Sending Adv error";

int ConfigInt(const char* key, int fallback) {
  return PMLanDomainConfiguration::g_LanDomainConfig.GetIntOr(key, fallback);
}

}  // namespace

PMLanScanner::PMLanScanner(int interval_ms)
    : manager_(new PMSocketManager),
      socket_(NULL),
      interval_ms_(interval_ms),
      running_(false),
      accept_all_(false) {
  set_socketserver(manager_.get());
  SetName(kThreadName, this);
}

PMLanScanner::~PMLanScanner() {
  // Stop ends the thread first, so no read event can reach the socket while it is deleted.
  Stop();
  if (socket_) {
    socket_->SignalReadEvent.disconnect(this);
    delete socket_;
    socket_ = NULL;
  }
  set_socketserver(NULL);
}

bool PMLanScanner::Init() {
  // The socket binds to any local address; the port comes from configuration, with 6619 as the
  // fallback.
  bind_address_ = talk_base::SocketAddress(static_cast<uint32>(0),
                                           ConfigInt(PM_LANDOMAIN_CONFIG_DA_PORT, 6619));
  socket_ = manager_->CreateAsyncSocket(SOCK_DGRAM);
  if (!socket_) {
    LOG(LS_INFO) << "Failed to create a lan scanner socket";
    return false;
  }
  socket_->SetOption(talk_base::Socket::OPT_REUSEADDR, 1);
  if (socket_->Bind(bind_address_) != 0) {
    LOG(LS_INFO) << "Failed to bind a lan scanner socket";
    return false;
  }
  socket_->SignalReadEvent.connect(this, &PMLanScanner::OnReadEvent);
  LOG(LS_INFO) << "Create lan scanner successfully";
  return true;
}

void PMLanScanner::SetQueryInfo(const LanAdvQueryInfo& info) {
  info_ = info;
}

bool PMLanScanner::Start() {
  // Set before the thread starts so that Run's loop does not see false and exit at once; it is
  // cleared again if the start fails.
  running_ = true;
  if (!talk_base::Thread::Start()) {
    running_ = false;
    return false;
  }
  return true;
}

void PMLanScanner::Stop() {
  running_ = false;
  talk_base::Thread::Stop();
}

void PMLanScanner::SetScanInterval(int interval_ms) {
  interval_ms_ = interval_ms;
}

void PMLanScanner::Run() {
  const int query_port = ConfigInt(PM_LANDOMAIN_CONFIG_DQ_PORT, 6618);
  // The selector is read once per run, both for composing the query and for the accept-all
  // setting.
  const LanAdvProtocol protocol(ConfigInt(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, 0));
  if (protocol.AcceptsAnyAnswer())
    accept_all_ = true;
  LanAdv_Message query;
  LanAdvQuery::Compose(protocol, info_, &query);
  const talk_base::SocketAddress destination(static_cast<uint32>(0), query_port);
  while (running_) {
    if (PMLanDomainUtils::BroadcastAllInterface(query.Bytes, LANADV_QUERY_LENGTH + 4, destination) <
        0) {
      LOG(LS_INFO) << kSendError;
      printf("%s", kSendError);
      fflush(stdout);
    }
    // Answers are read on this thread during the wait; a Stop ends it at once.
    if (!ProcessMessages(interval_ms_))
      break;
  }
}

void PMLanScanner::OnReadEvent(talk_base::AsyncSocket* socket) {
  char datagram[LANADV_RECEIVE_LIMIT];
  talk_base::SocketAddress sender;
  const int received = socket->RecvFrom(datagram, sizeof(datagram), &sender);
  LanAdv_Message answer;
  // A datagram that FromDatagram rejects is logged and dropped.
  if (!answer.FromDatagram(datagram, received)) {
    LOG(LS_VERBOSE) << "Lan scanner receive failed, error " << socket->GetError();
    return;
  }
  LanAdvAnswer::ApplyInterfaceAddress(answer, &sender);
  // The selector is read again for every datagram: a change reaches the next answer.
  const LanAdvProtocol protocol(ConfigInt(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, 0));
  if (protocol.TakesAnswer(answer.GetBE16(LANADV_TYPE), accept_all_))
    SignalAdvMessage(sender, answer);
}
