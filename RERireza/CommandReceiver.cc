#include "RERireza/CommandReceiver.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMLockScope.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketReader.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"
#include "common/PMThreadUtils.h"

namespace {

const char kEventSignature[] =
    "void ThreadlessCommandReceiver::OnReceiveCommandChannelEvent(talk_base::StreamInterface*, "
    "int, int)";
const char kThreadlessRunSignature[] = "virtual void ThreadlessCommandReceiver::Run()";
const char kThreadRunSignature[] = "virtual void ThreadCommandReceiver::Run()";

// Bodies, and on the shared event thread headers too, arrive within this time or the channel is
// taken as broken: one stalled peer must not hold every socket of the thread.
const int kReadTimeoutSeconds = 10;
const int kPingTimeoutSeconds = 10;
const int kDeadAfterMisses = 6;

// The event path waits a bounded time for a header too; the blocking loops wait for one as long
// as it takes (their Stop ends the wait).
const PMPacketReadWaits kEventReadWaits = {kReadTimeoutSeconds, kReadTimeoutSeconds, 0, NULL};
const PMPacketReadWaits kLoopReadWaits = {-1, kReadTimeoutSeconds, 0, NULL};

// The return name of a type-3 command: its "EventCallName" text, empty when there is none.
std::string EventCallName(PMDictionary& args) {
  std::string name;
  if (!peerargs::Text(args, "EventCallName", &name))
    return std::string();
  return name;
}

void WriteReturn(const CommandReceiverChannels& ch,
                 uint16_t commandType,
                 const std::string& returnName,
                 PMDictionary& result,
                 const char* signature) {
  PMCommandManager* manager = ch.service->GetCommandManager();
  CommandMsgTranslator* translator = manager ? manager->GetTranslator() : NULL;
  unsigned char* body = NULL;
  int bodyLength = translator ? translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN,
                                                         returnName, result, false, &body)
                              : 0;
  bool toSend = commandType == PMMSG_TYPE_COMMAND;
  // A type-5 return goes on the send channel under the send lock; a type-4 one back on the
  // channel the command came on, without a lock.
  PMStream* channel = toSend ? ch.sendStream : ch.receiveStream;
  size_t packetLength = 0;
  unsigned char* packet =
      bodyLength > 0 ? PMBuildPacket(toSend ? PMMSG_TYPE_COMMAND_RETURN : PMMSG_TYPE_DIRECT_RETURN,
                                     false, body, static_cast<size_t>(bodyLength), &packetLength)
                     : NULL;
  bool ok = false;
  if (packet && channel) {
    size_t written = 0;
    int error = 0;
    PMLockScope lock(toSend ? ch.sendLock : NULL);
    ok = channel->SyncWriteAll(packet, packetLength, &written, &error) == talk_base::SR_SUCCESS &&
         written == packetLength;
  }
  if (!ok)
    LOG(LS_ERROR) << signature << ": "
                  << " Return command error";
  if (!ok && packet && toSend && channel)
    ch.service->OnSendFailed(channel);
  free(packet);
  free(body);
}

// Decodes and dispatches one accepted packet, and writes the return asked for. Never throws: a
// command whose arguments a handler cannot take is logged and dropped.
void ProcessPacket(const CommandReceiverChannels& ch,
                   const PMPacket& packet,
                   PMDictionary& args,
                   PMDictionary& result,
                   const char* signature) {
  std::string name;
  bool wantReturn = false;
  PMCommandManager* manager = ch.service->GetCommandManager();
  CommandMsgTranslator* translator = manager ? manager->GetTranslator() : NULL;
  if (!translator ||
      !translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, packet.body.get(),
                                  packet.length, name, args, wantReturn)) {
    LOG(LS_ERROR) << signature << ": "
                  << "Parse Command Msg error!";
    return;
  }

  std::string returnName = name;
  if (wantReturn && packet.type == PMMSG_TYPE_COMMAND) {
    returnName = EventCallName(args);
    if (returnName.empty()) {
      // Nothing to name the return with; the issuer's own time-out covers the silence.
      LOG(LS_ERROR) << "Command " << name << " asks for a return without an EventCallName;"
                    << " dropped";
      return;
    }
  }

  try {
    bool handled = packet.type == PMMSG_TYPE_DELIVER_MESSAGE
                       ? ch.service->HandleInternalCommand(name, &args, &result)
                       : ch.service->CallCommandHandler(name, &args, &result);
    if (!handled)
      PMSetErrorCode(result, PMCMD_ERROR_NO_HANDLER);
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "Command " << name << " could not be handled (" << e.what() << "); dropped";
    return;
  }
  if (wantReturn)
    WriteReturn(ch, packet.type, returnName, result, signature);
}

