/*
 * Sets up LAN data channels from both sides. As a client, OpenChannel and CreateChannel connect
 * over TCP, send a channel-create request carrying an acceptor token, and read the peer's verdict
 * synchronously on the caller's thread. As a server, a listening creator runs its own thread and
 * socket manager. It accepts connections and reads each request through a PMChannelRequestReader
 * with a deadline. Finished readers are then posted to tasks_, and Serve hands the connection to
 * the acceptor registered under the request's token. A process-wide default creator and the
 * recently drawn tokens sit under DefaultLock. The acceptor table sits under crit_. readers_ is
 * used only on the creator's thread, or after its loop has ended.
 */
#include "LanDomain/PMLanChannelCreator.h"

#include <openssl/rand.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "LanDomain/PMChannelRequestReader.h"
#include "RERireza/PMPacketHeader.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

using talk_base::CritScope;
using talk_base::Socket;

namespace {

const char kThreadName[] = "PMLanChannelCreator";
const int kListenBacklog = 20;
const int kAcceptedReceiveBuffer = 0x60000;
const int kChannelSendBuffer = 1048576;
const int kChannelTypeOfService = 0xF4;
// How often the creator looks for requests that did not arrive in time.
const int kDeadlineCheckIntervalMs = 1000;
// Tokens handed out lately and not drawn again: a token is drawn before the hub that will
// present it registers under it.
const size_t kRecentTokens = 64;
// Caps the draws, so a bad random source or a crowded table ends in a 0 return instead of looping
// forever.
const int kTokenAttempts = 64;

bool SystemRandom(unsigned char* out, size_t len) {
  // RAND_bytes reports success as 1. Any other result counts as no bytes.
  return RAND_bytes(out, static_cast<int>(len)) == 1;
}

// Atomic, so SetTokenRandomSource can swap the source while other threads draw tokens.
std::atomic<PMLanChannelCreator::RandomSource> g_random_source(&SystemRandom);

// The stream calls take a time-out as seconds and microseconds.
int Seconds(int ms) {
  // For example, 2500 ms becomes 2 s here and 500000 µs in Micros.
  return ms / 1000;
}
int Micros(int ms) {
  return (ms % 1000) * 1000;
}

}  // namespace

PMLanChannelCreator* PMLanChannelCreator::g_LanChannelCreator = NULL;
bool PMLanChannelCreator::m_bOwnByOther = false;

talk_base::CriticalSection& PMLanChannelCreator::DefaultLock() {
  // Allocated once and never deleted, so the lock stays usable even during static destruction.
  static talk_base::CriticalSection* lock = new talk_base::CriticalSection;
  return *lock;
}

std::deque<int>& PMLanChannelCreator::RecentTokens() {
  static std::deque<int>* tokens = new std::deque<int>;
  return *tokens;
}

PMLanChannelCreator::PMLanChannelCreator()
    : manager_(new PMSocketManager),
      listener_(NULL),
      listen_port_(0),
      deadline_check_posted_(false),
      tasks_(this) {
  set_socketserver(manager_.get());
  SetName(kThreadName, this);
}

PMLanChannelCreator::~PMLanChannelCreator() {
  Stop();
  // The loop has stopped, so the readers can be deleted from this thread.
  DropReaders();
  delete listener_;
  listener_ = NULL;
  {
    CritScope cs(&DefaultLock());
    // The global is cleared only if it still names this creator. A newer default is left in place.
    if (g_LanChannelCreator == this)
      g_LanChannelCreator = NULL;
  }
  // Pending tasks are removed so none runs against a destroyed creator.
  Clear(&tasks_);
  set_socketserver(NULL);
  // The socket manager is destroyed only after the thread has let go of it.
  manager_.reset();
}

