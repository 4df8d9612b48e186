/*
 * Moves packets of several message types over one PMLanStream channel, on a transporter thread
 * that is either the one given to Init, the current PBC service's thread, or a thread of its own.
 * On the transporter thread, sends write to the channel at once. From any other thread they are
 * posted: an asynchronous send carries a pooled copy (PacketCopy drawing on CopyPool), and a
 * synchronous one carries a PendingSyncSend whose result the caller waits for, for a bounded time.
 * A PMLanTransporterStream is created per stream type on demand, kept in streams_ under
 * streams_crit_ and attached to the hub; write and read events reach it through RaiseEvent. Init
 * comes before Start. Stop does its work through StopHere on the transporter thread, which ends
 * listening, destroys the streams and clears queued messages.
 */
#include "LanDomain/PMLanMSGTransporter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "LanDomain/TransporterThread.h"
#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPBCService.h"
#include "RERireza/PMPacketHeader.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocketManager.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// Each wait of an asynchronous SendPacket.
const int kSendWaitSeconds = 10;
// Callers may pass null for written or error; the value is then dropped.
void Store(uint32_t* out, uint32_t value) {
  if (out)
    *out = value;
}

void Store(int* out, int value) {
  if (out)
    *out = value;
}

}  // namespace

// A synchronous send from another thread: shared by the caller, who may stop waiting, and the
// transporter thread, which may finish later; neither writes into what the other let go.
struct PMLanMSGTransporter::PendingSyncSend {
  // A send stays kPending until the transporter thread takes it up (kRunning, then kDone). After
  // its wait, the caller turns kPending or kRunning into kAbandoned. SyncSendData's destructor
  // turns a kPending send that never ran into kDropped. Each side changes the phase under crit
  // only when it finds the phase it expects, so results are stored only while the caller still
  // waits.
  enum Phase { kPending, kRunning, kDone, kAbandoned, kDropped };

  // A manual-reset event that starts unset: once Set, every later Wait returns at once, so the
  // caller cannot miss a Set that came before its Wait.
  PendingSyncSend() : done(true, false) {}

  talk_base::CriticalSection crit;
  Phase phase PM_GUARDED_BY(crit) = kPending;
  // Set before the send is posted, read-only afterwards.
  bool all = false;
  uint32_t type = 0;
  int seconds = 0;
  int microseconds = 0;
  std::vector<char> bytes;  // a copy: the caller may return before the write
  // The results.
  StreamResult result PM_GUARDED_BY(crit) = SR_ERROR;
  uint32_t written PM_GUARDED_BY(crit) = 0;
  int error PM_GUARDED_BY(crit) = 0;
  talk_base::Event done;  // manual reset: set once the phase is final for the caller
};

// The posted form of a synchronous send. A message dropped unrun (the thread stopped) tells the
// waiting caller at once.
class PMLanMSGTransporter::SyncSendData : public talk_base::MessageData {
 public:
  explicit SyncSendData(std::shared_ptr<PendingSyncSend> send) : send_(std::move(send)) {}
  // Runs when OnMessage is finished with the message, and also when a queued message is cleared
  // unrun. After a run the phase is no longer kPending, so only an unrun send is marked kDropped
  // and wakes its caller.
  ~SyncSendData() override {
    talk_base::CritScope cs(&send_->crit);
    if (send_->phase == PendingSyncSend::kPending) {
      send_->phase = PendingSyncSend::kDropped;
      send_->done.Set();
    }
  }
  const std::shared_ptr<PendingSyncSend>& send() const { return send_; }

 private:
  std::shared_ptr<PendingSyncSend> send_;
};

