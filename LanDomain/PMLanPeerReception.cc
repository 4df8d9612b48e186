/*
 * Runs the LAN reception port. Start makes the thread, the listening socket, the advertiser and
 * the channel creator in that order, and only when every step succeeded does it connect the read
 * event and start the threads; any failure goes to Teardown. OnReadEvent runs on the reception
 * thread and accepts one connection per read event. It publishes that connection in |serving_|
 * under |crit_| for the length of SignalReceipt, so Teardown on the broker's thread can end it.
 * Start's failure path, Stop and the destructor all go through Teardown, which null-checks each
 * part, so a second call finds nothing to undo.
 */
#include "LanDomain/PMLanPeerReception.h"

#include <sys/socket.h>
#include <unistd.h>

#include "LanDomain/PMLanAdvertiser.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "LanDomain/PMLanDomainConfiguration.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

using talk_base::CritScope;

namespace {

// Pending connections the kernel queues before OnReadEvent accepts them.
const int kListenBacklog = 10;

// Reads an integer of the LAN domain configuration, with |fallback| as the default.
int ConfigInt(const char* key, int fallback) {
  return PMLanDomainConfiguration::g_LanDomainConfig.GetIntOr(key, fallback);
}

}  // namespace

PMLanPeerReception::PMLanPeerReception(PMLiveDomain* owner, PMSocketManager* manager)
    : PMPeerReception(owner),
      manager_(manager),
      thread_(NULL),
      listener_(NULL),
      advertiser_(NULL),
      creator_(NULL),
      serving_(NULL),
      serving_socket_(NULL),
      stopping_(false) {}

PMLanPeerReception::~PMLanPeerReception() {
  LOG(LS_INFO) << "Lan domain - receiption descruct!!!";
  Teardown();
}

bool PMLanPeerReception::Init(int port) {
  LOG(LS_INFO) << "virtual bool PMLanPeerReception::Init(int)"
               << ": "
               << "Peer Reception init";
  // Address 0 binds every local interface; no socket exists until Start.
  listen_address_ = talk_base::SocketAddress(static_cast<uint32>(0), port);
  return true;
}

void PMLanPeerReception::Start() {
  LOG(LS_INFO) << "Lan domain - receiption start";
  if (running()) {
    // A second start would bind the port this reception already holds.
    LOG(LS_WARNING) << "Lan domain - reception already running";
    return;
  }
  {
    // Cleared before the new thread runs, or OnReadEvent would refuse every connection after an
    // earlier Stop.
    CritScope cs(&crit_);
    stopping_ = false;
  }
  // The socket manager becomes the thread's socket server, so the listener's events are dispatched
  // on this thread once it starts. running() is already true from here, and Teardown makes it
  // false again on failure.
  thread_ = new talk_base::Thread(manager_);
  bool ok = false;
  listener_ = manager_->CreateAsyncSocket(SOCK_STREAM);
  if (listener_) {
    // A failed reuse option is only logged; the bind is still tried.
    if (listener_->SetOption(talk_base::Socket::OPT_REUSEADDR, 1) == -1)
      LOG(LS_ERROR) << "Set socket option - set OPT_REUSEADDR failed!!!";
    ok = BindWithRetries();
  }
  if (ok && listener_->Listen(kListenBacklog) == -1) {
    LOG(LS_ERROR) << "Lan domain - listen reception port error!!! errno:" << listener_->GetError();
    ok = false;
  }
  if (ok && !advertiser_) {
    // GetListenAddress gives the port actually bound, so a reception on port 0 advertises the port
    // the system chose.
    advertiser_ = new PMLanAdvertiser(ConfigInt(PM_LANDOMAIN_CONFIG_DQ_PORT, 6618),
                                      GetListenAddress().port());
    ok = advertiser_->Init();
  }
  if (ok) {
    advertiser_->SetProcessEvent(true);
    creator_ = new PMLanChannelCreator;
    ok = creator_->Init(ConfigInt(PM_LANDOMAIN_CONFIG_VIDEO_PORT, 6619));
  }
  if (!ok) {
    Teardown();
    return;
  }
  advertiser_->SetOwnerDomain(owner_domain_);
  // Connected only after every part succeeded, so no connection is accepted on a half-made
  // reception; the thread starts last.
  listener_->SignalReadEvent.connect(this, &PMLanPeerReception::OnReadEvent);
  if (!advertiser_->started())
    advertiser_->Start();
  creator_->Start();
  thread_->Start();
}

