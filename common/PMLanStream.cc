#include "common/PMLanStream.h"

#include <sys/socket.h>

#include <cerrno>

#include "base/dispatcher.h"
#include "base/logging.h"
#include "common/PMSystemTick.h"

using talk_base::IsBlockingError;
using talk_base::SR_BLOCK;
using talk_base::SR_EOS;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

const int kDefaultConnectTimeout = 15;
const int kDefaultReadTimeout = 10;
const int kDefaultWriteTimeout = 75;
const int kWriteAllAttemptSeconds = 10;
const size_t kScratchSize = 262144;
// Consecutive spurious failures (errors 0, 22 and 4) retried before the call
// gives up and reports the error.
const int kMaxSpuriousRetries = 100;

bool IsSpuriousError(int error) {
  return error == 0 || error == EINVAL || error == EINTR;
}

}  // namespace

PMLanStream::PMLanStream(PMSocket* socket)
    : socket_(NULL),
      connect_timeout_(kDefaultConnectTimeout),
      hold_(false),
      abort_(false),
      broken_(false),
      peer_gone_(false),
      packet_bound_(0),
      stream_type_(0) {
  read_timeout_ = kDefaultReadTimeout;
  write_timeout_ = kDefaultWriteTimeout;
  // Connected once for the stream's life: it only acts while the scratch
  // buffer exists (held on), so HoldOn and Continue need not change the
  // signal's connections from another thread while the loop emits it.
  hold_on_slot_.owner = this;
  SignalEvent.connect(&hold_on_slot_, &HoldOnSlot::OnEvent);
  Attach(socket);
}

PMLanStream::~PMLanStream() {
  SignalEvent.disconnect(&hold_on_slot_);
  delete Detach();
}

void PMLanStream::Attach(PMSocket* socket) {
  delete Detach();
  socket_ = socket;
  peer_gone_ = false;
  if (socket_) {
    socket_->SignalConnectEvent.connect(this, &PMLanStream::OnConnectEvent);
    socket_->SignalReadEvent.connect(this, &PMLanStream::OnReadEvent);
    socket_->SignalWriteEvent.connect(this, &PMLanStream::OnWriteEvent);
    socket_->SignalCloseEvent.connect(this, &PMLanStream::OnCloseEvent);
  }
}

PMSocket* PMLanStream::Detach() {
  PMSocket* socket = socket_;
  if (socket) {
    socket->SignalConnectEvent.disconnect(this);
    socket->SignalReadEvent.disconnect(this);
    socket->SignalWriteEvent.disconnect(this);
    socket->SignalCloseEvent.disconnect(this);
  }
  socket_ = NULL;
  return socket;
}

void PMLanStream::SetTimeoutInterval(int seconds) {
  read_timeout_ = seconds;
  write_timeout_ = seconds;
}

talk_base::StreamState PMLanStream::GetState() const {
  // Closed by us (Close, or a torn write), or refused for good by the peer, counts as closed
  // although the socket is still open.
  if (!socket_ || broken_ || abort_ || peer_gone_)
    return talk_base::SS_CLOSED;
  switch (socket_->GetState()) {
    case talk_base::Socket::CS_CONNECTING:
      return talk_base::SS_OPENING;
    case talk_base::Socket::CS_CONNECTED:
      return talk_base::SS_OPEN;
    default:
      return talk_base::SS_CLOSED;
  }
}

StreamResult PMLanStream::Read(void* buffer, size_t len, size_t* read, int* error) {
  int n = socket_->Recv(buffer, len);
  if (n < 0) {
    if (IsBlockingError(socket_->GetError()))
      return SR_BLOCK;
    if (error)
      *error = socket_->GetError();
    return SR_ERROR;
  }
  if (n == 0 && len != 0)
    return SR_EOS;
  if (read)
    *read = static_cast<size_t>(n);
  return SR_SUCCESS;
}

StreamResult PMLanStream::Write(const void* data, size_t len, size_t* written, int* error) {
  return SyncWrite(data, len, written, error, 0, 0);
}

void PMLanStream::Close() {
  if (socket_ && socket_->GetState() != talk_base::Socket::CS_CLOSED) {
    abort_ = true;
    socket_->WakeUp();
  }
}