PMStream* PMLanChannelCreator::CreateChannel(PMSocketManager* manager,
                                             const talk_base::SocketAddress& address,
                                             int token,
                                             PMStreamTypeFlag type,
                                             int reason,
                                             int* /*error*/) {
  PMLanStream* stream = OpenChannel(__PRETTY_FUNCTION__, manager, address, token, type, reason);
  if (!stream)
    return NULL;
  PMSocket* socket = stream->GetSocket();
  // The stream's packet bound follows the size the socket reports back, which may differ from the
  // size requested. If that read fails, the bound is left as it was.
  socket->SetOption(Socket::OPT_SNDBUF, kChannelSendBuffer);
  int send_buffer = 0;
  if (socket->GetOption(Socket::OPT_SNDBUF, &send_buffer) == 0)
    stream->SetPacketBound(send_buffer);
  socket->SetOption(Socket::OPT_TOS, kChannelTypeOfService);
  return stream;
}

PMLanStream* PMLanChannelCreator::OpenChannel(const char* who,
                                              PMSocketManager* manager,
                                              const talk_base::SocketAddress& address,
                                              int token,
                                              PMStreamTypeFlag type,
                                              int reason) {
  // A null manager is treated like a failed socket creation.
  PMSocket* socket = manager ? manager->CreateAsyncSocket(SOCK_STREAM) : NULL;
  if (!socket) {
    LOG(LS_ERROR) << who << ": "
                  << "Create aync socket fail";
    return NULL;
  }
  PMLanStream* stream = new PMLanStream(socket);
  stream->SetStreamType(type);
  socket->SetOption(Socket::OPT_NODELAY, 1);

  // Connect, write and read below each block the caller's thread up to their own time-outs. Every
  // failure deletes the stream and returns null.
  if (stream->Connect(address, NULL, Seconds(kPMChannelConnectTimeoutMs),
                      Micros(kPMChannelConnectTimeoutMs)) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << who << ": "
                  << "Connect fail";
    delete stream;
    return NULL;
  }

  int error = 0;
  PMChannelCreateRequest request;
  request.acceptor_token = static_cast<uint32_t>(token);
  request.stream_type = type;
  request.reason = static_cast<uint32_t>(reason);
  unsigned char bytes[PMCHANNEL_CREATE_REQUEST_SIZE];
  PMBuildChannelCreateRequest(request, PMProtocol_Version_Major, PMProtocol_Version_Minor, bytes);
  if (stream->SyncWrite(bytes, sizeof(bytes), NULL, &error,
                        Seconds(kPMChannelRequestWriteTimeoutMs),
                        Micros(kPMChannelRequestWriteTimeoutMs)) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << who << ": "
                  << "Channel Creator - Send request error";
    delete stream;
    return NULL;
  }

  unsigned char response[PMCHANNEL_CREATE_RESPONSE_SIZE];
  if (stream->SyncRead(response, sizeof(response), NULL, &error,
                       Seconds(kPMChannelResponseReadTimeoutMs),
                       Micros(kPMChannelResponseReadTimeoutMs)) != talk_base::SR_SUCCESS) {
    LOG(LS_ERROR) << who << ": "
                  << "Channel Creator -  Read response error";
    delete stream;
    return NULL;
  }
  // The response's type and length are not looked at: only its result counts.
  const uint16_t code = PMChannelCreateResponseResult(response);
  // A non-zero result is the peer's refusal. Its code is logged.
  if (code != 0) {
    LOG(LS_ERROR) << who << ": "
                  << "Channel Creator - Peer responses error, code:" << code;
    delete stream;
    return NULL;
  }
  // Bytes 2 and 3 of the response carry the peer's major and minor version.
  stream->SetPeerVersion(response[2], response[3]);
  return stream;
}

