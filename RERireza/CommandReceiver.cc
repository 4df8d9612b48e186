#include "RERireza/CommandReceiver.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "RERireza/CommandManager.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketReader.h"
#include "base/logging.h"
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

enum PacketOutcome {
  PACKET_DONE,            // handled (answered when asked)
  PACKET_DROPPED,         // read whole but not handled; the stream stays framed
  PACKET_CHANNEL_FAILED,  // the body could not be read whole: the stream is out of step
};

// Reads and throws away a body of |length| bytes.
bool DiscardBody(PMStream* stream, size_t length) {
  unsigned char scratch[1024];
  while (length > 0) {
    size_t chunk = length < sizeof(scratch) ? length : sizeof(scratch);
    size_t got = 0;
    int error = 0;
    if (stream->SyncRead(scratch, chunk, &got, &error, kReadTimeoutSeconds, 0) !=
            talk_base::SR_SUCCESS ||
        got != chunk)
      return false;
    length -= chunk;
  }
  return true;
}

// The return name of a type-3 command: its "EventCallName" text, empty when there is none.
std::string EventCallName(PMDictionary& args) {
  PMDictionary::iterator it = args.find("EventCallName");
  if (it == args.end() || it->second.GetType() != OT_STR)
    return std::string();
  return it->second.GetStr();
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
  size_t packetLength = 0;
  unsigned char* packet =
      bodyLength > 0 ? PMBuildPacket(toSend ? PMMSG_TYPE_COMMAND_RETURN : PMMSG_TYPE_DIRECT_RETURN,
                                     false, body, static_cast<size_t>(bodyLength), &packetLength)
                     : NULL;
  bool ok = false;
  if (packet) {
    size_t written = 0;
    int error = 0;
    if (toSend && ch.sendStream) {
      if (ch.sendLock) {
        talk_base::CritScope cs(ch.sendLock);
        ok = ch.sendStream->SyncWriteAll(packet, packetLength, &written, &error) ==
             talk_base::SR_SUCCESS;
      } else {
        ok = ch.sendStream->SyncWriteAll(packet, packetLength, &written, &error) ==
             talk_base::SR_SUCCESS;
      }
    } else if (!toSend) {
      ok = ch.receiveStream->SyncWriteAll(packet, packetLength, &written, &error) ==
           talk_base::SR_SUCCESS;
    }
    ok = ok && written == packetLength;
  }
  if (!ok)
    LOG(LS_ERROR) << signature << ": "
                  << " Return command error";
  if (!ok && packet && toSend && ch.sendStream)
    ch.service->OnSendFailed(ch.sendStream);
  free(packet);
  free(body);
}

// Reads the body of one accepted packet, decodes and dispatches it, and writes the return asked
// for. Never throws: a command whose arguments a handler cannot take is logged and dropped.
PacketOutcome ProcessPacket(const CommandReceiverChannels& ch,
                            uint16_t type,
                            size_t length,
                            PMDictionary& args,
                            PMDictionary& result,
                            const char* signature) {
  // One spare byte, so that an empty body still has a buffer.
  char* body = static_cast<char*>(calloc(length + 1, 1));
  if (!body) {
    LOG(LS_ERROR) << signature << ": "
                  << "Command msg - allocate buffer error!";
    return PACKET_CHANNEL_FAILED;
  }
  size_t got = 0;
  int error = 0;
  if (length > 0 && (ch.receiveStream->SyncRead(body, length, &got, &error, kReadTimeoutSeconds,
                                                0) != talk_base::SR_SUCCESS ||
                     got != length)) {
    LOG(LS_ERROR) << signature << ": "
                  << "Read Command Msg error!";
    free(body);
    return PACKET_CHANNEL_FAILED;
  }

  PacketOutcome outcome = PACKET_DROPPED;
  std::string name;
  bool wantReturn = false;
  PMCommandManager* manager = ch.service->GetCommandManager();
  CommandMsgTranslator* translator = manager ? manager->GetTranslator() : NULL;
  if (!translator || !translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, body,
                                                 static_cast<int>(got), name, args, wantReturn)) {
    LOG(LS_ERROR) << signature << ": "
                  << "Parse Command Msg error!";
    free(body);
    return PACKET_DROPPED;
  }
  free(body);

  std::string returnName = name;
  if (wantReturn && type == PMMSG_TYPE_COMMAND) {
    returnName = EventCallName(args);
    if (returnName.empty()) {
      // Nothing to name the return with; the issuer's own time-out covers the silence.
      LOG(LS_ERROR) << "Command " << name << " asks for a return without an EventCallName;"
                    << " dropped";
      return PACKET_DROPPED;
    }
  }

  try {
    bool handled = type == PMMSG_TYPE_DELIVER_MESSAGE
                       ? ch.service->HandleInternalCommand(name, &args, &result)
                       : ch.service->CallCommandHandler(name, &args, &result);
    if (!handled)
      PMSetErrorCode(result, PMCMD_ERROR_NO_HANDLER);
  } catch (const std::exception& e) {
    LOG(LS_ERROR) << "Command " << name << " could not be handled (" << e.what() << "); dropped";
    return PACKET_DROPPED;
  }
  outcome = PACKET_DONE;
  if (wantReturn)
    WriteReturn(ch, type, returnName, result, signature);
  return outcome;
}

