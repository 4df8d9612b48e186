/*
 * Builds, sends and takes apart "DeliverMessage" envelopes. Each job encodes its arguments through
 * the service's command translator into envelopeData_, and execDeliver frames that buffer as one
 * packet and writes it to the channel given to SetCommandChannel, under its lock when one was
 * given. An issue job is prepared by the four-argument Init and sent by Deliver, and its return
 * comes in through ReceiveAck. A relay job sends with the six-argument Deliver, and a receive job
 * runs ReceiveMessage. SetEnvelope replaces the buffer, so execDeliver sends whichever envelope
 * was encoded last.
 */
#include "RERireza/PMMessageDeliverer.h"

#include <cstdlib>
#include <exception>

#include "RERireza/CommandExecutor.h"
#include "RERireza/CommandManager.h"
#include "RERireza/CommandMsgTranslator.h"
#include "RERireza/CommandService.h"
#include "RERireza/PMCommandErrors.h"
#include "RERireza/PMHostName.h"
#include "RERireza/PMPacketHeader.h"
#include "RERireza/PMPacketWriter.h"
#include "base/base64.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"

namespace {

// Prefixes the log line written when a send fails.
const char kDeliverSignature[] = "bool PMMessageDeliverer::execDeliver()";
const char kEnvelopeName[] = "DeliverMessage";

// The host name as it may stand in a message id: a line break kept from where the name was
// read would reach the peer as a blank (attribute values normalise it) and no reply would match.
std::string IdHostName() {
  std::string name = PMGetHostName();
  // Only trailing CR and LF are removed, e.g. "node7\r\n" becomes "node7"; other whitespace stays.
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
    name.pop_back();
  return name;
}

CommandMsgTranslator* TranslatorOf(CommandServiceImp* service) {
  // Null when the service or its command manager is absent; every caller treats a null translator
  // as an encoding or parsing failure.
  PMCommandManager* manager = service ? service->GetCommandManager() : NULL;
  return manager ? manager->GetTranslator() : NULL;
}

}  // namespace

// Starts at 0 so that the pre-increment in GetNextMsgID hands out 1 first.
std::atomic<int32_t> PMMessageDeliverer::g_NextMsgID(0);

PMMessageDeliverer::PMMessageDeliverer()
    : stream_(NULL),
      writeLock_(NULL),
      ownsStream_(false),
      service_(NULL),
      executor_(NULL),
      receiverID_(0),
      envelopeData_(NULL),
      envelopeLength_(0) {}

// free and delete both accept null, so a deliverer that never encoded an envelope or never took an
// executor is destroyed without checks.
PMMessageDeliverer::~PMMessageDeliverer() {
  free(envelopeData_);
  delete executor_;
}

int32_t PMMessageDeliverer::GetNextMsgID() {
  // Atomic pre-increment: concurrent callers each get a distinct number.
  return ++g_NextMsgID;
}

bool PMMessageDeliverer::Init(CommandServiceImp* service) {
  service_ = service;
  return true;
}

bool PMMessageDeliverer::Init(CommandServiceImp* service,
                              ThreadlessCommandExecutor* executor,
                              std::string& msgId,
                              uint32_t exchangeId) {
  service_ = service;
  executor_ = executor;
  receiverID_ = exchangeId;
  // The id is the host name followed by the counter, e.g. host "lab" and counter 12 give "lab12".
  // It is written to |msgId| before the executor check, so the caller receives it even when Init
  // then fails.
  msgID_ = IdHostName() + std::to_string(GetNextMsgID());
  msgId = msgID_;
  if (!executor_)
    return false;
  unsigned char* command = NULL;
  // A null buffer or a length below 1 from the executor means there is no command to carry, and
  // Init fails.
  int32_t length = executor_->GetCommandData(&command);
  if (!command || length < 1)
    return false;
  std::string payload;
  // The binary command travels as Base64 text in Payload; ReceiverType 1 with ReceiverID set to
  // |exchangeId| addresses the envelope to that exchange.
  talk_base::Base64::EncodeFromArray(command, static_cast<size_t>(length), &payload);
  PMDictionary args;
  args["MsgID"] = PMObj(msgID_.c_str());
  args["Payload"] = PMObj(payload.c_str());
  args["ReceiverType"] = PMObj(static_cast<int>(1));
  args["ReceiverID"] = PMObj(static_cast<unsigned int>(exchangeId));
  return SetEnvelope(args);
}

