// The channel half of PMLanMSGTransporter: reading and routing the channel's messages, the
// alive supervision, and the replacement of the channel. See PMLanMSGTransporter.h.
#include <cstring>
#include <new>
#include <vector>

#include "LanDomain/PMChannelCreateMsg.h"
#include "LanDomain/PMLanMSGTransporter.h"
#include "LanDomain/PMLanStreamHub.h"
#include "LanDomain/PMLanTransporterStream.h"
#include "RERireza/DataTransport.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketReader.h"
#include "base/dispatcher.h"
#include "base/logging.h"
#include "common/PMLanStream.h"
#include "common/PMSocket.h"
#include "common/PMSystemTick.h"

using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// One window of 3 s for a message's whole header and one for its whole body: a torn header is
// given up before the bytes of the next message could complete it.
const PMPacketReadWaits kChannelReadWaits = {3, 3, 0, NULL, true};
// Messages read from an old channel before it goes: it carries only what the peer wrote
// before it moved to the replacement, but a bound keeps a peer that goes on writing from
// holding the thread.
const int kMaxDrainedMessages = 4096;

}  // namespace

void PMLanMSGTransporter::SendAliveCheck() {
  PMPacketHeader header = {};  // no version, no body
  header.SetType(PMMSG_TYPE_ALIVE_CHECK);
  SendPacket(PMMSG_TYPE_ALIVE_CHECK, &header, sizeof(header));
}

void PMLanMSGTransporter::SendAliveReponse() {
  PMPacketHeader header = {};
  header.SetType(PMMSG_TYPE_ALIVE_ANSWER);
  SendPacket(PMMSG_TYPE_ALIVE_ANSWER, &header, sizeof(header));
}

uint32_t PMLanMSGTransporter::Now() const {
  return PMGetTicks();
}

void PMLanMSGTransporter::OnTransportChannelEvent(talk_base::StreamInterface* channel,
                                                  int event,
                                                  int /*error*/) {
  PMLanStream* current = channel_;
  if (!current || channel != current)
    return;  // an old channel's late event
  if (event != talk_base::SE_READ && event != talk_base::SE_CLOSE)
    return;
  // Every read event is a sign of the peer, whatever it brings; it counts from its arrival.
  if (event == talk_base::SE_READ)
    last_heard_ = Now();
  // The socket stays quiet until the message is read: a read event turns the socket's reads off
  // until the next read, so one event is posted per message however long the queue takes.
  thread_->Post(this, MSG_CHANNEL_EVENT,
                new talk_base::TypedMessageData<PostedChannelEvent>({listening_.load(), event}));
}

void PMLanMSGTransporter::HandleChannelEvent(uint32_t listening, int event) {
  // The channel was let go, replaced or listened to anew since: its event is stale.
  if (listening != listening_)
    return;
  OnChannelEvent(event);
}

void PMLanMSGTransporter::OnChannelEvent(int event) {
  PMLanStream* current = channel_;
  if (!current)
    return;
  if (event == talk_base::SE_READ) {
    if (ReadMessage(current) == READ_BROKEN)
      OnChannelEnded();
  } else if (event == talk_base::SE_CLOSE) {
    OnChannelEnded();
  }
}

PMLanMSGTransporter::ReadOutcome PMLanMSGTransporter::ReadMessage(PMLanStream* from) {
  static const char kWho[] =
      "void PMLanMSGTransporter::OnTransportChannelEvent(talk_base::StreamInterface*, int, int)";
  // A message for a stream is read straight into that stream; the others into room of ours.
  PMLanTransporterStream* stream = NULL;
  uint32_t total = 0;
  auto room = [&](const PMPacketHeader& header) -> char* {
    const uint16_t type = header.GetType();
    total = static_cast<uint32_t>(sizeof(header)) + header.GetLength();
    const uint32_t stream_type =
        type == PMMSG_TYPE_ALIVE_CHECK ? 0 : MsgType2ChannelType(type, false);
    stream = stream_type ? GetTransportStream(stream_type) : NULL;
    char* message = stream ? stream->ReceiveSpace(total) : ScratchSpace(total);
    if (!message)
      return NULL;
    std::memcpy(message, &header, sizeof(header));
    return message + sizeof(header);
  };
  PMPacketHeader header;
  int error = 0;
  const PMPacketReadResult result =
      PMReadPacketInto(from, kChannelReadWaits, room, &header, &error);
  switch (result) {
    case PMPACKET_READ_COMPLETE:
      break;
    case PMPACKET_READ_NOTHING:
      // A wait that brought nothing left the channel as it was.
      LOG(LS_ERROR) << kWho << ": "
                    << "LanMSGTransporter read msg failed! Error code:" << error;
      return READ_NOTHING;
    case PMPACKET_READ_SHORT_HEADER:
      LOG(LS_ERROR) << "LanMSGTransporter read msg failed! - logic error, packet size/order issue";
      return READ_BROKEN;  // out of step: nothing after it can be framed
    case PMPACKET_READ_NO_MEMORY:
      LOG(LS_ERROR) << "LanMSGTransporter allocate buffer failed!";
      return READ_BROKEN;  // the payload cannot be taken off the channel
    case PMPACKET_READ_FAILED:
    case PMPACKET_READ_SHORT_BODY:
    default:
      // The channel failed, or the header announced more than arrived in time: the rest
      // cannot be framed.
      LOG(LS_ERROR) << kWho << ": "
                    << "LanMSGTransporter read msg failed! Error code:" << error;
      if (stream)
        stream->CommitReceive(0);
      return READ_BROKEN;
  }
  const uint16_t type = header.GetType();
  if ((type == PMMSG_TYPE_DATA || type == PMMSG_TYPE_DATA_ACK) &&
      header.GetLength() < PMDATA_HEADER_SIZE - PMPACKET_HEADER_SIZE) {
    // Every data packet and acknowledgement names its ticket: one too short for it is a peer
    // out of step, refused like a torn body rather than handed to a reader that cannot frame it.
    LOG(LS_ERROR) << "LanMSGTransporter read msg failed! - logic error, packet size/order issue";
    if (stream)
      stream->CommitReceive(0);
    return READ_BROKEN;
  }
  if (type == PMMSG_TYPE_ALIVE_CHECK) {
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
  if (started_ && state_ == CHANNEL_CONNECTED && HasInput(channel)) {
    last_heard_ = Now();
    OnChannelEvent(talk_base::SE_READ);
  }
}

void PMLanMSGTransporter::OnChannelEnded() {
  LOG(LS_INFO) << "closing channel:" << std::hex << static_cast<void*>(channel_.load()) << std::dec
               << ", running state:" << (started_ ? "yes" : "no");
  // An ended channel has nothing more to give (or is out of step): it is not read again.
  if (!host_ && started_ && Replace(false))
    return;
  if (PMLanStream* ended = channel_)
    Listen(ended, false);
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
  // The events posted until now belong to what was listened to before.
  ++listening_;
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