// After a channel failure the rest of the stream cannot be framed any more.
void CloseOutOfStep(const CommandReceiverChannels& ch) {
  if (ch.receiveStream)
    ch.receiveStream->Close();
}

// A read that the channel does not recover from: logs it, closes a stream that it left out of
// step, and gives the code to report.
int32_t ChannelFailure(const CommandReceiverChannels& ch,
                       PMPacketReadResult read,
                       const PMPacket& packet,
                       const char* signature) {
  switch (read) {
    case PMPACKET_READ_FAILED:
      // The stream failed by itself: nothing to close.
      LOG(LS_ERROR) << signature << ": "
                    << "Command received error! Error code:" << packet.error;
      return PMCMD_CHANNEL_FAILURE;
    case PMPACKET_READ_NO_MEMORY:
      LOG(LS_ERROR) << signature << ": "
                    << "Command msg - allocate buffer error!";
      break;
    case PMPACKET_READ_SHORT_BODY:
      LOG(LS_ERROR) << signature << ": "
                    << "Read Command Msg error!";
      break;
    default:  // a short header, logged by the caller in its own words
      break;
  }
  CloseOutOfStep(ch);
  return PMCMD_CHANNEL_FAILURE;
}

// The blocking loop shared by both receivers. Returns the exception code to report.
int32_t ReceiveLoop(const CommandReceiverChannels& ch,
                    std::atomic<bool>& running,
                    ChannelHealthChecker* checker,
                    const char* signature) {
  LOG(LS_INFO) << "Thread ID for Command Receiver:" << PMGetCurrentThreadID();
  PMDictionary args;
  PMDictionary result;
  PMPacket packet;
  int32_t code = 0;
  while (running && ch.receiveStream) {
    PMPacketReadResult read = PMReadPacket(ch.receiveStream, kLoopReadWaits, &packet);
    if (read == PMPACKET_READ_NOTHING) {
      LOG(LS_ERROR) << "Wait Command msg timeout";
      continue;
    }
    if (read == PMPACKET_READ_FAILED) {
      code = ChannelFailure(ch, read, packet, signature);
      break;
    }
    LOG(LS_INFO) << "command receiver get command";
    if (read == PMPACKET_READ_SHORT_HEADER) {
      code = PMCMD_CHANNEL_SHORT_HEADER;
      break;
    }
    if (read != PMPACKET_READ_COMPLETE) {
      code = ChannelFailure(ch, read, packet, signature);
      break;
    }
    if (packet.type == PMMSG_TYPE_PING) {
      if (checker)
        checker->OnPeerAliveMsg();
    } else if (PMIsCommandPacketType(packet.type)) {
      args.clear();
      result.clear();
      ProcessPacket(ch, packet, args, result, signature);
    }
  }
  LOG(LS_INFO) << "Command Receiver WorkDone!";
  if (checker)
    checker->Stop();
  return code;
}

}  // namespace

// CommandReceiverBase -----------------------------------------------------------------------

CommandReceiverBase::CommandReceiverBase()
    : channels_{NULL, NULL, NULL, NULL}, running_(false), healthChecker_(NULL) {}

bool CommandReceiverBase::Init(CommandServiceImp* service) {
  channels_.service = service;
  return true;
}

bool CommandReceiverBase::SetHealthChecker(ChannelHealthChecker* checker) {
  if (healthChecker_)
    return false;
  healthChecker_ = checker;
  return true;
}