bool PMMessageDeliverer::SetCommandChannel(PMStream* channel,
                                           talk_base::CriticalSection* lock,
                                           bool ownsStream) {
  if (stream_)
    return false;
  stream_ = channel;
  writeLock_ = lock;
  ownsStream_ = ownsStream;
  return true;
}

bool PMMessageDeliverer::SetEnvelope(PMDictionary& args) {
  CommandMsgTranslator* translator = TranslatorOf(service_);
  if (!translator)
    return false;
  unsigned char* data = NULL;
  int length = translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, kEnvelopeName, args,
                                        false, &data);
  // On failure the previous envelope stays in place; free releases whatever the translator may
  // have allocated, and does nothing for null.
  if (length < 1) {
    free(data);
    return false;
  }
  // The old buffer is freed only after the new one has been encoded.
  free(envelopeData_);
  envelopeData_ = data;
  envelopeLength_ = length;
  return true;
}

bool PMMessageDeliverer::ExpectsReturn() const {
  // A command waits for a return exactly when its executor has a non-empty return call name;
  // without an executor it never does.
  return executor_ && !executor_->GetReturnCallName().empty();
}

bool PMMessageDeliverer::Deliver(bool& returnExpected) {
  returnExpected = ExpectsReturn();
  return execDeliver();
}

bool PMMessageDeliverer::Deliver(std::string& msgId,
                                 std::string& payload,
                                 uint32_t unused1,
                                 uint32_t senderId,
                                 uint32_t unused2,
                                 uint32_t unused3) {
  (void)unused1;
  (void)unused2;
  (void)unused3;
  PMDictionary args;
  args["MsgID"] = PMObj(msgId.c_str());
  args["Payload"] = PMObj(payload.c_str());
  args["SenderType"] = PMObj(static_cast<int>(1));
  args["SenderID"] = PMObj(static_cast<unsigned int>(senderId));
  // Unlike the issue envelope, which uses ReceiverType 1 with an exchange id, this one carries
  // ReceiverType 0 and names the relaying exchange as its sender.
  args["ReceiverType"] = PMObj(static_cast<int>(0));
  if (!SetEnvelope(args))
    return false;
  return execDeliver();
}

bool PMMessageDeliverer::execDeliver() {
  size_t packetLength = 0;
  // No packet is built when no envelope has been encoded, and that case is then handled as a send
  // failure below.
  unsigned char* packet = envelopeData_ && envelopeLength_ > 0
                              ? PMBuildPacket(PMMSG_TYPE_DELIVER_MESSAGE, true, envelopeData_,
                                              static_cast<size_t>(envelopeLength_), &packetLength)
                              : NULL;
  bool ok = false;
  if (packet && stream_) {
    // The lock serialises this write with other writers of the same stream; without one the write
    // is not guarded.
    if (writeLock_) {
      talk_base::CritScope cs(writeLock_);
      ok = PMWriteWholePacket(stream_, packet, packetLength);
    } else {
      ok = PMWriteWholePacket(stream_, packet, packetLength);
    }
  }
  // Runs on every path; free does nothing when no packet was built.
  free(packet);
  if (!ok) {
    LOG(LS_ERROR) << kDeliverSignature << ": "
                  << " Send command msg error";
    // The failure is reported to the service together with the stream, unless either of them is
    // missing.
    if (service_ && stream_)
      service_->OnSendFailed(stream_);
  }
  return ok;
}

