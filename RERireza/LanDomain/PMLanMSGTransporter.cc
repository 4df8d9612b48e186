#include "RERireza/LanDomain/PMLanMSGTransporter.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "RERireza/CommandManager.h"
#include "RERireza/LanDomain/PMChannelCreateMsg.h"
#include "RERireza/LanDomain/PMLanStreamHub.h"
#include "RERireza/LanDomain/PMLanTransporterStream.h"
#include "RERireza/LanDomain/TransporterThread.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPBCService.h"
#include "RERireza/PMPacketHeader.h"
#include "base/dispatcher.h"
#include "base/event.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSocketManager.h"
#include "common/PMSystemTick.h"

using talk_base::SR_BLOCK;
using talk_base::SR_ERROR;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

const uint16_t kAliveCheck = 15;
const uint16_t kAliveAnswer = 16;
// Each wait for a part of an incoming message.
const int kReadWaitSeconds = 3;
// Each wait of an asynchronous SendPacket.
const int kSendWaitSeconds = 10;
const int kErrorTryAgain = 11;
const int kErrorStreamClosed = 88;
// Messages read from an old channel before it goes: it carries only what the peer wrote
// before it moved to the replacement, but a bound keeps a peer that goes on writing from
// holding the thread.
const int kMaxDrainedMessages = 4096;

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
  enum Phase { kPending, kRunning, kDone, kAbandoned, kDropped };

  PendingSyncSend() : done(true, false) {}

  talk_base::CriticalSection crit;  // guards phase and the results
  Phase phase = kPending;
  bool all = false;
  uint32_t type = 0;
  int seconds = 0;
  int microseconds = 0;
  std::vector<char> bytes;  // a copy: the caller may return before the write
  StreamResult result = SR_ERROR;
  uint32_t written = 0;
  int error = 0;
  talk_base::Event done;  // manual reset: set once the phase is final for the caller
};

// The posted form of a synchronous send. A message dropped unrun (the thread stopped) tells the
// waiting caller at once.
class PMLanMSGTransporter::SyncSendData : public talk_base::MessageData {
 public:
  explicit SyncSendData(std::shared_ptr<PendingSyncSend> send) : send_(std::move(send)) {}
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
    if (kept_ + room->capacity() <= kKeptBytes) {
      kept_ += room->capacity();
      free_.emplace_back();
      free_.back().swap(*room);
    }
  }

 private:
  // What a burst of sends waiting at once may keep allocated: 32 of the largest messages.
  static const size_t kKeptBytes = 32 * (PMPACKET_HEADER_SIZE + PMPACKET_MAX_BODY);
  talk_base::CriticalSection crit_;  // guards free_ and kept_
  std::vector<std::vector<char>> free_;
  size_t kept_ = 0;  // the capacity held in free_
};

// The posted copy of an asynchronous send.
class PMLanMSGTransporter::PacketCopy : public talk_base::MessageData {
 public:
  PacketCopy(std::shared_ptr<CopyPool> pool, uint32_t type) : pool_(std::move(pool)), type_(type) {}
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

PMLanMSGTransporter::PMLanMSGTransporter()
    : thread_(NULL),
      scheduler_(NULL),
      copies_(std::make_shared<CopyPool>()),
      hub_(NULL),
      channel_(NULL),
      state_(CHANNEL_STOPPED),
      host_(false),
      started_(false),
      last_heard_(0),
      peer_major_(0),
      peer_minor_(0),
      missed_checks_(0),
      over_threshold_(false),
      stop_done_(false) {}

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
  if (hub_) {
    hub_->SignalBeforeChannelAccepted.connect(this, &PMLanMSGTransporter::BeforeChannelAccepted);
    hub_->SignalAfterChannelAccepted.connect(this, &PMLanMSGTransporter::AfterChannelAccepted);
  }
  if (channel)
    TakeChannel(channel);
  state_ = CHANNEL_CONNECTED;
  return true;
}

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
  last_heard_ = Now();
  if (scheduler_)
    scheduler_->AddSchedule(kPMTransporterAliveCheckMs, this, NULL);
  started_ = true;
  // What came before the channel was listened to raised its one event to nobody.
  thread_->Post(this, MSG_CHECK_INPUT);
  return true;
}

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