bool CommandReceiverBase::BindChannels(PMStream* receive,
                                       PMStream* send,
                                       talk_base::CriticalSection* sendLock) {
  if (channels_.receiveStream)
    return false;
  channels_.receiveStream = receive;
  channels_.sendStream = send;
  channels_.sendLock = sendLock;
  return true;
}

void CommandReceiverBase::ReceiveUntilStopped(const char* signature) {
  int32_t code = ReceiveLoop(channels_, running_, healthChecker_, signature);
  if (code != 0 && channels_.service)
    channels_.service->NotifyException(code);
}

// ThreadlessCommandReceiver -----------------------------------------------------------------

ThreadlessCommandReceiver::ThreadlessCommandReceiver() : connected_(false) {}

ThreadlessCommandReceiver::~ThreadlessCommandReceiver() {
  Stop();
  disconnect_all();
}

bool ThreadlessCommandReceiver::SetCommandChannel(PMStream* receive,
                                                  PMStream* send,
                                                  talk_base::CriticalSection* sendLock) {
  if (!BindChannels(receive, send, sendLock))
    return false;
  if (receive) {
    {
      talk_base::CritScope cs(&eventLock_);
      connected_ = true;
    }
    // Outside the event lock: an emission holds the signal's lock and then takes the event lock.
    receive->SignalEvent.connect(this, &ThreadlessCommandReceiver::OnReceiveCommandChannelEvent);
  }
  return true;
}

void ThreadlessCommandReceiver::Start() {
  running_ = true;
  LOG(LS_INFO) << "Command receiver starts receiving commands";
}

void ThreadlessCommandReceiver::Stop() {
  bool wasConnected;
  {
    talk_base::CritScope cs(&eventLock_);
    wasConnected = connected_;
    connected_ = false;
  }
  // Outside the event lock: the disconnect waits for an event being handled on the stream's
  // thread, which holds the signal's lock and then takes the event lock.
  if (wasConnected && channels_.receiveStream)
    channels_.receiveStream->SignalEvent.disconnect(this);
  running_ = false;
}

void ThreadlessCommandReceiver::Run() {
  ReceiveUntilStopped(kThreadlessRunSignature);
}

void ThreadlessCommandReceiver::OnReceiveCommandChannelEvent(talk_base::StreamInterface* stream,
                                                             int events,
                                                             int error) {
  (void)stream;
  int32_t code = 0;
  {
    talk_base::CritScope cs(&eventLock_);
    if (!connected_)
      return;
    if (events == talk_base::SE_CLOSE) {
      LOG(LS_INFO) << "ThreadlessCommandReceiver received SE_CLOSE!";
      code = PMCMD_CHANNEL_FAILURE;
    } else if (events != talk_base::SE_READ) {
      return;
    } else if (error != 0) {
      LOG(LS_ERROR) << kEventSignature << ": "
                    << "Command received error! Error code:" << error;
      code = PMCMD_CHANNEL_FAILURE;
    } else {
      PMPacket packet;
      PMPacketReadResult read = PMReadPacket(channels_.receiveStream, kEventReadWaits, &packet);
      if (read == PMPACKET_READ_COMPLETE) {
        // Other types are dropped whole, so the stream stays framed.
        if (PMIsCommandPacketType(packet.type)) {
          PMDictionary args;
          PMDictionary result;
          ProcessPacket(channels_, packet, args, result, kEventSignature);
        }
      } else if (read == PMPACKET_READ_NOTHING) {
        LOG(LS_ERROR) << "ThreadlessCommandReceiver read packet failed!!! packet size/order issue";
      } else {
        if (read == PMPACKET_READ_SHORT_HEADER)
          LOG(LS_ERROR)
              << "ThreadlessCommandReceiver read packet failed!!! packet size/order issue";
        code = ChannelFailure(channels_, read, packet, kEventSignature);
      }
    }
  }
  if (code != 0 && channels_.service)
    channels_.service->NotifyException(code);
}

// ThreadCommandReceiver ---------------------------------------------------------------------

