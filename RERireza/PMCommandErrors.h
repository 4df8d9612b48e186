// The codes that the issuers of commands and the exception observers of a command service hear.
// Peers and older builds rely on the values: they never change.
#ifndef RERIREZA_PMCOMMANDERRORS_H_
#define RERIREZA_PMCOMMANDERRORS_H_

#include <cstdint>

#include "common/PMDictionary.h"

// Channel failures, which the exception observers hear as OnCommandError with an empty name.
// The channel closed or failed, a stream went out of step, or the peer's PINGs stopped.
const int32_t PMCMD_CHANNEL_FAILURE = -1000;
// A blocking receive loop read part of a header and then nothing more.
const int32_t PMCMD_CHANNEL_SHORT_HEADER = -1002;

// The key under which a return carries its code (a 32-bit signed integer).
const char kPMErrorCodeKey[] = "ErrorCode";

// "ErrorCode" values an issuer can find in a return.
const int32_t PMCMD_ERROR_WRITE_FAILED = 15;        // the command packet could not be written
const int32_t PMCMD_ERROR_HEADER_READ_FAILED = 16;  // the answer's header (or a buffer for its
                                                    // body) could not be had
const int32_t PMCMD_ERROR_BODY_READ_FAILED = 17;    // the answer's body did not arrive whole
const int32_t PMCMD_ERROR_AUTHENTICATION_FAILED =
    19;                                          // the peer refused the user name and password
const int32_t PMCMD_ERROR_NO_HANDLER = 20;       // no handler for the command, or the peer
                                                 // refused an internal command
const int32_t PMCMD_ERROR_DECODING_FAILED = 21;  // a document did not decode
const int32_t PMCMD_ERROR_NOT_SENT = 25;         // the LAN transporter could not send it

// Any thread that owns |result|. Stores |code| under "ErrorCode", replacing an earlier one.
inline void PMSetErrorCode(PMDictionary& result, int32_t code) {
  result[kPMErrorCodeKey] = PMObj(static_cast<int>(code));
}

#endif  // RERIREZA_PMCOMMANDERRORS_H_
