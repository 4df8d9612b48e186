// The local commands that ask the peer to open exchanges: each sends the peer its open command
// and replies what came back to the issuer. The exchanges the peer opens for this side are
// PBCSessionExchanges'.
#include <memory>
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PBCSessionExchanges.h"
#include "RERireza/PMCommandErrors.h"
#include "base/logging.h"

// These four handlers only forward to m_Exchanges. The result each one fills is what the peer gets
// back.
void PBCConferenceService::CS_CMD_OpenExchange(PMDictionary* args, PMDictionary* result) {
  m_Exchanges->OpenExchange(args, result);
}

void PBCConferenceService::CS_CMD_OpenMsgDataExchange(PMDictionary* args, PMDictionary* result) {
  m_Exchanges->OpenMsgDataExchange(args, result);
}

void PBCConferenceService::CS_CMD_OpenMsgDataExchange_ExistFirst(PMDictionary* args,
                                                                 PMDictionary* result) {
  m_Exchanges->OpenMsgDataExchange_ExistFirst(args, result);
}

void PBCConferenceService::CS_CMD_OpenMultiMsgDataExchange(PMDictionary* args,
                                                           PMDictionary* result) {
  m_Exchanges->OpenMultiMsgDataExchange(args, result);
}

void PBCConferenceService::execOpenExchange(const std::string& command,
                                            PMDictionary* args,
                                            PMCommandHandler* caller) {
  // The unique_ptr takes ownership of args and deletes it on return. A null args sends an empty
  // dictionary to the peer.
  std::unique_ptr<PMDictionary> owned(args);
  LOG(LS_INFO) << "OpenExchange - send command to peer";
  PMDictionary sent;
  if (args)
    sent = *args;
  // Only CallPeer's code reaches the issuer. Any values the peer returned are not relayed here,
  // unlike in ForwardOpenToPeer.
  const int code = CallPeer(kPBCPeerOpenExchange, sent);
  if (code != 0)
    LOG(LS_ERROR) << "OpenExchange - send command to peer failed";
  PMDictionary result;
  PMSetErrorCode(result, code);
  ReplyToIssuer(caller, command, result);
}

void PBCConferenceService::execOpenMsgDataExchange(const std::string& command,
                                                   PMDictionary* args,
                                                   PMCommandHandler* caller) {
  ForwardOpenToPeer(kPBCPeerOpenMsgDataExchange, command, args, caller);
}

void PBCConferenceService::execOpenMultiMsgDataExchange(const std::string& command,
                                                        PMDictionary* args,
                                                        PMCommandHandler* caller) {
  ForwardOpenToPeer(kPBCPeerOpenMultiMsgDataExchange, command, args, caller);
}

// This is shared by the single- and multi-message data opens. It differs from execOpenExchange in
// relaying the peer's returned values to the issuer.
void PBCConferenceService::ForwardOpenToPeer(const char* peerCommand,
                                             const std::string& command,
                                             PMDictionary* args,
                                             PMCommandHandler* caller) {
  std::unique_ptr<PMDictionary> owned(args);
  // Both log under the one name.
  LOG(LS_INFO) << "OpenMsgDataExchange - send command to peer";
  PMDictionary sent;
  if (args)
    sent = *args;
  PMDictionary values;
  // The outcome starts as PEER_CALL_NOT_SENT. Any outcome other than PEER_CALL_RETURNED makes the
  // reply carry only kPBCNoPeerReturn.
  PeerCallOutcome outcome = PEER_CALL_NOT_SENT;
  const int code = CallPeer(peerCommand, sent, &values, &outcome);
  if (code != 0)
    LOG(LS_ERROR) << "OpenMsgDataExchange - send command to peer failed";
  // Without a return the caller hears only the failure, never an earlier command's return.
  if (outcome != PEER_CALL_RETURNED) {
    // The values are cleared first so that nothing stale is mixed with the failure code.
    values.clear();
    PMSetErrorCode(values, kPBCNoPeerReturn);
  }
  // When the peer returned, the issuer receives the peer's values exactly as they came back, and
  // the local code is not added to them.
  ReplyToIssuer(caller, command, values);
}