bool PMMessageDeliverer::ParsePayload(const std::string& payload,
                                      std::string& name,
                                      PMDictionary& args,
                                      bool& wantReturn) {
  std::string document;
  // DO_LAX decoding tolerates stray characters; a payload that decodes to nothing fails before
  // parsing.
  talk_base::Base64::DecodeFromArray(payload.data(), payload.size(), talk_base::Base64::DO_LAX,
                                     &document, NULL);
  CommandMsgTranslator* translator = TranslatorOf(service_);
  if (!translator || document.empty() ||
      !translator->FromCommandMsg(CommandMsgTranslator::MSG_FORM_COMMAND, document.data(),
                                  static_cast<int>(document.size()), name, args, wantReturn)) {
    LOG(LS_ERROR) << "Parse Deliverer's Msg failed!";
    return false;
  }
  return true;
}

bool PMMessageDeliverer::ReceiveAck(std::string& payload) {
  std::string name;
  PMDictionary args;
  bool wantReturn = false;
  if (!ParsePayload(payload, name, args, wantReturn))
    return false;
  // Without an executor the return is parsed and dropped, and this still counts as success.
  if (executor_) {
    PMDictionary result;
    try {
      executor_->OnCommand(name, &args, &result);
    } catch (const std::exception& e) {
      // The issuing handler's own failure; the reply itself was taken in.
      LOG(LS_ERROR) << "Return of message " << msgID_ << " could not be handled (" << e.what()
                    << ")";
    }
  }
  return true;
}

bool PMMessageDeliverer::ReceiveMessage(uint32_t senderId,
                                        std::string& msgId,
                                        std::string& payload) {
  std::string name;
  PMDictionary args;
  bool wantReturn = false;
  if (!ParsePayload(payload, name, args, wantReturn))
    return false;
  PMDictionary result;
  bool handled = false;
  // A missing service counts as not handled.
  try {
    handled = service_ && service_->CallCommandHandler(name, &args, &result);
  } catch (const std::exception& e) {
    // A handler that cannot take the command's arguments has failed it.
    LOG(LS_ERROR) << "Relayed command " << name << " could not be handled (" << e.what() << ")";
    handled = false;
  }
  if (!handled)
    PMSetErrorCode(result, PMCMD_ERROR_NO_HANDLER);
  if (!wantReturn)
    return handled;

  std::string returnName;
  // The return is sent under the name given in the command's own EventCallName argument. Without
  // that name nothing is sent and the result is false, even when a handler took the command.
  if (!peerargs::required::Text(args, "EventCallName", &returnName) || returnName.empty()) {
    LOG(LS_ERROR) << "Relayed command " << name << " asks for a return without an EventCallName;"
                  << " not answered";
    return false;
  }
  CommandMsgTranslator* translator = TranslatorOf(service_);
  unsigned char* data = NULL;
  int length = translator ? translator->ToCommandMsg(CommandMsgTranslator::MSG_FORM_RETURN,
                                                     returnName, result, false, &data)
                          : 0;
  if (length < 1) {
    free(data);
    LOG(LS_ERROR) << "Return of relayed command " << name << " cannot be encoded";
    return false;
  }
  std::string encoded;
  talk_base::Base64::EncodeFromArray(data, static_cast<size_t>(length), &encoded);
  free(data);

  // The reply reuses the incoming message id so the issuer can match it, and is addressed back to
  // the exchange the command came through.
  PMDictionary reply;
  reply["MsgID"] = PMObj(msgId.c_str());
  reply["Payload"] = PMObj(encoded.c_str());
  reply["ReceiverType"] = PMObj(static_cast<int>(1));
  reply["ReceiverID"] = PMObj(static_cast<unsigned int>(senderId));
  if (!SetEnvelope(reply))
    return false;
  return execDeliver();
}