int PMLanChannelCreator::GenerateAcceptorToken() {
  // The default creator is read under DefaultLock. IsRegistered then takes that creator's own
  // crit_.
  PMLanChannelCreator* creator;
  {
    CritScope cs(&DefaultLock());
    creator = g_LanChannelCreator;
  }
  for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
    unsigned char b[4];
    if (!g_random_source.load()(b, sizeof(b))) {
      LOG(LS_ERROR) << "Acceptor token - no random bytes";
      return 0;
    }
    // The four bytes are read big-endian. For example, ff 00 00 01 gives 0xff000001, and the mask
    // makes it 0x7f000001, so a token is never negative.
    const uint32_t value = (static_cast<uint32_t>(b[0]) << 24) |
                           (static_cast<uint32_t>(b[1]) << 16) |
                           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
    const int token = static_cast<int>(value & 0x7fffffffu);
    // 0 is skipped because it is the failure return. Tokens already in the acceptor table are
    // skipped too.
    if (token == 0 || (creator && creator->IsRegistered(token)))
      continue;
    // The recent list keeps out tokens handed out but not yet registered. It holds the last 64,
    // dropping the oldest.
    CritScope cs(&DefaultLock());
    std::deque<int>& recent = RecentTokens();
    if (std::find(recent.begin(), recent.end(), token) != recent.end())
      continue;
    recent.push_back(token);
    if (recent.size() > kRecentTokens)
      recent.pop_front();
    return token;
  }
  LOG(LS_ERROR) << "Acceptor token - no free token drawn";
  return 0;
}

void PMLanChannelCreator::SetTokenRandomSource(RandomSource source) {
  // Passing null restores the OpenSSL source.
  g_random_source = source ? source : &SystemRandom;
}

PMLanChannelCreator* PMLanChannelCreator::GetChannelCreator() {
  CritScope cs(&DefaultLock());
  if (g_LanChannelCreator)
    return g_LanChannelCreator;
  // Once a listening Init has run, no fallback creator is made here.
  if (m_bOwnByOther)
    return NULL;
  PMLanChannelCreator* creator = new PMLanChannelCreator;
  // Init takes DefaultLock again inside MakeDefault while this call still holds it. The new
  // creator has no listener and is not started.
  creator->Init();
  return creator;
}

void PMLanChannelCreator::ReleaseDefaultChannelCreator() {
  PMLanChannelCreator* creator;
  {
    CritScope cs(&DefaultLock());
    // Taken out under the lock, but stopped and deleted outside it: Stop waits for the thread, and
    // the destructor takes DefaultLock itself.
    creator = g_LanChannelCreator;
    g_LanChannelCreator = NULL;
  }
  if (creator) {
    creator->Stop();
    delete creator;
  }
}

void PMLanChannelCreator::MakeDefault() {
  CritScope cs(&DefaultLock());
  g_LanChannelCreator = this;
}

bool PMLanChannelCreator::Init() {
  MakeDefault();
  return true;
}

bool PMLanChannelCreator::Init(int port) {
  return Init(talk_base::SocketAddress(static_cast<uint32>(0), port));
}

bool PMLanChannelCreator::Init(const talk_base::SocketAddress& address) {
  // A second listening Init is refused. The first listener stays.
  if (listener_) {
    LOG(LS_ERROR) << "Channel Creator Reception already listens on " << listen_address_.port();
    return false;
  }
  listen_port_ = address.port();
  listen_address_ = address;
  {
    CritScope cs(&DefaultLock());
    // This is set before the socket is made, so even a failed listen keeps GetChannelCreator from
    // making its own default.
    m_bOwnByOther = true;
  }
  PMSocket* socket = manager_->CreateAsyncSocket(SOCK_STREAM);
  if (!socket) {
    LOG(LS_ERROR) << "Channel Creator Reception listen on " << listen_port_ << " Failed";
    return false;
  }
  if (socket->SetOption(Socket::OPT_REUSEADDR, 1) != 0)
    LOG(LS_ERROR) << "Set socket option - set OPT_REUSEADDR failed!!!";
  if (socket->Bind(address) != 0 || socket->Listen(kListenBacklog) != 0) {
    delete socket;
    LOG(LS_ERROR) << "Channel Creator Reception listen on " << listen_port_ << " Failed";
    return false;
  }
  socket->SignalReadEvent.connect(this, &PMLanChannelCreator::OnReadEvent);
  listener_ = socket;
  // Read back from the socket, so binding port 0 reports the port actually chosen.
  listen_address_ = socket->GetLocalAddress();
  MakeDefault();
  return true;
}