bool PMLanMSGTransporter::SetTransportChannel(PMLanStream* channel) {
  if (started_)
    return false;
  TakeChannel(channel);
  state_ = CHANNEL_CONNECTED;
  return true;
}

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
  Store(written, 0);
  if (OnTransporterThread()) {
    return execSyncSendPacket(type, static_cast<const char*>(buffer), length, all, seconds,
                              microseconds, written, error);
  }
  if (!thread_) {
    Store(error, kErrorStreamClosed);
    return SR_ERROR;
  }
  std::shared_ptr<PendingSyncSend> send = std::make_shared<PendingSyncSend>();
  send->all = all;
  send->type = type;
  send->seconds = seconds;
  send->microseconds = microseconds;
  send->bytes.assign(static_cast<const char*>(buffer), static_cast<const char*>(buffer) + length);
  thread_->Post(this, all ? MSG_SYNC_SEND_ALL : MSG_SYNC_SEND, new SyncSendData(send));
  send->done.Wait(kPMTransporterSyncSendWaitMs);

  talk_base::CritScope cs(&send->crit);
  switch (send->phase) {
    case PendingSyncSend::kDone:
      Store(written, send->written);
      Store(error, send->error);
      return send->result;
    case PendingSyncSend::kPending:
      // Never taken up: it will not be written now.
      send->phase = PendingSyncSend::kAbandoned;
      Store(error, kErrorTryAgain);
      return SR_BLOCK;
    case PendingSyncSend::kRunning:
      send->phase = PendingSyncSend::kAbandoned;
      Store(error, ETIMEDOUT);
      return SR_ERROR;
    default:  // dropped: the transporter stopped
      Store(error, kErrorStreamClosed);
      return SR_ERROR;
  }
}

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
  StreamResult result = WriteToChannel(data, length, all, kSendWaitSeconds, 0, &written, &error);
  AfterWrite(type, result, error,
             all ? "void PMLanMSGTransporter::execSendAllPacket(uint32, const void*, uint32)"
                 : "void PMLanMSGTransporter::execSendPacket(uint32, const void*, uint32)");
  // A command that did not go out whole was never received: its issuer hears so now rather
  // than never.
  if (result != SR_SUCCESS)
    SignalCommandSendError(type, data, length);
}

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
    Store(error, kErrorStreamClosed);
    return SR_ERROR;
  }
  if (state_ == CHANNEL_REPLACING) {
    RaiseEvent(MsgType2ChannelType(type, true), talk_base::SE_WRITE, kErrorTryAgain);
    Store(error, kErrorTryAgain);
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
  PMLanStream* channel = channel_;
  if (!channel) {
    Store(error, kErrorStreamClosed);
    return SR_ERROR;
  }
  size_t count = 0;
  StreamResult result =
      all ? channel->SyncWriteAll(data, length, &count, error)
          : channel->SyncWrite(data, length, &count, error, seconds, microseconds);
  Store(written, static_cast<uint32_t>(count));
  return result;
}

void PMLanMSGTransporter::AfterWrite(uint32_t type,
                                     StreamResult result,
                                     int error,
                                     const char* who) {
  if (result != SR_SUCCESS)
    LOG(LS_ERROR) << who << ": "
                  << " Send lan msg error";
  RaiseEvent(MsgType2ChannelType(type, true), talk_base::SE_WRITE, error);
}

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

void PMLanMSGTransporter::SendAliveCheck() {
  unsigned char message[PMPACKET_HEADER_SIZE] = {0, kAliveCheck, 0, 0, 0, 0};
  SendPacket(kAliveCheck, message, sizeof(message));
}

void PMLanMSGTransporter::SendAliveReponse() {
  unsigned char message[PMPACKET_HEADER_SIZE] = {0, kAliveAnswer, 0, 0, 0, 0};
  SendPacket(kAliveAnswer, message, sizeof(message));
}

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