// Room for the copies of sends posted from other threads, handed back after the write, so that
// a stream of large messages does not fault fresh memory in for each one (the writer's thread
// allocates, the transporter's frees). Shared with the copies, which may outlive the
// transporter in a queue. Any thread.
class PMLanMSGTransporter::CopyPool {
 public:
  // Room holding a copy of |length| bytes at |buffer|; false without memory.
  bool Fill(std::vector<char>* room, const void* buffer, uint32_t length) {
    {
      // Reuses a pooled vector when one is free, and kept_ shrinks by its capacity. The assign
      // happens outside the lock and may still reallocate for a longer length; bad_alloc gives
      // false.
      talk_base::CritScope cs(&crit_);
      if (!free_.empty()) {
        room->swap(free_.back());
        free_.pop_back();
        kept_ -= room->capacity();
      }
    }
    try {
      room->assign(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  void Give(std::vector<char>* room) {
    talk_base::CritScope cs(&crit_);
    // The room is kept only if the pool's total capacity stays within kKeptBytes; otherwise the
    // vector stays in the copy and is freed with it.
    if (kept_ + room->capacity() <= kKeptBytes) {
      kept_ += room->capacity();
      free_.emplace_back();
      free_.back().swap(*room);
    }
  }

 private:
  // What a burst of sends waiting at once may keep allocated: 32 of the largest messages.
  static const size_t kKeptBytes = 32 * (PMPACKET_HEADER_SIZE + PMPACKET_MAX_BODY);
  talk_base::CriticalSection crit_;
  std::vector<std::vector<char>> free_ PM_GUARDED_BY(crit_);
  size_t kept_ PM_GUARDED_BY(crit_) = 0;  // the capacity held in free_
};

// The posted copy of an asynchronous send.
class PMLanMSGTransporter::PacketCopy : public talk_base::MessageData {
 public:
  PacketCopy(std::shared_ptr<CopyPool> pool, uint32_t type) : pool_(std::move(pool)), type_(type) {}
  // Hands the buffer back whether the copy was written or discarded unrun, even after the
  // transporter is gone, because pool_ keeps the pool alive.
  ~PacketCopy() override { pool_->Give(&bytes_); }
  bool Fill(const void* buffer, uint32_t length) { return pool_->Fill(&bytes_, buffer, length); }
  uint32_t type() const { return type_; }
  const char* data() const { return bytes_.data(); }
  uint32_t length() const { return static_cast<uint32_t>(bytes_.size()); }

 private:
  std::shared_ptr<CopyPool> pool_;
  uint32_t type_;
  std::vector<char> bytes_;
};

// copies_ is created here so that every PacketCopy of this transporter shares one pool; the state
// stays CHANNEL_STOPPED until Init.
PMLanMSGTransporter::PMLanMSGTransporter()
    : thread_(NULL),
      scheduler_(NULL),
      copies_(std::make_shared<CopyPool>()),
      hub_(NULL),
      channel_(NULL),
      listening_(0),
      state_(CHANNEL_STOPPED),
      host_(false),
      started_(false),
      last_heard_(0),
      peer_major_(0),
      peer_minor_(0),
      missed_checks_(0),
      over_threshold_(false),
      stop_done_(false) {}

// Stop also runs when streams exist without Start having been called, so streams handed out by
// GetTransportStream are always detached from the hub and deleted.
PMLanMSGTransporter::~PMLanMSGTransporter() {
  bool streams_left;
  {
    talk_base::CritScope cs(&streams_crit_);
    streams_left = !streams_.empty();
  }
  if (started_ || streams_left)
    Stop();
  // Waits for an accept signal being handled on the creator's thread; afterwards none comes.
  disconnect_all();
  // A replacement posted just before is handled (handed back to the hub) before the object
  // goes, rather than dropped under a dispatch in progress.
  if (!own_thread_ && thread_ && !thread_->IsCurrent())
    thread_->Send(this, MSG_FLUSH);
  own_thread_.reset();
  own_scheduler_.reset();
}

bool PMLanMSGTransporter::Init(talk_base::Thread* thread,
                               PMLanStream* channel,
                               PMLanStreamHub* hub,
                               bool host) {
  // Thread choice: the given thread, with scheduler_ left null so Start schedules no alive check;
  // otherwise the current PBC service's thread and scheduler; otherwise an own thread serving an
  // own scheduler.
  if (thread) {
    thread_ = thread;
  } else if (PMPBCService* service = PMPBCServiceManager::Instance()->GetCurrentPBCService()) {
    thread_ = service->Thread;
    scheduler_ = service->Scheduler;
  }
  if (!thread_) {
    // Supervised like a controller's transporter: the own thread serves its own scheduler.
    own_thread_.reset(new TransporterThread(hub ? hub->GetSessionSocketManager() : NULL));
    own_scheduler_.reset(new PMScheduler);
    own_scheduler_->Init(own_thread_.get());
    own_thread_->SetScheduler(own_scheduler_.get());
    thread_ = own_thread_.get();
    scheduler_ = own_scheduler_.get();
  }
  hub_ = hub;
  host_ = host;
  // The hub's accept signals reach this transporter from here on; disconnect_all in the destructor
  // undoes the connection.
  if (hub_) {
    hub_->SignalBeforeChannelAccepted.connect(this, &PMLanMSGTransporter::BeforeChannelAccepted);
    hub_->SignalAfterChannelAccepted.connect(this, &PMLanMSGTransporter::AfterChannelAccepted);
  }
  if (channel)
    TakeChannel(channel);
  // Connected even without a channel; writes then fail in WriteToChannel with
  // PMSTREAM_ERROR_CLOSED.
  state_ = CHANNEL_CONNECTED;
  return true;
}

// Returns true at once while started. Listening begins before the own thread starts, and it is
// undone when that thread fails to start.
bool PMLanMSGTransporter::Start() {
  if (started_)
    return true;
  if (PMLanStream* channel = channel_)
    Listen(channel, true);
  if (own_thread_) {
    own_scheduler_->Start();
    if (!own_thread_->Start()) {
      LOG(LS_ERROR) << "PMLanMSGTransporter - thread start failed!!!";
      if (PMLanStream* channel = channel_)
        Listen(channel, false);
      return false;
    }
  }
  // last_heard_ is reset here; with a scheduler, an alive check is then scheduled every
  // kPMTransporterAliveCheckMs.
  last_heard_ = Now();
  if (scheduler_)
    scheduler_->AddSchedule(kPMTransporterAliveCheckMs, this, NULL);
  started_ = true;
  // What came before the channel was listened to raised its one event to nobody.
  thread_->Post(this, MSG_CHECK_INPUT);
  return true;
}

// An own thread is stopped first, so StopHere then runs on the caller's thread with no dispatch in
// progress. With a borrowed thread, seen from outside it, MSG_STOP is sent and waited for. If
// stop_done_ is still false, the message was not handled there, and StopHere runs here instead.
void PMLanMSGTransporter::Stop() {
  if (own_thread_) {
    own_thread_->Stop();
  } else if (thread_ && !thread_->IsCurrent()) {
    // The state is the transporter thread's: the work is done there while it runs.
    stop_done_ = false;
    thread_->Send(this, MSG_STOP);
    if (stop_done_)
      return;
  }
  StopHere();
}

// The stream map is swapped out under the lock, and the streams are stopped, detached and deleted
// outside it. A GetTransportStream during this finds an empty map and creates a fresh stream.
void PMLanMSGTransporter::StopHere() {
  if (scheduler_)
    scheduler_->RemoveSchedule(this);
  if (PMLanStream* channel = channel_)
    Listen(channel, false);
  state_ = CHANNEL_STOPPED;
  started_ = false;
  std::map<uint32_t, PMLanTransporterStream*> streams;
  {
    talk_base::CritScope cs(&streams_crit_);
    streams.swap(streams_);
  }
  for (auto& entry : streams) {
    entry.second->Stop();
    if (hub_)
      hub_->DeattachStream(entry.first, entry.second);
    delete entry.second;
  }
  // Posted sends find nothing to send by now; synchronous senders hear it at once.
  if (thread_)
    thread_->Clear(this);
}

// Refused while started; the channel can change only between Stop and Start.
bool PMLanMSGTransporter::SetTransportChannel(PMLanStream* channel) {
  if (started_)
    return false;
  TakeChannel(channel);
  state_ = CHANNEL_CONNECTED;
  return true;
}

// One stream per type: it is created, initialised and started on first request under
// streams_crit_, and attached to the hub after the lock is released. Later calls for the same type
// return the same pointer until it is returned or StopHere runs.
PMLanTransporterStream* PMLanMSGTransporter::GetTransportStream(uint32_t type) {
  PMLanTransporterStream* stream;
  {
    talk_base::CritScope cs(&streams_crit_);
    std::map<uint32_t, PMLanTransporterStream*>::iterator it = streams_.find(type);
    if (it != streams_.end())
      return it->second;
    stream = new PMLanTransporterStream;
    stream->Init(type, this);
    stream->Start();
    streams_[type] = stream;
  }
  if (hub_)
    hub_->AttachStream(type, stream);
  return stream;
}

// Streams of other classes are ignored. A stream is stopped whether or not it is still mapped
// under its type, but only the mapped one is detached and deleted.
void PMLanMSGTransporter::ReturnTransportStream(PMStream* stream) {
  PMLanTransporterStream* mine = dynamic_cast<PMLanTransporterStream*>(stream);
  if (!mine)
    return;
  mine->Stop();
  {
    talk_base::CritScope cs(&streams_crit_);
    std::map<uint32_t, PMLanTransporterStream*>::iterator it = streams_.find(mine->type());
    if (it == streams_.end() || it->second != mine)
      return;
    streams_.erase(it);
  }
  if (hub_)
    hub_->DeattachStream(mine->type(), mine);
  delete mine;
}

void PMLanMSGTransporter::GetPeerVersion(unsigned char& major, unsigned char& minor) {
  major = peer_major_;
  minor = peer_minor_;
}

// ---------------------------------------------------------------------------------------------
// Sending

bool PMLanMSGTransporter::OnTransporterThread() const {
  return thread_ && thread_->IsCurrent();
}

bool PMLanMSGTransporter::SendPacket(uint32_t type, const void* buffer, uint32_t length) {
  return Send(MSG_SEND, type, buffer, length);
}

bool PMLanMSGTransporter::SendAllPacket(uint32_t type, const void* buffer, uint32_t length) {
  return Send(MSG_SEND_ALL, type, buffer, length);
}

// On the transporter thread the write happens now, and true comes back whatever its outcome. From
// elsewhere, true only means a copy was queued. False when there is no thread, or no memory for
// the copy.
bool PMLanMSGTransporter::Send(int id, uint32_t type, const void* buffer, uint32_t length) {
  if (OnTransporterThread()) {
    execSendPacket(type, static_cast<const char*>(buffer), length, id == MSG_SEND_ALL);
    return true;
  }
  if (!thread_)
    return false;
  std::unique_ptr<PacketCopy> copy(new (std::nothrow) PacketCopy(copies_, type));
  if (!copy || !copy->Fill(buffer, length))
    return false;
  thread_->Post(this, id, copy.release());
  return true;
}

StreamResult PMLanMSGTransporter::SyncSendPacket(uint32_t type,
                                                 const void* buffer,
                                                 uint32_t length,
                                                 uint32_t* written,
                                                 int* error,
                                                 int seconds,
                                                 int microseconds) {
  return SyncSend(false, type, buffer, length, written, error, seconds, microseconds);
}

StreamResult PMLanMSGTransporter::SyncSendPacketAll(uint32_t type,
                                                    const void* buffer,
                                                    uint32_t length,
                                                    uint32_t* written,
                                                    int* error) {
  return SyncSend(true, type, buffer, length, written, error, 0, 0);
}

StreamResult PMLanMSGTransporter::SyncSend(bool all,
                                           uint32_t type,
                                           const void* buffer,
                                           uint32_t length,
                                           uint32_t* written,
                                           int* error,
                                           int seconds,
                                           int microseconds) {
  // written is zeroed first, so every failure path below reports 0 bytes unless the write itself
  // sets a count.
  Store(written, 0);
  if (OnTransporterThread()) {
    return execSyncSendPacket(type, static_cast<const char*>(buffer), length, all, seconds,
                              microseconds, written, error);
  }
  if (!thread_) {
    Store(error, PMSTREAM_ERROR_CLOSED);
    return SR_ERROR;
  }
  // The bytes are copied, so the caller's buffer may go as soon as this returns, even if the write
  // happens later.
  std::shared_ptr<PendingSyncSend> send = std::make_shared<PendingSyncSend>();
  send->all = all;
  send->type = type;
  send->seconds = seconds;
  send->microseconds = microseconds;
  send->bytes.assign(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + length);
  thread_->Post(this, all ? MSG_SYNC_SEND_ALL : MSG_SYNC_SEND, new SyncSendData(send));
  // The caller's wait is bounded by kPMTransporterSyncSendWaitMs whatever seconds and microseconds
  // say; those bound only the channel write.
  send->done.Wait(kPMTransporterSyncSendWaitMs);

  talk_base::CritScope cs(&send->crit);
  // kAbandoned never appears here, since only this caller sets it. A kRunning write may still
  // finish later, but its results are discarded.
  switch (send->phase) {
    case PendingSyncSend::kDone:
      Store(written, send->written);
      Store(error, send->error);
      return send->result;
    case PendingSyncSend::kPending:
      // Never taken up: it will not be written now.
      send->phase = PendingSyncSend::kAbandoned;
      Store(error, PMSTREAM_ERROR_TRY_AGAIN);
      return SR_BLOCK;
    case PendingSyncSend::kRunning:
      send->phase = PendingSyncSend::kAbandoned;
      Store(error, ETIMEDOUT);
      return SR_ERROR;
    default:  // dropped: the transporter stopped
      Store(error, PMSTREAM_ERROR_CLOSED);
      return SR_ERROR;
  }
}

// Stopped: the packet is dropped silently. Replacing: a command is answered locally as not sent,
// and other types are dropped.
void PMLanMSGTransporter::execSendPacket(uint32_t type,
                                         const char* data,
                                         uint32_t length,
                                         bool all) {
  if (state_ == CHANNEL_STOPPED)
    return;
  if (state_ == CHANNEL_REPLACING) {
    SignalCommandSendError(type, data, length);
    return;
  }
  uint32_t written = 0;
  int error = 0;
  // Each asynchronous write waits at most kSendWaitSeconds on the channel.
  StreamResult result = WriteToChannel(data, length, all, kSendWaitSeconds, 0, &written, &error);
  AfterWrite(type, result, error,
             all ? "void PMLanMSGTransporter::execSendAllPacket(uint32, const void*, uint32)"
                 : "void PMLanMSGTransporter::execSendPacket(uint32, const void*, uint32)");
  // A command that did not go out whole was never received: its issuer hears so now rather
  // than never.
  if (result != SR_SUCCESS)
    SignalCommandSendError(type, data, length);
}

// Shared by direct calls on the transporter thread and by posted synchronous sends; while
// replacing, the outgoing stream is told to retry and the caller gets SR_BLOCK with
// PMSTREAM_ERROR_TRY_AGAIN.
StreamResult PMLanMSGTransporter::execSyncSendPacket(uint32_t type,
                                                     const char* data,
                                                     uint32_t length,
                                                     bool all,
                                                     int seconds,
                                                     int microseconds,
                                                     uint32_t* written,
                                                     int* error) {
  Store(written, 0);
  if (state_ == CHANNEL_STOPPED) {
    Store(error, PMSTREAM_ERROR_CLOSED);
    return SR_ERROR;
  }
  if (state_ == CHANNEL_REPLACING) {
    RaiseEvent(MsgType2ChannelType(type, true), talk_base::SE_WRITE, PMSTREAM_ERROR_TRY_AGAIN);
    Store(error, PMSTREAM_ERROR_TRY_AGAIN);
    return SR_BLOCK;
  }
  int e = 0;
  StreamResult result = WriteToChannel(data, length, all, seconds, microseconds, written, &e);
  Store(error, e);
  AfterWrite(type, result, e,
             all ? "int PMLanMSGTransporter::execSyncSendPacketAll(uint32, const void*, uint32, "
                   "uint32*, int*)"
                 : "int PMLanMSGTransporter::execSyncSendPacket(uint32, const void*, uint32, "
                   "uint32*, int*, int, int)");
  return result;
}

StreamResult PMLanMSGTransporter::WriteToChannel(const char* data,
                                                 uint32_t length,
                                                 bool all,
                                                 int seconds,
                                                 int microseconds,
                                                 uint32_t* written,
                                                 int* error) {
  // channel_ is read once, so the null check and the write use the same channel. SyncWriteAll
  // takes no timeout, so seconds and microseconds apply only to SyncWrite.
  PMLanStream* channel = channel_;
  if (!channel) {
    Store(error, PMSTREAM_ERROR_CLOSED);
    return SR_ERROR;
  }
  size_t count = 0;
  StreamResult result =
      all ? channel->SyncWriteAll(data, length, &count, error)
          : channel->SyncWrite(data, length, &count, error, seconds, microseconds);
  // The count the channel reports is passed on even when the write fails, so a partial write shows
  // its length.
  Store(written, static_cast<uint32_t>(count));
  return result;
}

// Every write, successful or not, raises SE_WRITE on the outgoing stream for the type, with the
// write's error; the failure log names the calling operation through |who|.
void PMLanMSGTransporter::AfterWrite(uint32_t type,
                                     StreamResult result,
                                     int error,
                                     const char* who) {
  if (result != SR_SUCCESS)
    LOG(LS_ERROR) << who << ": "
                  << " Send lan msg error";
  RaiseEvent(MsgType2ChannelType(type, true), talk_base::SE_WRITE, error);
}

// Types that map to 0 raise nothing. The stream is looked up under the lock but signalled outside
// it.
void PMLanMSGTransporter::RaiseEvent(uint32_t stream_type, int event, int error) {
  if (stream_type == 0)
    return;
  PMLanTransporterStream* stream = NULL;
  {
    talk_base::CritScope cs(&streams_crit_);
    std::map<uint32_t, PMLanTransporterStream*>::iterator it = streams_.find(stream_type);
    if (it != streams_.end())
      stream = it->second;
  }
  if (stream)
    stream->SignalEvent(stream, event, error);
}

// Builds a reply locally: a COMMAND_RETURN packet with error PMCMD_ERROR_NOT_SENT for the command
// body after the header. It is placed as readable input on the incoming command stream, created if
// missing, so the issuer receives a failed reply. The result is false for other types, buffers
// shorter than the header, a stopped transporter, or any build or buffer failure. It is true when
// the reply was delivered, or when the command asks for no return.
bool PMLanMSGTransporter::SignalCommandSendError(uint32_t type,
                                                 const void* buffer,
                                                 uint32_t length) {
  if (type != PMMSG_TYPE_COMMAND || length < PMPACKET_HEADER_SIZE || state_ == CHANNEL_STOPPED)
    return false;
  PMDictionary result;
  PMSetErrorCode(result, PMCMD_ERROR_NOT_SENT);
  uint8_t* answer = NULL;
  const int answer_length = PMCommandManager::CreateCommandReturn(
      const_cast<uint8_t*>(static_cast<const uint8_t*>(buffer)) + PMPACKET_HEADER_SIZE,
      static_cast<int>(length - PMPACKET_HEADER_SIZE), result, &answer);
  if (answer_length == 0)
    return true;  // the command asked for no return
  if (answer_length < 0)
    return false;
  size_t message_length = 0;
  unsigned char* message = PMBuildPacket(PMMSG_TYPE_COMMAND_RETURN, false, answer,
                                         static_cast<size_t>(answer_length), &message_length);
  free(answer);
  if (!message)
    return false;
  PMLanTransporterStream* incoming = GetTransportStream(MsgType2ChannelType(type, false));
  const bool held = incoming->SetReceiveBuffer(message, static_cast<uint32_t>(message_length));
  free(message);
  if (!held)
    return false;
  incoming->SignalEvent(incoming, talk_base::SE_READ, 0);
  return true;
}

// Command-family types map to the command streams and DATA to the data streams; DATA_ACK always
// maps to the data out stream, and any other type maps to 0.
uint32_t PMLanMSGTransporter::MsgType2ChannelType(uint32_t type, bool outgoing) {
  switch (type) {
    case PMMSG_TYPE_DIRECT_COMMAND:
    case PMMSG_TYPE_COMMAND:
    case PMMSG_TYPE_DIRECT_RETURN:
    case PMMSG_TYPE_COMMAND_RETURN:
    case PMMSG_TYPE_PING:
    case PMMSG_TYPE_DELIVER_MESSAGE:
    case PMMSG_TYPE_JOB:
    case PMMSG_TYPE_COMMAND_RESERVED:
      return outgoing ? PMSTREAM_TYPE_COMMAND_OUT : PMSTREAM_TYPE_COMMAND_IN;
    case PMMSG_TYPE_DATA:
      return outgoing ? PMSTREAM_TYPE_DATA_OUT : PMSTREAM_TYPE_DATA_IN;
    case PMMSG_TYPE_DATA_ACK:
      return PMSTREAM_TYPE_DATA_OUT;
    default:
      return 0;
  }
}

// Each case moves pdata into a unique_ptr and clears it, so the data is deleted exactly once, when
// the case ends.
void PMLanMSGTransporter::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case MSG_SEND:
    case MSG_SEND_ALL: {
      std::unique_ptr<PacketCopy> copy(static_cast<PacketCopy*>(msg->pdata));
      msg->pdata = NULL;
      if (copy)
        execSendPacket(copy->type(), copy->data(), copy->length(), msg->message_id == MSG_SEND_ALL);
      break;
    }
    case MSG_SYNC_SEND:
    case MSG_SYNC_SEND_ALL: {
      std::unique_ptr<SyncSendData> data(static_cast<SyncSendData*>(msg->pdata));
      msg->pdata = NULL;
      if (!data)
        break;
      PendingSyncSend* send = data->send().get();
      {
        talk_base::CritScope cs(&send->crit);
        if (send->phase != PendingSyncSend::kPending)
          break;  // the caller stopped waiting
        send->phase = PendingSyncSend::kRunning;
      }
      uint32_t written = 0;
      int error = 0;
      StreamResult result = execSyncSendPacket(send->type, send->bytes.data(),
                                               static_cast<uint32_t>(send->bytes.size()), send->all,
                                               send->seconds, send->microseconds, &written, &error);
      talk_base::CritScope cs(&send->crit);
      // Only a send that is still running records its results; if the caller abandoned it
      // meanwhile they are discarded. done is set in either case.
      if (send->phase == PendingSyncSend::kRunning) {
        send->phase = PendingSyncSend::kDone;
        send->result = result;
        send->written = written;
        send->error = error;
      }
      send->done.Set();
      break;
    }
    case MSG_RECOVER: {
      std::unique_ptr<talk_base::TypedMessageData<PMStream*>> data(
          static_cast<talk_base::TypedMessageData<PMStream*>*>(msg->pdata));
      msg->pdata = NULL;
      if (data)
        execRecoverTransportChannel(data->data());
      break;
    }
    case MSG_CHECK_INPUT:
      CheckInput();
      break;
    case MSG_CHANNEL_EVENT: {
      std::unique_ptr<talk_base::TypedMessageData<PostedChannelEvent>> data(
          static_cast<talk_base::TypedMessageData<PostedChannelEvent>*>(msg->pdata));
      msg->pdata = NULL;
      if (data)
        HandleChannelEvent(data->data().listening, data->data().event);
      break;
    }
    // stop_done_ tells the waiting Stop that StopHere has run on this thread.
    case MSG_STOP:
      StopHere();
      stop_done_ = true;
      break;
    // Does nothing: the destructor sends it only to wait until the transporter thread handles a
    // message for this object.
    case MSG_FLUSH:
      break;
    // Data of unknown message ids is deleted here.
    default:
      delete msg->pdata;
      msg->pdata = NULL;
      break;
  }
}