talk_base::SocketAddress PMLanChannelCreator::GetListenAddress() const {
  // An empty address is returned until a listening Init has succeeded.
  return listener_ ? listen_address_ : talk_base::SocketAddress();
}

void PMLanChannelCreator::Run() {
  ProcessMessages(talk_base::kForever);
  LOG(LS_INFO) << "Channel creator quit msg loop!";
}

void PMLanChannelCreator::Stop() {
  LOG(LS_INFO) << "test shutdown socket!";
  // The listener is shut down first, so no new connections are accepted while the loop ends.
  if (listener_)
    listener_->Shutdown(SHUT_RDWR);
  talk_base::Thread::Stop();
  // When Stop is called on the creator's own thread, the loop may still run, so the readers are
  // left alone.
  if (!IsCurrent())
    DropReaders();  // the loop has ended: nobody else touches them
}

bool PMLanChannelCreator::RegisterAcceptor(int token, PMLanChannelAcceptor* acceptor) {
  CritScope cs(&crit_);
  // A token that is already registered is refused, and the existing acceptor is kept.
  return acceptors_.insert(std::make_pair(token, acceptor)).second;
}

void PMLanChannelCreator::UnregisterAcceptor(int token) {
  CritScope cs(&crit_);
  acceptors_.erase(token);
}

bool PMLanChannelCreator::IsRegistered(int token) {
  CritScope cs(&crit_);
  return acceptors_.count(token) != 0;
}

void PMLanChannelCreator::OnReadEvent(talk_base::AsyncSocket* /*socket*/) {
  if (!listener_)
    return;
  talk_base::SocketAddress remote;
  PMSocket* accepted = static_cast<PMSocket*>(listener_->Accept(&remote));
  if (!accepted)
    return;
  accepted->SetOption(Socket::OPT_NODELAY, 1);
  accepted->SetOption(Socket::OPT_RCVBUF, kAcceptedReceiveBuffer);
  // Each reader's deadline is the accept time plus kPMChannelRequestTimeoutMs, in system ticks.
  PMChannelRequestReader* reader = new PMChannelRequestReader(
      new PMLanStream(accepted), PMGetTicks() + kPMChannelRequestTimeoutMs);
  readers_.push_back(reader);
  reader->SignalFinished.connect(this, &PMLanChannelCreator::OnReaderFinished);
  // The request usually arrives with the connection. Serving is posted even then: it takes the
  // table lock, which is never taken inside a delivery of the creator's socket manager.
  if (reader->Read() == PMChannelRequestReader::kReading && !deadline_check_posted_) {
    deadline_check_posted_ = true;
    PostDelayed(kDeadlineCheckIntervalMs, &tasks_, MSG_CHECK_DEADLINES);
  }
}

void PMLanChannelCreator::OnReaderFinished(PMChannelRequestReader* reader) {
  // Even a reader that finished inside OnReadEvent is served later, from the loop.
  Post(&tasks_, MSG_REQUEST_READ, new talk_base::TypedMessageData<PMChannelRequestReader*>(reader));
}

void PMLanChannelCreator::Tasks::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_REQUEST_READ: {
      auto* data = static_cast<talk_base::TypedMessageData<PMChannelRequestReader*>*>(msg->pdata);
      PMChannelRequestReader* reader = data->data();
      // Only the wrapper is freed. The reader itself is deleted at the end of Serve.
      delete data;
      owner_->Serve(reader);
      break;
    }
    case MSG_CHECK_DEADLINES:
      owner_->CheckDeadlines();
      break;
    default:
      // Messages with other ids only have their data freed.
      delete msg->pdata;
      break;
  }
}