uint32_t PMLanMSGTransporter::MsgType2ChannelType(uint32_t type, bool outgoing) {
  switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
      return outgoing ? PMSTREAM_TYPE_COMMAND_OUT : PMSTREAM_TYPE_COMMAND_IN;
    case PMMSG_TYPE_DATA:
      return outgoing ? PMSTREAM_TYPE_DATA_OUT : PMSTREAM_TYPE_DATA_IN;
    case PMMSG_TYPE_DATA_ACK:
      return PMSTREAM_TYPE_DATA_OUT;
    default:
      return 0;
  }
}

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
    case MSG_STOP:
      StopHere();
      stop_done_ = true;
      break;
    case MSG_FLUSH:
      break;
    default:
      delete msg->pdata;
      msg->pdata = NULL;
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Receiving and supervision

uint32_t PMLanMSGTransporter::Now() const {
  return PMGetTicks();
}

void PMLanMSGTransporter::OnTransportChannelEvent(talk_base::StreamInterface* channel,
                                                  int event,
                                                  int /*error*/) {
  PMLanStream* current = channel_;
  if (!current || channel != current)
    return;  // an old channel's late event
  if (event == talk_base::SE_READ) {
    // Every read event is a sign of the peer, whatever it brings; it counts from its arrival.
    last_heard_ = Now();
    if (ReadMessage(current) == READ_BROKEN)
      OnChannelEnded();
  } else if (event == talk_base::SE_CLOSE) {
    OnChannelEnded();
  }
}

PMLanMSGTransporter::ReadOutcome PMLanMSGTransporter::ReadMessage(PMLanStream* from) {
  static const char kWho[] =
      "void PMLanMSGTransporter::OnTransportChannelEvent(talk_base::StreamInterface*, int, int)";
  PMPacketHeader header;
  size_t got = 0;
  int error = 0;
  StreamResult result =
      from->SyncReadAll(&header, sizeof(header), &got, &error, 0, kReadWaitSeconds, 0);
  if (result != SR_SUCCESS || got != sizeof(header)) {
    if (result == SR_SUCCESS || (got > 0 && got < sizeof(header))) {
      LOG(LS_ERROR) << "LanMSGTransporter read msg failed! - logic error, packet size/order issue";
      return READ_BROKEN;  // out of step: nothing after it can be framed
    }
    LOG(LS_ERROR) << kWho << ": "
                  << "LanMSGTransporter read msg failed! Error code:" << error;
    // A wait that brought nothing left the channel as it was; a failure ended it.
    return result == SR_BLOCK ? READ_NOTHING : READ_BROKEN;
  }
  const uint16_t type = header.GetType();
  const uint32_t payload = header.GetLength();
  const uint32_t total = static_cast<uint32_t>(sizeof(header)) + payload;
  // A message for a stream is read straight into that stream; the others into room of ours.
  const uint32_t stream_type = type == kAliveCheck ? 0 : MsgType2ChannelType(type, false);
  PMLanTransporterStream* stream = stream_type ? GetTransportStream(stream_type) : NULL;
  char* message = stream ? stream->ReceiveSpace(total) : ScratchSpace(total);
  if (!message) {
    LOG(LS_ERROR) << "LanMSGTransporter allocate buffer failed!";
    return READ_BROKEN;  // the payload cannot be taken off the channel
  }
  std::memcpy(message, &header, sizeof(header));
  if (payload > 0) {
    got = 0;
    error = 0;
    result =
        from->SyncReadAll(message + sizeof(header), payload, &got, &error, 0, kReadWaitSeconds, 0);
    if (result != SR_SUCCESS || got != payload) {
      // The header announced more than arrived in time: the rest cannot be framed.
      LOG(LS_ERROR) << kWho << ": "
                    << "LanMSGTransporter read msg failed! Error code:" << error;
      if (stream)
        stream->CommitReceive(0);
      return READ_BROKEN;
    }
  }
  if (type == kAliveCheck) {
    SendAliveReponse();
    return READ_DELIVERED;
  }
  if (!stream)
    return READ_DELIVERED;
  stream->CommitReceive(total);
  stream->SignalEvent(stream, talk_base::SE_READ, 0);
  return READ_DELIVERED;
}

char* PMLanMSGTransporter::ScratchSpace(uint32_t length) {
  if (scratch_.size() < length) {
    try {
      scratch_.resize(length);
    } catch (const std::bad_alloc&) {
      return NULL;
    }
  }
  return scratch_.data();
}

