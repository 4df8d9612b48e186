/*
 * Keeps a newest-first list of (type, address, stream) entries under a lock, and either hands them
 * out or creates new channels. A channel can come through the peer's channel creator, from a
 * direct TCP connect, from channels the creator delivers, or from hosted listening sockets. Two
 * socket managers split the work: event-mode streams use the session manager and everything else
 * uses the blocking one. ReturnConnectedStream and CloseAll end a hold-on first, so the helper is
 * no longer watching a stream when it is deleted or closed.
 */
#include "LanDomain/PMLanStreamHub.h"

#include <sys/socket.h>

#include <vector>

#include "LanDomain/LanStreamHoldOn.h"
#include "LanDomain/PMLanChannelCreator.h"
#include "RERireza/PMLiveDomain.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"

using talk_base::CritScope;
using talk_base::Socket;

namespace {

// Socket buffer size in bytes (1 MiB) applied to channel sockets.
const int kChannelBuffer = 1048576;
const int kKeepAliveInterval = 60;
const int kDirectConnectTimeoutMs = 2000;
const int kHostedServerBacklog = 10;
// The streams the transporter carries, kept with it.
const unsigned int kTransportedTypes = PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT |
                                       PMSTREAM_TYPE_DATA_IN | PMSTREAM_TYPE_DATA_OUT;

}  // namespace

PMLanStreamHub::PMLanStreamHub(void* owner)
    : PMStreamHub(owner),
      session_manager_(new PMSocketManager),
      blocking_manager_(new PMSocketManager),
      hold_on_(NULL),
      token_(0),
      registered_(false),
      waiting_(false),
      accept_mode_(PMStream::OPERATION_MODE_SYNC) {}

PMLanStreamHub::~PMLanStreamHub() {
  // Unregister comes first so the channel creator can no longer hand a channel to a hub that is
  // being torn down.
  Unregister();
  delete hold_on_;  // continues what it holds
  hold_on_ = NULL;
  // The cache is swapped out under the lock and its streams are deleted outside it, so no stream
  // destructor runs while crit_ is held.
  Cache doomed;
  {
    CritScope cs(&crit_);
    doomed.swap(cache_);
  }
  for (Entry& e : doomed)
    delete e.stream;
  // A server left open would keep its port and outlive its socket manager.
  while (!servers_.empty())
    CloseStreamServer(servers_.begin()->first);
}

void PMLanStreamHub::Dispose() {
  // The owning domain stops the hub's transporter before it deletes the hub.
  if (PMLiveDomain* domain = static_cast<PMLiveDomain*>(GetOwnerHandle()))
    domain->ReturnStreamHub(this);
}

PMStream* PMLanStreamHub::GetStream(PMStreamTypeFlag type) {
  // The requested type is mapped to its carrier type before the search. The first match is the
  // newest entry because Keep pushes to the front.
  const PMStreamTypeFlag wanted = PMCarrierStreamType(type);
  CritScope cs(&crit_);
  for (const Entry& e : cache_) {
    if (e.type == wanted) {
      LOG(LS_VERBOSE) << "Providing cached stream";
      return e.stream;
    }
  }
  return NULL;
}

void PMLanStreamHub::ReturnConnectedStream(PMStream* stream) {
  // Ending the hold-on first releases the helper's watch on the socket before the stream can be
  // deleted.
  Continue();
  PMStream* doomed = NULL;
  {
    CritScope cs(&crit_);
    for (Cache::iterator it = cache_.begin(); it != cache_.end(); ++it) {
      if (it->stream == stream) {
        LOG(LS_VERBOSE) << "(" << it->address.ToString() << ")"
                        << "Returning closed stream";
        doomed = it->stream;
        // Only the first matching entry is removed; erase invalidates the iterator, hence the
        // break.
        cache_.erase(it);
        break;
      }
    }
  }
  // Deleted after the lock is released; when the stream was not kept, doomed is null and delete
  // does nothing.
  delete doomed;
}

void PMLanStreamHub::CloseAll() {
  Continue();
  // The pointers are copied under the lock and Close runs outside it, because the lock guards only
  // the cache itself.
  std::vector<PMStream*> streams;
  {
    CritScope cs(&crit_);
    for (const Entry& e : cache_)
      streams.push_back(e.stream);
  }
  for (PMStream* s : streams)
    s->Close();
}