// A result of 0 succeeds, -1 is retried, and anything else fails at once. With 10 attempts there
// are 9 delays of 1000 ms, so Start blocks about 9 s at most.
bool PMLanPeerReception::BindWithRetries() {
  for (int attempt = 1;; ++attempt) {
    const int result = listener_->Bind(listen_address_);
    if (result == 0)
      return true;
    if (result != -1)
      return false;
    LOG(LS_ERROR) << "Lan domain - bind reception port error!!! errno:" << listener_->GetError();
    // The port is usually held by a reception that is still going away; it is not waited for
    // without end, so that the service start reports the failure.
    if (attempt >= kPMLanReceptionBindAttempts) {
      LOG(LS_ERROR) << "Lan domain - reception port " << listen_address_.port()
                    << " still taken after " << attempt << " attempts";
      return false;
    }
    PMDelay(kPMLanReceptionBindRetryMs);
  }
}

void PMLanPeerReception::Stop() {
  // Only for the log: -1 when there is no listener or it is not a PMAsyncSocket.
  PMAsyncSocket* listener = dynamic_cast<PMAsyncSocket*>(listener_);
  LOG(LS_INFO) << "Reception stopping! m_pReceptionSocket:"
               << (listener ? listener->GetDescriptor() : -1);
  Teardown();
  LOG(LS_INFO) << "Lan Domain - reception stopped!!!";
}

void PMLanPeerReception::Teardown() {
  {
    // Setting |stopping_| under the lock makes an accept that has not published yet drop its
    // connection. A connection being served is closed and shut down, so the handler's blocked
    // reads and writes fail and the thread's Stop can return.
    CritScope cs(&crit_);
    stopping_ = true;
    if (serving_) {
      serving_->Close();
      serving_socket_->Shutdown(SHUT_RDWR);
    }
  }
  // The thread stops before the listener is deleted, so no read event reaches a deleted socket.
  if (thread_) {
    thread_->Stop();
    delete thread_;
    thread_ = NULL;
  }
  if (advertiser_) {
    advertiser_->SetProcessEvent(false);
    advertiser_->Stop();
    delete advertiser_;
    advertiser_ = NULL;
  }
  if (listener_) {
    LOG(LS_INFO) << "test shutdown socket!";
    // Disconnected before the delete, so the socket's signal keeps no slot of this reception.
    listener_->SignalReadEvent.disconnect(this);
    listener_->Shutdown(SHUT_RDWR);
    delete listener_;
    listener_ = NULL;
  }
  if (creator_) {
    // A creator whose Init succeeded is the process's default, released as such; one whose
    // Init failed never became it and leaves a default made elsewhere alone.
    if (PMLanChannelCreator::GetChannelCreator() == creator_) {
      PMLanChannelCreator::ReleaseDefaultChannelCreator();
    } else {
      creator_->Stop();
      delete creator_;
    }
    creator_ = NULL;
  }
}

void PMLanPeerReception::OnDirectProbe(PMPacketHeader& header,
                                       unsigned char* body,
                                       int body_len,
                                       unsigned char** reply,
                                       int& reply_len) {
  // The advertiser exists only between a successful Start and Teardown.
  if (advertiser_) {
    advertiser_->OnDirectProbe(header, body, body_len, reply, reply_len);
    return;
  }
  PMPeerReception::OnDirectProbe(header, body, body_len, reply, reply_len);
}

void PMLanPeerReception::OnReadEvent(talk_base::AsyncSocket* /*socket*/) {
  if (!listener_)
    return;
  talk_base::SocketAddress remote;
  PMSocket* accepted = static_cast<PMSocket*>(listener_->Accept(&remote));
  if (!accepted)
    return;
  accepted->SetOption(talk_base::Socket::OPT_NODELAY, 1);
  accepted->SetOption(talk_base::Socket::OPT_SNDBUF, kPMLanReceptionSendBuffer);
  // The stream lives on the stack for this call only; an early return drops it, just as the end of
  // the call does.
  PMLanStream stream(accepted);
  {
    CritScope cs(&crit_);
    if (stopping_)
      return;
    serving_ = &stream;
    serving_socket_ = accepted;
  }
  SignalReceipt(owner_domain_, &stream);
  // Cleared under the lock, so Teardown never closes a stream that has gone out of scope.
  CritScope cs(&crit_);
  serving_ = NULL;
  serving_socket_ = NULL;
}

talk_base::SocketAddress PMLanPeerReception::GetListenAddress() const {
  if (!listener_)
    return talk_base::SocketAddress();
  const talk_base::SocketAddress bound = listener_->GetLocalAddress();
  // A local port of 0 means the socket reports no bound port; the configured address is returned
  // then.
  return bound.port() != 0 ? bound : listen_address_;
}