void PMLanChannelCreator::CheckDeadlines() {
  // Cleared first, so the repost below is the only pending check.
  deadline_check_posted_ = false;
  const uint32_t now = PMGetTicks();
  bool reading = false;
  // A reader that runs out of time finishes, which only posts its serving: the list stays.
  for (PMChannelRequestReader* reader : readers_) {
    reader->CheckDeadline(now);
    reading = reading || reader->status() == PMChannelRequestReader::kReading;
  }
  // The check is repeated only while some reader is still reading. Otherwise the next accept arms
  // it again.
  if (reading) {
    deadline_check_posted_ = true;
    PostDelayed(kDeadlineCheckIntervalMs, &tasks_, MSG_CHECK_DEADLINES);
  }
}

void PMLanChannelCreator::Serve(PMChannelRequestReader* reader) {
  // The reader leaves the list before it is deleted, so CheckDeadlines and DropReaders never see
  // it again.
  readers_.remove(reader);
  PMLanStream* stream = reader->stream();
  bool accepted = false;
  if (reader->status() == PMChannelRequestReader::kComplete) {
    const PMChannelCreateRequest& request = reader->request();
    const int reason = static_cast<int>(request.reason);
    // crit_ is held through both acceptor calls, so UnregisterAcceptor cannot remove the acceptor
    // between them.
    CritScope cs(&crit_);
    std::map<int, PMLanChannelAcceptor*>::iterator it =
        acceptors_.find(static_cast<int>(request.acceptor_token));
    if (it == acceptors_.end()) {
      LOG(LS_ERROR) << "Channel Creator - acceptor not exist";
    } else {
      PMLanChannelAcceptor* acceptor = it->second;
      stream->SetStreamType(request.stream_type);
      unsigned char major = 0, minor = 0;
      stream->GetPeerVersion(major, minor);
      PMChannelCreateInfo info;
      info.stream_type = request.stream_type;
      info.peer_major = major;
      info.peer_minor = minor;
      PMAsyncSocket* socket = static_cast<PMAsyncSocket*>(stream->GetSocket());
      if (acceptor->BeforeChannelAccept(socket, &info, reason)) {
        // The peer is answered before the hand-over. Detach leaves the socket to the acceptor when
        // the reader is deleted below.
        SendChannelCreateResponse(stream, PMCHANNEL_CREATE_ACCEPTED);
        stream->Detach();
        accepted = true;
        acceptor->AfterChannelAccepted(socket, &info, reason);
      }
    }
  }
  // Refused for an incomplete or timed-out request, an unknown token, or an acceptor that said no.
  if (!accepted)
    SendChannelCreateResponse(stream, PMCHANNEL_CREATE_REFUSED);
  delete reader;
}

void PMLanChannelCreator::SendChannelCreateResponse(PMLanStream* stream, int result) {
  unsigned char bytes[PMCHANNEL_CREATE_RESPONSE_SIZE];
  PMBuildChannelCreateResponse(result, PMProtocol_Version_Major, PMProtocol_Version_Minor, bytes);
  // A failed write is only logged. The caller goes on either way.
  if (stream->SyncWrite(bytes, sizeof(bytes), NULL, NULL, Seconds(kPMChannelResponseWriteTimeoutMs),
                        Micros(kPMChannelResponseWriteTimeoutMs)) != talk_base::SR_SUCCESS) {
    LOG(LS_INFO) << "Channel Creator - Send reponse error";
  }
}

void PMLanChannelCreator::DropReaders() {
  Clear(&tasks_, MSG_REQUEST_READ);  // would name the readers deleted here
  // Readers still waiting are deleted without any response to their peers.
  for (PMChannelRequestReader* reader : readers_)
    delete reader;
  readers_.clear();
}