bool PMLanStreamHub::HoldOnStreamExcept(unsigned int except) {
  // Only one hold-on can exist at a time.
  if (hold_on_)
    return false;
  unsigned int kept = except;
  // Excepting pace control means excepting video channel 0 instead. Excepting the transporter also
  // excepts the command and data streams it carries (kTransportedTypes).
  if (kept & PMSTREAM_TYPE_PACE_CONTROL) {
    kept &= ~static_cast<unsigned int>(PMSTREAM_TYPE_PACE_CONTROL);
    kept |= PMSTREAM_TYPE_VIDEO_CHANNEL0;
  }
  if (kept & PMSTREAM_TYPE_TRANSPORTER)
    kept |= kTransportedTypes;

  PMLanStream* held[kLanStreamHoldOnMax];
  int count = 0;
  {
    CritScope cs(&crit_);
    for (const Entry& e : cache_) {
      // An entry is skipped when its type is 0 or when all of its bits are excepted. For example,
      // with kept 0x78 an entry of type 0x08 is skipped, but 0x88 is held because bit 0x80 lies
      // outside kept.
      if (e.type == 0 || (e.type & ~kept) == 0)
        continue;
      PMLanStream* lan = dynamic_cast<PMLanStream*>(e.stream);
      if (!lan) {
        // Only socket streams can be held: they are watched through their sockets.
        LOG(LS_WARNING) << "Hold on stream:" << e.type << " is not a socket stream; not held";
        continue;
      }
      // The fixed array holds kLanStreamHoldOnMax pointers; one stream more refuses the whole
      // hold-on before anything is held.
      if (count == kLanStreamHoldOnMax) {
        LOG(LS_ERROR) << "Hold on - more than " << kLanStreamHoldOnMax
                      << " streams to hold; refused";
        return false;
      }
      LOG(LS_INFO) << "Hold on stream:" << e.type;
      held[count++] = lan;
    }
  }
  // The helper watches the sockets through the blocking manager. Its status signal is connected
  // before Start so that no report is missed.
  LanStreamHoldOn* hold_on = new LanStreamHoldOn(blocking_manager_.get());
  hold_on->SignalHoldOnStatus.connect(this, &PMLanStreamHub::OnHoldOnStatusChanged);
  if (!hold_on->Start()) {
    delete hold_on;
    return false;
  }
  // hold_on_ is set only after Start succeeds, so a failed start leaves the hub free to try again.
  hold_on_ = hold_on;
  hold_on_->HoldOnTarget(held, count);
  return true;
}

void PMLanStreamHub::Continue() {
  if (!hold_on_)
    return;
  LOG(LS_INFO) << "PMLanStreamHub::Continue";
  if (hold_on_->IsHoldOn()) {
    hold_on_->StopHoldOn();
    LOG(LS_INFO) << "Stream Hub - continue";
  }
  // A hold that failed has let its streams go already; the object goes too, so that the
  // session can hold on again.
  hold_on_->Stop();
  delete hold_on_;
  hold_on_ = NULL;
}

void PMLanStreamHub::SetChannelCreatorInfo(const talk_base::SocketAddress& address, int token) {
  // Any earlier registration is withdrawn before the token is replaced, so the old token does not
  // stay bound to this hub.
  Unregister();
  token_ = token;
  creator_address_ = address;
  if (PMLanChannelCreator* creator = PMLanChannelCreator::GetChannelCreator()) {
    registered_ = creator->RegisterAcceptor(token, this);
    if (!registered_)
      LOG(LS_ERROR) << "Stream hub - acceptor token already registered: " << token;
  }
}

void PMLanStreamHub::Unregister() {
  // Only our own registration: a token that another hub holds stays that hub's.
  if (!registered_)
    return;
  registered_ = false;
  if (PMLanChannelCreator* creator = PMLanChannelCreator::GetChannelCreator())
    creator->UnregisterAcceptor(token_);
}

PMStream* PMLanStreamHub::RequestConnectedStream(PMStream::OperationMode mode,
                                                 PMStreamTypeFlag type,
                                                 PMStreamTypeFlag peer_type,
                                                 int flag,
                                                 int* error) {
  // Only a setup request reuses a cached stream, matched on the exact type with no carrier
  // mapping. Any other reason always opens a new channel.
  if (flag == PMCHANNEL_REASON_SETUP) {
    CritScope cs(&crit_);
    for (const Entry& e : cache_) {
      if (e.type == type) {
        LOG(LS_VERBOSE) << "Providing cached stream";
        return e.stream;
      }
    }
  }
  PMStream* stream = PMLanChannelCreator::CreateChannel(ManagerFor(mode), creator_address_, token_,
                                                        peer_type, flag, error);
  if (!stream)
    return NULL;
  Keep(type, creator_address_, stream);
  LOG(LS_VERBOSE) << "Providing new stream";
  return stream;
}