StreamResult PMLanStream::SyncRead(void* buffer,
                                   size_t len,
                                   size_t* read,
                                   int* error,
                                   int seconds,
                                   int microseconds) {
  if (read)
    *read = 0;
  if (abort_) {
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  if (hold_) {
    if (error)
      *error = PMSTREAM_ERROR_TRY_AGAIN;
    return SR_BLOCK;
  }
  StreamResult result = SR_SUCCESS;
  if (error)
    *error = 0;
  if (seconds == 0 && microseconds == 0)
    seconds = read_timeout_;
  char* const out = static_cast<char*>(buffer);
  size_t pos = 0;
  int retries = 0;
  while (pos < len) {
    int n = socket_->Recv(out + pos, len - pos);
    if (n < 0 && IsBlockingError(socket_->GetError())) {
      const int w = socket_->Wait(static_cast<uint8_t>(talk_base::DE_READ), seconds, microseconds);
      if (w == 2 && abort_) {
        if (error)
          *error = socket_->GetError();
        result = SR_ERROR;
        break;
      }
      if (w == 1 || w == 2) {
        if (error)
          *error = PMSTREAM_ERROR_TRY_AGAIN;
        result = SR_BLOCK;
        break;
      }
      if (w == 0) {
        if (abort_ || socket_->GetState() == talk_base::Socket::CS_CLOSED) {
          if (error)
            *error = socket_->GetError();
          result = SR_ERROR;
          break;
        }
        if (hold_) {
          LOG(LS_INFO) << "Stream has hold on, stream type:" << stream_type_;
          if (error)
            *error = PMSTREAM_ERROR_TRY_AGAIN;
          result = SR_BLOCK;
          break;
        }
        continue;
      }
      // The wait failed: handled as a failed receive below.
    }
    if (n < 0) {
      const int e = socket_->GetError();
      if (IsSpuriousError(e) && ++retries <= kMaxSpuriousRetries)
        continue;
      LOG(LS_ERROR) << "virtual talk_base::StreamResult PMLanStream::SyncRead(void*, size_t, "
                       "size_t*, int*, int, int)"
                    << ": "
                    << "Socket error:" << e << ", stream type:" << stream_type_;
      if (error)
        *error = e;
      result = SR_ERROR;
      break;
    }
    retries = 0;
    pos += static_cast<size_t>(n);
  }
  if (read)
    *read = pos;
  return result;
}

StreamResult PMLanStream::SyncWrite(const void* data,
                                    size_t len,
                                    size_t* written,
                                    int* error,
                                    int seconds,
                                    int microseconds) {
  return DoSyncWrite(static_cast<const char*>(data), len, written, error, seconds, microseconds,
                     true);
}

StreamResult PMLanStream::DoSyncWrite(const char* data,
                                      size_t len,
                                      size_t* written,
                                      int* error,
                                      int seconds,
                                      int microseconds,
                                      bool close_on_partial) {
  if (hold_)
    return SR_BLOCK;
  if (broken_) {
    if (written)
      *written = 0;
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  StreamResult result = SR_SUCCESS;
  int cause = 0;
  if (seconds == 0 && microseconds == 0)
    seconds = write_timeout_;
  size_t pos = 0;
  int retries = 0;
  while (pos < len) {
    size_t piece = len - pos;
    if (packet_bound_ > 0 && piece > static_cast<size_t>(packet_bound_))
      piece = static_cast<size_t>(packet_bound_);
    int n = socket_->Send(data + pos, piece);
    if (n < 0 && IsBlockingError(socket_->GetError())) {
      // Only writability ends this wait: input waiting to be read must not
      // turn it into a busy loop that never times out.
      const int w = socket_->Wait(static_cast<uint8_t>(talk_base::DE_WRITE | talk_base::DE_CONNECT),
                                  seconds, microseconds);
      if (w == 1) {
        if (written)
          *written = pos;
        result = SR_BLOCK;
        cause = ETIMEDOUT;
        LOG(LS_INFO) << "socket send failed, blocked, written:" << pos
                     << " ,stream type:" << stream_type_;
        break;
      }
      if (w == 0)
        continue;
      if (w == 2 && hold_) {
        // Held on mid-write: the hold-on discards the torn message on both
        // sides, so the stream stays usable.
        if (written)
          *written = pos;
        return SR_BLOCK;
      }
      // Woken otherwise, or the wait failed: handled as a failed send below.
    }
    if (n < 0) {
      const int e = socket_->GetError();
      if (IsSpuriousError(e) && ++retries <= kMaxSpuriousRetries)
        continue;
      if (error)
        *error = e;
      if (written)
        *written = pos;
      result = SR_ERROR;
      cause = e;
      // The connection is gone: no later write can succeed, whether or not the event loop has
      // seen the end yet. Reads still take what the peer sent before.
      if (e == EPIPE || e == ECONNRESET || e == ENOTCONN)
        peer_gone_ = true;
      LOG(LS_ERROR) << "virtual talk_base::StreamResult PMLanStream::SyncWrite(const void*, "
                       "size_t, size_t*, int*, int, int)"
                    << ": "
                    << "Socket write - write error, error:" << e << ", written:" << pos
                    << ", stream type:" << stream_type_;
      break;
    }
    retries = 0;
    pos += static_cast<size_t>(n);
  }
  if (result == SR_SUCCESS) {
    if (written)
      *written = len;
  } else if (close_on_partial && pos > 0) {
    CloseBroken(pos, len);
    if (error)
      *error = cause;
    result = SR_ERROR;
  }
  return result;
}

void PMLanStream::CloseBroken(size_t written, size_t len) {
  LOG(LS_ERROR) << "Stream closed after a partial write, written:" << written << " of " << len
                << ", stream type:" << stream_type_;
  broken_ = true;
  abort_ = true;
  socket_->Shutdown(SHUT_RDWR);
  socket_->WakeUp();
}

StreamResult PMLanStream::SyncReadAll(void* buffer,
                                      size_t len,
                                      size_t* read,
                                      int* error,
                                      int tries,
                                      int seconds,
                                      int microseconds) {
  if (read)
    *read = 0;
  if (hold_)
    return SR_BLOCK;
  StreamResult result = SR_SUCCESS;
  int count = tries > 0 ? 0 : -1;
  char* const out = static_cast<char*>(buffer);
  size_t pos = 0;
  while (pos < len && count < tries) {
    size_t got = 0;
    int e = 0;
    result = SyncRead(out + pos, len - pos, &got, &e, seconds, microseconds);
    if ((result == SR_ERROR && e != PMSTREAM_ERROR_INTERRUPTED) || (result == SR_BLOCK && hold_)) {
      if (error)
        *error = e;
      return result;
    }
    pos += got;
    if (result == SR_EOS)
      LOG(LS_INFO) << "socket eos!!! stream type:" << stream_type_;
    if (got == 0) {
      if (count == -1)
        break;
      ++count;
      LOG(LS_INFO) << "Try to read again. Times:" << count << ", stream type:" << stream_type_;
    } else if (count != -1) {
      count = 0;
    }
  }
  if (count < tries) {
    if (read)
      *read = pos;
    return result;
  }
  if (error)
    *error = -1;
  LOG(LS_ERROR) << "Try to read data over max try time - failed. stream type:" << stream_type_;
  return SR_ERROR;
}

StreamResult PMLanStream::SyncWriteAll(const void* data, size_t len, size_t* written, int* error) {
  if (hold_)
    return SR_BLOCK;
  // A stall is noticed within the write time-out even when that is shorter
  // than the usual 10 s per attempt.
  int attempt = kWriteAllAttemptSeconds;
  if (write_timeout_ > 0 && write_timeout_ < attempt)
    attempt = write_timeout_;
  const char* const in = static_cast<const char*>(data);
  size_t pos = 0;
  uint32_t last_progress = PMGetTicks();
  while (pos < len) {
    size_t got = 0;
    int e = 0;
    StreamResult result = DoSyncWrite(in + pos, len - pos, &got, &e, attempt, 0, false);
    if (result == SR_ERROR) {
      if (error)
        *error = e;
      if (written)
        *written = pos + got;
      if (pos + got > 0 && e != PMSTREAM_ERROR_CLOSED)
        CloseBroken(pos + got, len);
      return SR_ERROR;
    }
    if (result == SR_BLOCK && hold_)
      return SR_BLOCK;
    if (result == SR_BLOCK) {
      LOG(LS_INFO) << "sync write failed, block. written:" << got
                   << ", stream type:" << stream_type_;
    }
    if (got > 0)
      last_progress = PMGetTicks();
    pos += got;
    if (result == SR_BLOCK && write_timeout_ >= 0 &&
        PMTickDiff(PMGetTicks(), last_progress) >= write_timeout_ * 1000) {
      // The peer took nothing for the whole write time-out: stop holding the
      // writer (and whatever lock it holds) and end the torn message.
      CloseBroken(pos, len);
      if (error)
        *error = ETIMEDOUT;
      if (written)
        *written = pos;
      return SR_ERROR;
    }
  }
  if (written)
    *written = len;
  return SR_SUCCESS;
}

bool PMLanStream::HoldOn() {
  {
    talk_base::CritScope cs(&scratch_crit_);
    if (!scratch_)
      scratch_.reset(new char[kScratchSize]);
  }
  hold_ = true;
  socket_->WakeUp();
  return true;
}

void PMLanStream::Continue() {
  {
    talk_base::CritScope cs(&scratch_crit_);
    scratch_.reset();
  }
  socket_->CleanUpReceiveBuffer();
  // While held, every read and write returns at once, so a wake-up still pending now is one
  // that no wait took: the hold's own, when nothing waited as it began, or that of a reader
  // stopped during the hold after the hold had already ended its read. Left there, it would end
  // the first wait after the hold (the restarted feature's), which would take it for a hold-on.
  socket_->DropWakeUp();
  hold_ = false;
  LOG(LS_INFO) << "LanStream - continue, stream type:" << stream_type_;
}

void PMLanStream::AbortWait() {
  socket_->WakeUp();
}

talk_base::StreamResult PMLanStream::Connect(talk_base::SocketAddress address,
                                             int* error,
                                             int seconds,
                                             int microseconds) {
  if (error)
    *error = 0;
  if (abort_) {
    if (error)
      *error = PMSTREAM_ERROR_CLOSED;
    return SR_ERROR;
  }
  if (seconds == 0 && microseconds == 0)
    seconds = connect_timeout_;
  const int r = socket_->Connect(address);
  if (r < 0 && !IsBlockingError(socket_->GetError())) {
    if (error)
      *error = socket_->GetError();
    return SR_ERROR;
  }
  // A host name is looked up on the calling thread's message loop first, which a wait here
  // would hold up: its outcome comes as the socket's events.
  if (socket_->GetState() == talk_base::Socket::CS_CONNECTED || address.IsUnresolvedIP())
    return SR_SUCCESS;
  // The socket starts the connect without blocking and calls it started: only writability
  // with no pending socket error means the peer accepted. A refusal or a reset is the
  // socket's error, read by the wait.
  const int w = socket_->Wait(static_cast<uint8_t>(talk_base::DE_CONNECT | talk_base::DE_WRITE),
                              seconds, microseconds);
  switch (w) {
    case 0:
      return SR_SUCCESS;
    case 1:
      if (error)
        *error = ETIMEDOUT;
      return SR_BLOCK;
    case 2:
      if (abort_) {
        if (error)
          *error = PMSTREAM_ERROR_CLOSED;
        return SR_ERROR;
      }
      if (error)
        *error = PMSTREAM_ERROR_TRY_AGAIN;
      return SR_BLOCK;
    default:
      if (error)
        *error = socket_->GetError();
      return SR_ERROR;
  }
}

void PMLanStream::OnConnectEvent(talk_base::AsyncSocket* /*socket*/) {
  SignalEvent(this, talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE, 0);
}

void PMLanStream::OnReadEvent(talk_base::AsyncSocket* /*socket*/) {
  SignalEvent(this, talk_base::SE_READ, 0);
}

void PMLanStream::OnWriteEvent(talk_base::AsyncSocket* /*socket*/) {
  SignalEvent(this, talk_base::SE_WRITE, 0);
}

void PMLanStream::OnCloseEvent(talk_base::AsyncSocket* /*socket*/, int error) {
  SignalEvent(this, talk_base::SE_CLOSE, error);
}

void PMLanStream::HoldOnStreamEvent(talk_base::StreamInterface* /*stream*/,
                                    int events,
                                    int /*error*/) {
  talk_base::CritScope cs(&scratch_crit_);
  if (!scratch_)
    return;  // not held on
  static const char kPrefix[] =
      "void PMLanStream::HoldOnStreamEvent(talk_base::StreamInterface*, int, int)";
  switch (events) {
    case talk_base::SE_READ: {
      LOG(LS_INFO) << kPrefix << ": "
                   << "HoldOn SE_READ";
      size_t count = 0;
      if (Read(scratch_.get(), kScratchSize, &count, NULL) == SR_SUCCESS && count != 0)
        LOG(LS_INFO) << kPrefix << ": "
                     << "Read & drop bytes : " << count;
      break;
    }
    case talk_base::SE_WRITE:
      LOG(LS_INFO) << kPrefix << ": "
                   << "SSR SE_WRITE";
      break;
    case talk_base::SE_OPEN | talk_base::SE_READ | talk_base::SE_WRITE:
      LOG(LS_INFO) << kPrefix << ": "
                   << "SSR OPEN";
      break;
    case talk_base::SE_CLOSE:
      LOG(LS_INFO) << kPrefix << ": "
                   << "SSR SE_CLOSE";
      break;
    default:
      break;
  }
}