// After a channel failure the rest of the stream cannot be framed any more.
void CloseOutOfStep(const CommandReceiverChannels& ch) {
  if (ch.receiveStream)
    ch.receiveStream->Close();
}

// The blocking loop shared by both receivers. Returns the exception code to report.
int32_t ReceiveLoop(const CommandReceiverChannels& ch,
                    std::atomic<bool>& running,
                    ChannelHealthChecker* checker,
                    const char* signature) {
  LOG(LS_INFO) << "Thread ID for Command Receiver:" << PMGetCurrentThreadID();
  PMDictionary args;
  PMDictionary result;
  int32_t code = 0;
  while (running && ch.receiveStream) {
    PMPacketHeader header;
    memset(&header, 0, sizeof(header));
    size_t got = 0;
    int error = 0;
    talk_base::StreamResult res =
        ch.receiveStream->SyncRead(&header, sizeof(header), &got, &error, -1, 0);
    if (res == talk_base::SR_ERROR || res == talk_base::SR_EOS) {
      LOG(LS_ERROR) << signature << ": "
                    << "Command received error! Error code:" << error;
      code = PMCMD_CHANNEL_FAILURE;
      break;
    }
    if (res == talk_base::SR_BLOCK && got == 0) {
      LOG(LS_ERROR) << "Wait Command msg timeout";
      continue;
    }
    LOG(LS_INFO) << "command receiver get command";
    if (got < sizeof(header)) {
      code = PMCMD_CHANNEL_SHORT_HEADER;
      break;
    }
    uint16_t type = header.GetType();
    size_t length = header.GetLength();
    PacketOutcome outcome = PACKET_DONE;
    if (type == PMMSG_TYPE_PING) {
      if (checker)
        checker->OnPeerAliveMsg();
      if (!DiscardBody(ch.receiveStream, length))
        outcome = PACKET_CHANNEL_FAILED;
    } else if (PMIsCommandPacketType(type)) {
      args.clear();
      result.clear();
      outcome = ProcessPacket(ch, type, length, args, result, signature);
    } else if (!DiscardBody(ch.receiveStream, length)) {
      outcome = PACKET_CHANNEL_FAILED;
    }
    if (outcome == PACKET_CHANNEL_FAILED) {
      CloseOutOfStep(ch);
      code = PMCMD_CHANNEL_FAILURE;
      break;
    }
  }
  LOG(LS_INFO) << "Command Receiver WorkDone!";
  if (checker)
    checker->Stop();
  return code;
}

}  // namespace

// ThreadlessCommandReceiver -----------------------------------------------------------------

ThreadlessCommandReceiver::ThreadlessCommandReceiver()
    : channels_{NULL, NULL, NULL, NULL}, running_(false), healthChecker_(NULL), connected_(false) {}

ThreadlessCommandReceiver::~ThreadlessCommandReceiver() {
  Stop();
  disconnect_all();
}

bool ThreadlessCommandReceiver::Init(CommandServiceImp* service) {
  channels_.service = service;
  return true;
}