PMStream* PMLanStreamHub::RequestConnectedStream(PMStreamTypeFlag type,
                                                 const talk_base::SocketAddress& address,
                                                 int* error) {
  LOG(LS_VERBOSE) << "(" << address.ToString() << ")";
  {
    CritScope cs(&crit_);
    for (const Entry& e : cache_) {
      // Direct streams are matched on type and address together, so one type can have a separate
      // stream for each peer address.
      if (e.type == type && e.address == address) {
        LOG(LS_VERBOSE) << "Providing cached stream";
        return e.stream;
      }
    }
  }
  PMLanStream* stream = CreateSocketStream(address, error);
  if (!stream)
    return NULL;
  Keep(type, address, stream);
  LOG(LS_VERBOSE) << "Providing new stream";
  return stream;
}

PMLanStream* PMLanStreamHub::CreateSocketStream(const talk_base::SocketAddress& address,
                                                int* /*error*/) {
  PMSocket* socket = blocking_manager_->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) {
    LOG_F(LS_ERROR) << "Create async socket error";
    return NULL;
  }
  PMLanStream* stream = new PMLanStream(socket);
  socket->SetOption(Socket::OPT_NODELAY, 1);
  socket->SetOption(Socket::OPT_KEEPALIVE, 1);
  socket->SetOption(Socket::OPT_KEEPINTVL, kKeepAliveInterval);
  socket->SetOption(Socket::OPT_RCVBUF, kChannelBuffer);
  socket->SetOption(Socket::OPT_SNDBUF, kChannelBuffer);
  int error = 0;
  // The 2000 ms bound is split into whole seconds and microseconds: 2 s and 0 µs.
  if (stream->Connect(address, &error, kDirectConnectTimeoutMs / 1000,
                      (kDirectConnectTimeoutMs % 1000) * 1000) != talk_base::SR_SUCCESS) {
    LOG_F(LS_ERROR) << "Connect fail";
    delete stream;
    return NULL;
  }
  return stream;
}

bool PMLanStreamHub::BeginWaitStreamConnected() {
  waiting_ = true;
  return true;
}

bool PMLanStreamHub::EndWaitStreamConnected() {
  waiting_ = false;
  return true;
}

bool PMLanStreamHub::AttachStream(unsigned int type, PMStream* stream) {
  {
    CritScope cs(&crit_);
    for (const Entry& e : cache_) {
      // A stream may be kept under several types; only the same type and stream together count as
      // a duplicate.
      if (e.type == type && e.stream == stream)
        return false;
    }
  }
  // Attached streams carry an empty address, so the direct RequestConnectedStream finds them only
  // when asked for that empty address.
  Keep(type, talk_base::SocketAddress(), stream);
  return true;
}

bool PMLanStreamHub::DeattachStream(unsigned int type, PMStream* stream) {
  CritScope cs(&crit_);
  for (Cache::iterator it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->type == type && it->stream == stream) {
      cache_.erase(it);
      return true;
    }
  }
  return false;
}

bool PMLanStreamHub::BeforeChannelAccept(PMAsyncSocket* /*socket*/,
                                         PMChannelCreateInfo* info,
                                         int reason) {
  bool accept = false;
  PMStream::OperationMode mode = PMStream::OPERATION_MODE_SYNC;
  // accept stays false unless a slot sets it, so with no slot connected the channel is refused.
  SignalBeforeChannelAccepted(info->stream_type, &accept, &mode, reason);
  LOG(LS_INFO) << "PMLanStreamHub SignalBeforeChannelAccepted Type : " << info->stream_type
               << " Reason : " << reason;
  // The socket moves to the chosen manager once it is wrapped (AfterChannelAccepted), so that
  // no event of it is delivered on the session's thread before the stream listens.
  accept_mode_ = mode;
  return accept;
}

