// The "ErrorCode" values with which the session controllers answer: the replies to the session
// application's local commands ("PM_PBC_CMD_..."), the answers to the peer's commands and the
// codes their exec procedures pass between them. A code not listed here is the peer's own,
// passed on unchanged. Peers and older builds rely on the values: they never change.
#ifndef RERIREZA_CONFERENCECONTROL_PBCRETURNCODES_H_
#define RERIREZA_CONFERENCECONTROL_PBCRETURNCODES_H_

#include <cstdint>

// Done.
const int32_t kPBCDone = 0;
// Not done: the feature already runs here or cannot be made (a joiner's start), its channels or
// its restart failed, the peer refused, a suspend's or resume's return did not come, there is
// no command service, an argument was missing or of the wrong kind, or a stream-mode change of
// the joining side is running or has gone.
const int32_t kPBCFailed = -1;
// A role's password was refused while the conference host has an administrator.
const int32_t kPBCRolePasswordRefused = -2;
// The feature's facility cannot be made (a host start, the document share), a stream mode of 0
// or 4 was asked for, or, answering the peer, a role refused while conference control is off.
const int32_t kPBCNotPossible = -3;
// The feature already runs in the session, or a live instance that allows no second one exists.
const int32_t kPBCAlreadyRunning = -4;
// The feature whose stream mode should change (or that should stop) is not in the session or
// not running.
const int32_t kPBCFeatureNotRunning = -5;
// The command to the peer was not sent, or its return did not come.
const int32_t kPBCNoPeerReturn = -6;
// A stream-mode change is already in progress here.
const int32_t kPBCChangeRunning = -7;

// The desktop preview service's answers to a peer's preview request (its own command, served
// beside the controllers' on the session's command service).
// The request carries no numeric "RxTicket".
const int32_t kPBCPreviewNoTicket = -2;
// A size, quality or exchange id is not a number, or the size is out of bounds.
const int32_t kPBCPreviewBadRequest = -1;

#endif  // RERIREZA_CONFERENCECONTROL_PBCRETURNCODES_H_
