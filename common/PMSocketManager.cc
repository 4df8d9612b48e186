#include "common/PMSocketManager.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/logging.h"
#include "common/PMClockCalls.h"
#include "common/PMSocketCalls.h"

using talk_base::Dispatcher;

namespace {

bool IsSelectable(int fd) {
  return fd >= 0 && fd < FD_SETSIZE;
}

// Monotonic now in microseconds: a change of the wall clock neither stretches
// nor cuts a wait. Read through the clock seam; not the system tick, because
// select waits in real time, which a test's manual tick does not follow.
int64_t NowMicros() {
  timespec ts;
  PMClkCalls().clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

void SignalEntry(int signum) {
  PMPosixSignalHandler::Instance()->OnPosixSignalReceived(signum);
}

// |socket| (new) when |made|; otherwise deletes it and gives null.
PMSocket* MadeOrNull(PMSocket* socket, bool made) {
  if (made)
    return socket;
  delete socket;
  return NULL;
}

}  // namespace

// PMEventDispatcher family ----------------------------------------------------

PMSignaler::PMSignaler(PMSocketManager* manager, bool* flag)
    : PMEventDispatcher(manager), flag_(flag), woken_(false) {}

void PMSignaler::OnEvent(uint32 /*ff*/, int /*err*/) {
  // A Refresh alone leaves the loop running.
  if (woken_.exchange(false) && flag_)
    *flag_ = false;
}

void PMSignaler::Signal() {
  // Raised before the byte goes in: the OnEvent that drains it must see it.
  woken_ = true;
  PMEventDispatcher::Signal();
}

void PMSignaler::Refresh() {
  PMEventDispatcher::Signal();
}

// POSIX signals ---------------------------------------------------------------

PMPosixSignalHandler* PMPosixSignalHandler::Instance() {
  static PMPosixSignalHandler* const instance = new PMPosixSignalHandler;
  return instance;
}

PMPosixSignalHandler::PMPosixSignalHandler() {
  if (pipe(afd_) < 0) {
    LOG_ERRNO(LS_ERROR) << "pipe failed";
    afd_[0] = afd_[1] = -1;
  } else {
    if (fcntl(afd_[0], F_SETFL, O_NONBLOCK) < 0)
      LOG_ERRNO(LS_WARNING) << "fcntl #1 failed";
    if (fcntl(afd_[1], F_SETFL, O_NONBLOCK) < 0)
      LOG_ERRNO(LS_WARNING) << "fcntl #2 failed";
  }
  for (int i = 0; i < kNumPosixSignals; ++i)
    received_signal_[i] = false;
}

void PMPosixSignalHandler::OnPosixSignalReceived(int signum) {
  if (signum < 0 || signum >= kNumPosixSignals)
    return;
  received_signal_[signum] = true;
  const int saved_errno = errno;  // a handler must leave errno as it found it
  const uint8_t b = 0;
  ssize_t ignored = write(afd_[1], &b, 1);
  (void)ignored;
  errno = saved_errno;
}

bool PMPosixSignalHandler::IsSignalSet(int signum) const {
  return signum >= 0 && signum < kNumPosixSignals && received_signal_[signum];
}

void PMPosixSignalHandler::ClearSignal(int signum) {
  if (signum >= 0 && signum < kNumPosixSignals)
    received_signal_[signum] = false;
}

PMPosixSignalDispatcher::PMPosixSignalDispatcher(PMSocketManager* owner) : owner_(owner) {
  owner_->Add(this);
}

PMPosixSignalDispatcher::~PMPosixSignalDispatcher() {
  owner_->Remove(this);
}

void PMPosixSignalDispatcher::OnPreEvent(uint32 /*ff*/) {
  uint8_t b[16];
  ssize_t ret = read(GetDescriptor(), b, sizeof(b));
  if (ret < 0)
    LOG_ERRNO(LS_WARNING) << "Error in read()";
  else if (ret == 0)
    LOG(LS_WARNING) << "Should have read at least one byte";
}

void PMPosixSignalDispatcher::OnEvent(uint32 /*ff*/, int /*err*/) {
  PMPosixSignalHandler* psh = PMPosixSignalHandler::Instance();
  for (int signum = 0; signum < PMPosixSignalHandler::kNumPosixSignals; ++signum) {
    if (!psh->IsSignalSet(signum))
      continue;
    psh->ClearSignal(signum);
    std::map<int, Handler>::iterator i = handlers_.find(signum);
    if (i == handlers_.end())
      LOG(LS_INFO) << "Received signal with no handler: " << signum;
    else
      (*i->second)(signum);
  }
}

int PMPosixSignalDispatcher::GetDescriptor() {
  return PMPosixSignalHandler::Instance()->GetDescriptor();
}

void PMPosixSignalDispatcher::SetHandler(int signum, Handler handler) {
  handlers_[signum] = handler;
}

void PMPosixSignalDispatcher::ClearHandler(int signum) {
  handlers_.erase(signum);
}

bool PMPosixSignalDispatcher::HasHandlers() {
  return !handlers_.empty();
}

// PMSocketManager -------------------------------------------------------------

PMSocketManager::PMSocketManager()
    : signal_wakeup_(NULL),
      hold_on_signaler_(NULL),
      fWait_(false),
      selecting_(false),
      removals_(0) {
  signal_wakeup_ = new PMSignaler(this, &fWait_);
}

PMSocketManager::~PMSocketManager() {
  signal_dispatcher_.reset();
  delete signal_wakeup_;
}

PMSocketManager* PMSocketManager::defaultSocketManager() {
  static PMSocketManager* const manager = new PMSocketManager;
  return manager;
}

PMSocket* PMSocketManager::CreateSocket(int type) {
  PMSocket* socket = new PMSocket(this);
  return MadeOrNull(socket, socket->Create(type));
}

PMSocket* PMSocketManager::CreateAsyncSocket(int type) {
  PMAsyncSocket* socket = new PMAsyncSocket(this);
  return MadeOrNull(socket, socket->Create(type));
}

PMSocket* PMSocketManager::WrapSocket(int s) {
  if (!IsSelectable(s)) {
    LOG(LS_ERROR) << "socket descriptor " << s << " not below FD_SETSIZE (" << FD_SETSIZE
                  << "); refused";
    if (s >= 0)
      PMSockCalls().close(s);
    return NULL;
  }
  PMAsyncSocket* socket = new PMAsyncSocket(s, this);
  return MadeOrNull(socket, socket->Initialize());
}

void PMSocketManager::Add(Dispatcher* dispatcher) {
  talk_base::CritScope cs(&crit_);
  if (std::find(dispatchers_.begin(), dispatchers_.end(), dispatcher) != dispatchers_.end())
    return;
  dispatchers_.push_back(dispatcher);
  // A select in progress watches only the descriptors it was given: a socket that joins now
  // (accepted elsewhere and moved here) would go unwatched until something else woke the loop.
  if (selecting_ && signal_wakeup_)
    signal_wakeup_->Refresh();
}

void PMSocketManager::Remove(Dispatcher* dispatcher) {
  talk_base::CritScope cs(&crit_);
  std::vector<Dispatcher*>::iterator i =
      std::find(dispatchers_.begin(), dispatchers_.end(), dispatcher);
  if (i == dispatchers_.end())
    return;
  dispatchers_.erase(i);
  ++removals_;
  // The loop's select holds its own reference to every descriptor in its
  // sets: a socket closed now would stay open in the system, its peer never
  // told, until that select returns (possibly never).
  if (selecting_)
    signal_wakeup_->Refresh();
}

void PMSocketManager::WakeUp() {
  signal_wakeup_->Signal();
}

int PMSocketManager::FillSets(const std::vector<Dispatcher*>& list,
                              Dispatcher* only,
                              const std::vector<Dispatcher*>* registered,
                              fd_set* rd,
                              fd_set* wr) {
  int fdmax = -1;
  for (size_t i = 0; i < list.size(); ++i) {
    Dispatcher* d = list[i];
    if (only && d != only)
      continue;
    // A held socket that left the manager is about to be closed, if it is not already.
    if (registered && std::find(registered->begin(), registered->end(), d) == registered->end())
      continue;
    const int fd = d->GetDescriptor();
    // Descriptors select cannot hold are refused where they are made; never
    // let one into a set.
    if (!IsSelectable(fd))
      continue;
    fdmax = std::max(fdmax, fd);
    const uint32 ff = d->GetRequestedEvents();
    if (ff & (talk_base::DE_READ | talk_base::DE_ACCEPT))
      FD_SET(fd, rd);
    if (ff & (talk_base::DE_WRITE | talk_base::DE_CONNECT))
      FD_SET(fd, wr);
  }
  return fdmax;
}

void PMSocketManager::Deliver(std::vector<Dispatcher*>* list, fd_set* rd, fd_set* wr) {
  for (size_t i = 0; i < list->size(); ++i) {
    Dispatcher* d = (*list)[i];
    const int fd = d->GetDescriptor();
    if (!IsSelectable(fd))
      continue;
    uint32 ff = 0;
    int err = 0;
    const bool readable = FD_ISSET(fd, rd);
    const bool writable = FD_ISSET(fd, wr);
    if (readable || writable) {
      socklen_t len = sizeof(err);
      if (PMSockCalls().getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
        err = 0;
    }
    if (readable) {
      FD_CLR(fd, rd);
      if (d->GetRequestedEvents() & talk_base::DE_ACCEPT)
        ff |= talk_base::DE_ACCEPT;
      else if (err || d->IsDescriptorClosed())
        ff |= talk_base::DE_CLOSE;
      else
        ff |= talk_base::DE_READ;
    }
    if (writable) {
      FD_CLR(fd, wr);
      if (d->GetRequestedEvents() & talk_base::DE_CONNECT)
        ff |= err ? talk_base::DE_CLOSE : talk_base::DE_CONNECT;
      else
        ff |= talk_base::DE_WRITE;
    }
    if (ff) {
      d->OnPreEvent(ff);
      d->OnEvent(ff, err);
    }
  }
}

bool PMSocketManager::SelectFailedForGood(int select_errno, uint32_t removals_at_fill) {
  if (select_errno == EINTR)
    return false;
  if (select_errno == EBADF) {
    // A dispatcher unregistered on another thread after the sets were filled and closed its
    // descriptor before select looked at it: the next cycle watches only what is registered.
    // With nothing unregistered meanwhile, a registered descriptor itself is bad, and waiting
    // again would only fail again.
    talk_base::CritScope cs(&crit_);
    if (removals_ != removals_at_fill)
      return false;
  }
  errno = select_errno;
  LOG_ERRNO(LS_ERROR) << "select";
  return true;
}

bool PMSocketManager::Wait(int cms, bool process_io) {
  return Loop(cms, process_io) != -1;
}

int PMSocketManager::Wait2(int cms, bool process_io) {
  return Loop(cms, process_io);
}

int PMSocketManager::Loop(int cms, bool process_io) {
  timeval tv;
  timeval* ptv = NULL;
  int64_t stop = 0;
  if (cms != -1) {
    // A negative limit other than -1 gives select a negative time: it fails
    // and the wait reports the failure.
    tv.tv_sec = cms / 1000;
    tv.tv_usec = (cms % 1000) * 1000;
    ptv = &tv;
    stop = NowMicros() + static_cast<int64_t>(cms) * 1000;
  }
  fd_set rd, wr;
  fWait_ = true;
  while (fWait_) {
    // Cleared every cycle: a descriptor left in a set by a dispatcher that
    // unregistered during the last pass must not reach select (it may be
    // closed by now).
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    int fdmax;
    uint32_t removals;
    {
      talk_base::CritScope cs(&crit_);
      fdmax = FillSets(dispatchers_, process_io ? NULL : signal_wakeup_, NULL, &rd, &wr);
      selecting_ = process_io;
      removals = removals_;
    }
    int n = PMSockCalls().select(fdmax + 1, &rd, &wr, NULL, ptv);
    const int select_errno = errno;
    {
      talk_base::CritScope cs(&crit_);
      selecting_ = false;
      if (n > 0)
        Deliver(&dispatchers_, &rd, &wr);
    }
    if (n < 0) {
      if (SelectFailedForGood(select_errno, removals))
        return -1;
    } else if (n == 0) {
      return 0;
    }
    if (ptv) {
      // What is left until the stop time; select may also have changed tv.
      int64_t remaining = stop - NowMicros();
      if (remaining < 0)
        remaining = 0;
      tv.tv_sec = static_cast<time_t>(remaining / 1000000);
      tv.tv_usec = static_cast<suseconds_t>(remaining % 1000000);
    }
  }
  return 1;
}

int PMSocketManager::HoldOnSockets(PMSocket** sockets, int count) {
  std::vector<Dispatcher*> held;
  for (int i = 0; i < count; ++i) {
    PMAsyncSocket* async = dynamic_cast<PMAsyncSocket*>(sockets[i]);
    if (async)
      held.push_back(async);
    else
      LOG(LS_ERROR) << "HoldOnSockets: socket " << i << " is not asynchronous; skipped";
  }
  PMHoldOnSignaler* signaler = new PMHoldOnSignaler(this, &fWait_);
  held.push_back(signaler);
  {
    talk_base::CritScope cs(&crit_);
    hold_on_signaler_ = signaler;
  }
  const int kHoldOnTimerMs = 1000;
  LOG(LS_INFO) << "HoldOnSockets - set timer:" << kHoldOnTimerMs;
  fd_set rd, wr;
  fWait_ = true;
  int result = 1;
  while (fWait_) {
    FD_ZERO(&rd);
    FD_ZERO(&wr);
    int fdmax;
    uint32_t removals;
    {
      talk_base::CritScope cs(&crit_);
      fdmax = FillSets(held, NULL, &dispatchers_, &rd, &wr);
      removals = removals_;
    }
    // Set afresh every cycle: Linux's select writes the time not slept back,
    // which would leave zero after the first time-out and make the loop spin.
    timeval tv;
    tv.tv_sec = kHoldOnTimerMs / 1000;
    tv.tv_usec = (kHoldOnTimerMs % 1000) * 1000;
    int n = PMSockCalls().select(fdmax + 1, &rd, &wr, NULL, &tv);
    if (n < 0) {
      if (!SelectFailedForGood(errno, removals))
        continue;
      result = -1;
      break;
    }
    if (n == 0) {
      signaler->OnEvent(0, 0);
      LOG(LS_INFO) << "Time out, fWait_:" << fWait_;
      continue;
    }
    LOG(LS_INFO) << "signaled descriptors";
    talk_base::CritScope cs(&crit_);
    Deliver(&held, &rd, &wr);
  }
  {
    // Under the lock, so a StopHoldOn never signals a deleted signaler.
    talk_base::CritScope cs(&crit_);
    hold_on_signaler_ = NULL;
    delete signaler;
  }
  return result;
}

void PMSocketManager::StopHoldOn() {
  talk_base::CritScope cs(&crit_);
  if (hold_on_signaler_) {
    LOG(LS_INFO) << "StopHoldOn - Signal";
    hold_on_signaler_->Signal();
  }
}

bool PMSocketManager::SetPosixSignalHandler(int signum, SignalHandler handler) {
  if (handler == SIG_IGN || handler == SIG_DFL) {
    if (!InstallSignal(signum, handler))
      return false;
    if (signal_dispatcher_) {
      signal_dispatcher_->ClearHandler(signum);
      if (!signal_dispatcher_->HasHandlers())
        signal_dispatcher_.reset();
    }
    return true;
  }
  // The pipe and its object exist before the entry function can run, so a
  // signal never makes them inside the handler.
  PMPosixSignalHandler::Instance();
  if (!signal_dispatcher_)
    signal_dispatcher_.reset(new PMPosixSignalDispatcher(this));
  signal_dispatcher_->SetHandler(signum, handler);
  return InstallSignal(signum, &SignalEntry);
}

bool PMSocketManager::InstallSignal(int signum, SignalHandler handler) {
  struct sigaction act;
  if (sigemptyset(&act.sa_mask) != 0) {
    LOG_ERRNO(LS_ERROR) << "Couldn't set mask";
    return false;
  }
  act.sa_handler = handler;
  act.sa_flags = SA_RESTART;
  if (sigaction(signum, &act, NULL) != 0) {
    LOG_ERRNO(LS_ERROR) << "Couldn't set sigaction";
    return false;
  }
  return true;
}