bool PMLanMSGTransporter::HasInput(PMLanStream* from) {
  PMSocket* socket = from ? from->GetSocket() : NULL;
  return socket && socket->Wait(static_cast<uint8_t>(talk_base::DE_READ), 0, 0) == 0;
}

void PMLanMSGTransporter::Drain(PMLanStream* from) {
  for (int i = 0; i < kMaxDrainedMessages && HasInput(from); ++i) {
    if (ReadMessage(from) != READ_DELIVERED)
      break;
  }
}

void PMLanMSGTransporter::CheckInput() {
  PMLanStream* channel = channel_;
  if (started_ && state_ == CHANNEL_CONNECTED && HasInput(channel))
    OnTransportChannelEvent(channel, talk_base::SE_READ, 0);
}

void PMLanMSGTransporter::OnChannelEnded() {
  LOG(LS_INFO) << "closing channel:" << std::hex << static_cast<void*>(channel_.load()) << std::dec
               << ", running state:" << (started_ ? "yes" : "no");
  // An ended channel has nothing more to give (or is out of step): it is not read again.
  if (!host_ && started_ && Replace(false))
    return;
  SignalCloseEvent2All();
}

void PMLanMSGTransporter::SetOverThreshold(bool over) {
  if (over == over_threshold_)
    return;
  over_threshold_ = over;
  LOG(LS_INFO) << "SignalOverAliveResponeDelayThreshold---" << (over ? "true" : "false");
  SignalOverAliveResponeDelayThreshold(over);
}

unsigned int PMLanMSGTransporter::OnSchedule(unsigned int /*interval*/, void* /*data*/) {
  // Once the session's streams are closed there is nothing left to supervise.
  if (!started_)
    return 0;
  const uint32_t silence = Now() - last_heard_;
  if (host_ && silence >= kPMTransporterGiveUpMs) {
    LOG(LS_INFO) << "no message from peer for interval:" << silence << ", and send alive check msg*"
                 << missed_checks_ << ", send all stream close event";
    SignalCloseEvent2All();
    return 0;
  }
  if (silence >= kPMTransporterReplaceMs) {
    for (PMStream* dead : dead_channels_) {
      LOG(LS_INFO) << "return dead channel";
      if (hub_)
        hub_->ReturnConnectedStream(dead);
    }
    dead_channels_.clear();
    LOG(LS_INFO) << "no message from peer for interval:" << silence << ", and send alive check msg*"
                 << missed_checks_ << ", start(/wait for) re-establishing channel";
    if (!RecoverChannel()) {
      LOG(LS_INFO) << "Recover channel failed!!!";
      SignalCloseEvent2All();
      return 0;
    }
    missed_checks_ = 0;
    SetOverThreshold(true);
    return kPMTransporterAliveCheckMs;
  }
  if (silence >= kPMTransporterAliveCheckMs) {
    SendAliveCheck();
    ++missed_checks_;
    SetOverThreshold(silence >= kPMTransporterOverThresholdMs);
    return kPMTransporterAliveCheckMs;
  }
  missed_checks_ = 0;
  SetOverThreshold(false);
  return kPMTransporterAliveCheckMs;
}

void PMLanMSGTransporter::SignalCloseEvent2All() {
  started_ = false;
  if (hub_) {
    hub_->SignalBeforeChannelAccepted.disconnect(this);
    hub_->SignalAfterChannelAccepted.disconnect(this);
  }
  std::vector<PMLanTransporterStream*> streams;
  {
    talk_base::CritScope cs(&streams_crit_);
    for (auto& entry : streams_)
      streams.push_back(entry.second);
  }
  for (PMLanTransporterStream* stream : streams)
    stream->SignalEvent(stream, talk_base::SE_CLOSE, 0);
}

// ---------------------------------------------------------------------------------------------
// Channel replacement

void PMLanMSGTransporter::Listen(PMLanStream* channel, bool on) {
  if (on)
    channel->SignalEvent.connect(this, &PMLanMSGTransporter::OnTransportChannelEvent);
  else
    channel->SignalEvent.disconnect(this);
}

