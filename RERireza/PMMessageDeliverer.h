// Carries one command between two peers that have no channel to each other, through a message
// exchange on a device both are connected to. The command travels Base64-encoded inside the
// internal command "DeliverMessage" (packet type 7), and its return comes back the same way. A
// deliverer does one job and is destroyed: issue a command, relay an envelope, or take in an
// envelope addressed to its service.
#ifndef RERIREZA_PMMESSAGEDELIVERER_H_
#define RERIREZA_PMMESSAGEDELIVERER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "base/criticalsection.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

class CommandServiceImp;
class ThreadlessCommandExecutor;

// Used by one thread at a time; carries no lock of its own.
class PMMessageDeliverer {
 public:
  PMMessageDeliverer();
  // Releases the envelope and deletes the executor it owns.
  virtual ~PMMessageDeliverer();

  // Any thread; never blocks. The next message number of the process; the first is 1.
  static int32_t GetNextMsgID();
  static std::atomic<int32_t> g_NextMsgID;

  // Relay and receive jobs. |service| is not owned and must outlive the deliverer. True.
  bool Init(CommandServiceImp* service);
  // Issue job, on the issuing thread. Prepares the outbound envelope of the command already set
  // into |executor|, which the deliverer owns from now on (also when this fails). Writes the new
  // message id into |msgId|. False when the envelope cannot be encoded.
  bool Init(CommandServiceImp* service,
            ThreadlessCommandExecutor* executor,
            std::string& msgId,
            uint32_t exchangeId);
  // |channel| (not owned) and |lock| (not owned, may be null: held around each write). False,
  // changing nothing, when a channel is set already.
  bool SetCommandChannel(PMStream* channel, talk_base::CriticalSection* lock, bool ownsStream);
  // Issue job: whether the command waits for a return.
  bool ExpectsReturn() const;
  // Issue job. Blocks for one packet write. Sends the outbound envelope; |returnExpected| says
  // whether the command waits for a return. True when written.
  bool Deliver(bool& returnExpected);
  // Relay job, on the exchange thread. Blocks for one packet write. Sends |msgId| and |payload|
  // on as relayed by exchange |senderId|; the other numbers are not used. True when written.
  bool Deliver(std::string& msgId,
               std::string& payload,
               uint32_t unused1,
               uint32_t senderId,
               uint32_t unused2,
               uint32_t unused3);
  // Issue job, on the receiving thread. Hands the return in |payload| to the executor (and so
  // to the issuing handler). True when the payload could be read.
  bool ReceiveAck(std::string& payload);
  // Receive job, on the receiving thread. Runs the command in |payload| through the service and,
  // when it asks for a return, sends the reply through exchange |senderId| (blocks for one
  // packet write). Without a requested return: whether a handler took the command; with one:
  // whether the reply was written.
  bool ReceiveMessage(uint32_t senderId, std::string& msgId, std::string& payload);

 private:
  // Frames and writes the current envelope. True when written.
  bool execDeliver();
  // Encodes |args| as the envelope, replacing the previous one. False when it cannot be.
  bool SetEnvelope(PMDictionary& args);
  // Decodes and parses |payload|. False (logged) when it is not a command document.
  bool ParsePayload(const std::string& payload,
                    std::string& name,
                    PMDictionary& args,
                    bool& wantReturn);

  PMStream* stream_;
  talk_base::CriticalSection* writeLock_;
  bool ownsStream_;
  CommandServiceImp* service_;
  ThreadlessCommandExecutor* executor_;
  std::string msgID_;
  uint32_t receiverID_;
  unsigned char* envelopeData_;
  int32_t envelopeLength_;

  PMMessageDeliverer(const PMMessageDeliverer&) = delete;
  PMMessageDeliverer& operator=(const PMMessageDeliverer&) = delete;
};

#endif  // RERIREZA_PMMESSAGEDELIVERER_H_