bool ThreadlessCommandReceiver::SetCommandChannel(PMStream* receive,
                                                  PMStream* send,
                                                  talk_base::CriticalSection* sendLock) {
  if (channels_.receiveStream)
    return false;
  channels_.receiveStream = receive;
  if (receive) {
    {
      talk_base::CritScope cs(&eventLock_);
      connected_ = true;
    }
    // Outside the event lock: an emission holds the signal's lock and then takes the event lock.
    receive->SignalEvent.connect(this, &ThreadlessCommandReceiver::OnReceiveCommandChannelEvent);
  }
  channels_.sendStream = send;
  channels_.sendLock = sendLock;
  return true;
}

bool ThreadlessCommandReceiver::SetHealthChecker(ChannelHealthChecker* checker) {
  if (healthChecker_)
    return false;
  healthChecker_ = checker;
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
  int32_t code = ReceiveLoop(channels_, running_, healthChecker_, kThreadlessRunSignature);
  if (code != 0 && channels_.service)
    channels_.service->NotifyException(code);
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
      PMPacketHeader header;
      memset(&header, 0, sizeof(header));
      size_t got = 0;
      int readError = 0;
      talk_base::StreamResult res = channels_.receiveStream->SyncRead(
          &header, sizeof(header), &got, &readError, kReadTimeoutSeconds, 0);
      if (res == talk_base::SR_ERROR || res == talk_base::SR_EOS) {
        LOG(LS_ERROR) << kEventSignature << ": "
                      << "Command received error! Error code:" << readError;
        code = PMCMD_CHANNEL_FAILURE;
      } else if (res == talk_base::SR_BLOCK || got != sizeof(header)) {
        LOG(LS_ERROR) << "ThreadlessCommandReceiver read packet failed!!! packet size/order issue";
        if (got > 0) {
          // Part of a header was taken: what follows can no longer be framed.
          CloseOutOfStep(channels_);
          code = PMCMD_CHANNEL_FAILURE;
        }
      } else {
        uint16_t type = header.GetType();
        size_t length = header.GetLength();
        PacketOutcome outcome;
        if (PMIsCommandPacketType(type)) {
          PMDictionary args;
          PMDictionary result;
          outcome = ProcessPacket(channels_, type, length, args, result, kEventSignature);
        } else {
          outcome =
              DiscardBody(channels_.receiveStream, length) ? PACKET_DROPPED : PACKET_CHANNEL_FAILED;
          if (outcome == PACKET_CHANNEL_FAILED)
            LOG(LS_ERROR) << kEventSignature << ": "
                          << "Read Command Msg error!";
        }
        if (outcome == PACKET_CHANNEL_FAILED) {
          CloseOutOfStep(channels_);
          code = PMCMD_CHANNEL_FAILURE;
        }
      }
    }
  }
  if (code != 0 && channels_.service)
    channels_.service->NotifyException(code);
}

// ThreadCommandReceiver ---------------------------------------------------------------------

ThreadCommandReceiver::ThreadCommandReceiver()
    : channels_{NULL, NULL, NULL, NULL},
      running_(false),
      healthChecker_(NULL),
      loopDone_(true, false) {}

ThreadCommandReceiver::~ThreadCommandReceiver() {
  Stop();
}

bool ThreadCommandReceiver::Init(CommandServiceImp* service) {
  channels_.service = service;
  return true;
}

bool ThreadCommandReceiver::SetCommandChannel(PMStream* receive,
                                              PMStream* send,
                                              talk_base::CriticalSection* sendLock) {
  if (channels_.receiveStream)
    return false;
  channels_.receiveStream = receive;
  channels_.sendStream = send;
  channels_.sendLock = sendLock;
  return true;
}

bool ThreadCommandReceiver::SetHealthChecker(ChannelHealthChecker* checker) {
  if (healthChecker_)
    return false;
  healthChecker_ = checker;
  return true;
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
  int32_t code = ReceiveLoop(channels_, running_, healthChecker_, kThreadRunSignature);
  if (code != 0 && channels_.service)
    channels_.service->NotifyException(code);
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
      if (sendLock_) {
        talk_base::CritScope cs(sendLock_);
        ok = stream_->SyncWrite(ping, packetLength, &written, &error, kPingTimeoutSeconds, 0) ==
             talk_base::SR_SUCCESS;
      } else {
        ok = stream_->SyncWrite(ping, packetLength, &written, &error, kPingTimeoutSeconds, 0) ==
             talk_base::SR_SUCCESS;
      }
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