void PMLanMSGTransporter::TakeChannel(PMLanStream* channel) {
  channel->SetStreamType(PMSTREAM_TYPE_TRANSPORTER);
  unsigned char major = 0, minor = 0;
  channel->GetPeerVersion(major, minor);
  peer_major_ = major;
  peer_minor_ = minor;
  channel_ = channel;
}

bool PMLanMSGTransporter::RecoverChannel() {
  return Replace(true);
}

bool PMLanMSGTransporter::Replace(bool drain) {
  PMLanStream* old = channel_;
  if (host_) {
    state_ = CHANNEL_REPLACING;
    // What the old channel still brings is read once the replacement is taken over, so that
    // the answers it calls for go out on the new channel instead of being refused now.
    if (old)
      Listen(old, false);
    return true;
  }
  // What the peer wrote before it stopped hearing from us is read before the channel goes; the
  // answers it calls for still go out on it.
  if (old && drain)
    Drain(old);
  state_ = CHANNEL_REPLACING;
  if (old) {
    Listen(old, false);
    dead_channels_.push_back(old);
  }
  channel_ = NULL;
  int error = 0;
  PMStream* stream =
      hub_ ? hub_->RequestConnectedStream(PMStream::OPERATION_MODE_EVENT, PMSTREAM_TYPE_TRANSPORTER,
                                          PMSTREAM_TYPE_TRANSPORTER,
                                          PMCHANNEL_REASON_REPLACE_TRANSPORT, &error)
           : NULL;
  PMLanStream* fresh = dynamic_cast<PMLanStream*>(stream);
  if (!fresh) {
    if (stream && hub_)
      hub_->ReturnConnectedStream(stream);
    LOG(LS_ERROR) << __PRETTY_FUNCTION__ << ": "
                  << "RequestConnectedStream with error: " << error;
    return false;
  }
  last_heard_ = Now();
  TakeChannel(fresh);
  Listen(fresh, true);
  LOG(LS_INFO) << "new channel:" << std::hex << static_cast<void*>(fresh) << std::dec;
  state_ = CHANNEL_CONNECTED;
  return true;
}

void PMLanMSGTransporter::BeforeChannelAccepted(PMStreamTypeFlag type,
                                                bool* accept,
                                                PMStream::OperationMode* mode,
                                                int reason) {
  if (reason != PMCHANNEL_REASON_REPLACE_TRANSPORT || type != PMSTREAM_TYPE_TRANSPORTER)
    return;
  if (!host_ || !started_) {
    // Only the side that accepted the session's channel waits for a replacement, and only
    // while the session runs.
    LOG(LS_WARNING) << "Replacement transport channel refused: no session waits for one";
    *accept = false;
    return;
  }
  LOG(LS_INFO) << "Establishing recovered transport channel";
  *accept = true;
  *mode = PMStream::OPERATION_MODE_EVENT;
}

void PMLanMSGTransporter::AfterChannelAccepted(PMStream* stream,
                                               PMStreamTypeFlag type,
                                               int reason) {
  if (reason != PMCHANNEL_REASON_REPLACE_TRANSPORT || type != PMSTREAM_TYPE_TRANSPORTER)
    return;
  thread_->Post(this, MSG_RECOVER, new talk_base::TypedMessageData<PMStream*>(stream));
}

void PMLanMSGTransporter::execRecoverTransportChannel(PMStream* stream) {
  PMLanStream* fresh = dynamic_cast<PMLanStream*>(stream);
  if (!fresh || !started_ || !host_) {
    // The session ended since the channel was accepted.
    if (hub_)
      hub_->ReturnConnectedStream(stream);
    return;
  }
  LOG(LS_INFO) << "Replace recovered transport channel from formal dead channel";
  PMLanStream* old = channel_;
  if (old)
    Listen(old, false);
  last_heard_ = Now();
  TakeChannel(fresh);
  Listen(fresh, true);
  state_ = CHANNEL_CONNECTED;
  if (old) {
    // The peer wrote on the old channel until it moved; that comes before anything new.
    Drain(old);
    if (hub_)
      hub_->ReturnConnectedStream(old);
  }
  CheckInput();
}