ThreadCommandReceiver::ThreadCommandReceiver() : loopDone_(true, false) {}

ThreadCommandReceiver::~ThreadCommandReceiver() {
  Stop();
}

bool ThreadCommandReceiver::SetCommandChannel(PMStream* receive,
                                              PMStream* send,
                                              talk_base::CriticalSection* sendLock) {
  return BindChannels(receive, send, sendLock);
}

void ThreadCommandReceiver::Start() {
  running_ = true;
  loopDone_.Reset();
  if (!talk_base::Thread::Start())
    loopDone_.Set();
}

void ThreadCommandReceiver::Stop() {
  running_ = false;
  if (started()) {
    // A wake-up may come just before the loop enters its read; repeat it until the loop ends.
    while (!loopDone_.Wait(50)) {
      if (channels_.receiveStream)
        channels_.receiveStream->AbortWait();
    }
  }
  talk_base::Thread::Stop();
}

void ThreadCommandReceiver::Run() {
  ReceiveUntilStopped(kThreadRunSignature);
  loopDone_.Set();
}

// ChannelHealthChecker ----------------------------------------------------------------------

ChannelHealthChecker::ChannelHealthChecker(int intervalMs)
    : alive_(false),
      misses_(0),
      service_(NULL),
      running_(false),
      stream_(NULL),
      sendLock_(NULL),
      firstPass_(true),
      intervalMs_(intervalMs),
      wake_(false, false) {}

ChannelHealthChecker::~ChannelHealthChecker() {
  Stop();
}

bool ChannelHealthChecker::Init(CommandServiceImp* service) {
  service_ = service;
  return true;
}

bool ChannelHealthChecker::SetCommandChannel(PMStream* stream,
                                             talk_base::CriticalSection* sendLock) {
  if (stream_)
    return false;
  stream_ = stream;
  sendLock_ = sendLock;
  return true;
}

void ChannelHealthChecker::Start() {
  running_ = true;
  talk_base::Thread::Start();
}

void ChannelHealthChecker::Stop() {
  running_ = false;
  wake_.Set();
  talk_base::CritScope cs(&stopLock_);
  talk_base::Thread::Stop();
}

void ChannelHealthChecker::OnPeerAliveMsg() {
  talk_base::CritScope cs(&lock_);
  alive_ = true;
  misses_ = 0;
}

void ChannelHealthChecker::Run() {
  LOG(LS_INFO) << "ChannelHealthChecker::Run";
  int32_t code = 0;
  while (running_) {
    if (firstPass_) {
      firstPass_ = false;
    } else {
      talk_base::CritScope cs(&lock_);
      if (alive_) {
        alive_ = false;
      } else {
        ++misses_;
        LOG(LS_ERROR) << "Timeout count" << misses_;
        if (misses_ >= kDeadAfterMisses) {
          LOG(LS_ERROR) << "No Command Ping Received in 10 seconds...Channel is dead!";
          code = PMCMD_CHANNEL_FAILURE;
          break;
        }
      }
    }
    size_t packetLength = 0;
    unsigned char* ping = PMBuildPacket(PMMSG_TYPE_PING, false, NULL, 0, &packetLength);
    bool ok = false;
    bool wrote = false;
    if (ping && stream_) {
      wrote = true;
      size_t written = 0;
      int error = 0;
      PMLockScope lock(sendLock_);
      ok = stream_->SyncWrite(ping, packetLength, &written, &error, kPingTimeoutSeconds, 0) ==
           talk_base::SR_SUCCESS;
    }
    free(ping);
    if (!ok) {
      LOG(LS_ERROR) << "ChannelHealthChecker::Run Send PING header error...";
      // As after every failed write of the channel, outside the send lock: a write that left
      // the channel closed reaches the exception observers (once per binding).
      if (wrote && service_)
        service_->OnSendFailed(stream_);
      break;
    }
    wake_.Wait(intervalMs_);
  }
  if (code != 0) {
    LOG(LS_ERROR) << "Command Channel Error! Send Notification...";
    if (service_)
      service_->NotifyException(code);
  }
}