void PMLanStreamHub::AfterChannelAccepted(PMAsyncSocket* socket,
                                          PMChannelCreateInfo* info,
                                          int reason) {
  PMLanStream* stream = new PMLanStream(socket);
  stream->SetStreamType(info->stream_type);
  socket->SetOption(Socket::OPT_NODELAY, 1);
  socket->SetOption(Socket::OPT_RCVBUF, kChannelBuffer);
  stream->SetPeerVersion(static_cast<unsigned char>(info->peer_major),
                         static_cast<unsigned char>(info->peer_minor));
  socket->SetSocketServer(ManagerFor(accept_mode_));
  const talk_base::SocketAddress remote = socket->GetRemoteAddress();
  const size_t size = Keep(info->stream_type, remote, stream);
  LOG(LS_INFO) << "Host - Accept Channel Create Request, adddr:" << remote.IPAsString()
               << ", Channel type:" << info->stream_type << "---Size:" << size;
  LOG(LS_INFO) << "PMLanStreamHub SignalAfterChannelAccepted Type : " << info->stream_type
               << " Reason : " << reason;
  // Raised after Keep, so a slot that calls GetStream already finds the stream.
  SignalAfterChannelAccepted(stream, info->stream_type, reason);
}

bool PMLanStreamHub::HostStreamServer(const talk_base::SocketAddress& address) {
  // Only one server per address; hosting the same address a second time is refused.
  if (servers_.count(address))
    return false;
  LOG(LS_INFO) << "Host server in port : " << address.port();
  PMSocket* socket = blocking_manager_->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) {
    LOG(LS_ERROR) << "Create async socket error";
    return false;
  }
  socket->SetOption(Socket::OPT_REUSEADDR, 1);
  if (socket->Bind(address) != 0) {
    LOG(LS_ERROR) << "Host server bind error:" << socket->GetError();
    // On a bind or listen failure the socket is deleted and nothing is recorded.
    delete socket;
    return false;
  }
  if (socket->Listen(kHostedServerBacklog) != 0) {
    LOG(LS_ERROR) << "Host server listen error:" << socket->GetError();
    delete socket;
    return false;
  }
  socket->SignalReadEvent.connect(this, &PMLanStreamHub::OnAcceptEvent);
  servers_[address] = socket;
  return true;
}

void PMLanStreamHub::OnAcceptEvent(talk_base::AsyncSocket* listener) {
  talk_base::SocketAddress remote;
  PMSocket* socket = static_cast<PMSocket*>(listener->Accept(&remote));
  if (!socket)
    return;
  PMLanStream* stream = new PMLanStream(socket);
  socket->SetOption(Socket::OPT_NODELAY, 1);
  socket->SetOption(Socket::OPT_RCVBUF, kChannelBuffer);
  LOG(LS_INFO) << "Host - OnAcceptEvent, adddr:" << remote.IPAsString();
  // The type stays 0 unless a slot of SignalStreamAccepted names one. A type-0 stream is still
  // kept, but HoldOnStreamExcept never holds it.
  PMStreamTypeFlag type = 0;
  SignalStreamAccepted(stream, &type);
  Keep(type, remote, stream);
}

void PMLanStreamHub::CloseStreamServer(const talk_base::SocketAddress& address) {
  std::map<talk_base::SocketAddress, PMSocket*>::iterator it = servers_.find(address);
  if (it == servers_.end())
    return;
  LOG(LS_INFO) << "Host server - close";
  // The socket is closed, then deleted, and its entry removed, so the address can be hosted again.
  it->second->Close();
  delete it->second;
  servers_.erase(it);
}

void PMLanStreamHub::OnHoldOnStatusChanged(int kind, int result) {
  // Only a negative result of kind 1 is reported; other kinds and results are ignored.
  if (kind == 1 && result < 0)
    SignalHoldOnFailed();
}

void PMLanStreamHub::OnOverAliveResponeDelayThreshold(bool over) {
  SignalOverAliveResponseThreshold(over);
}

PMSocketManager* PMLanStreamHub::ManagerFor(int mode) {
  // Only event mode uses the session manager; sync mode and every other mode use the blocking one.
  return mode == PMStream::OPERATION_MODE_EVENT ? session_manager_.get() : blocking_manager_.get();
}

size_t PMLanStreamHub::Keep(PMStreamTypeFlag type,
                            const talk_base::SocketAddress& address,
                            PMStream* stream) {
  CritScope cs(&crit_);
  Entry e;
  e.type = type;
  e.address = address;
  e.stream = stream;
  // Front insertion keeps the cache newest first, which every first-match lookup relies on.
  cache_.push_front(e);
  return cache_.size();
}
