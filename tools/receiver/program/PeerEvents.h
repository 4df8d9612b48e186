// The receiver program's event lines, made from the receiver peer's report lines
// (tools/receiver/ReceiverPeer.h): a joiner joined or left, a job answered, the desktop feature
// started or stopped at the end of the host's start or stop command.
#ifndef TOOLS_RECEIVER_PROGRAM_PEEREVENTS_H_
#define TOOLS_RECEIVER_PROGRAM_PEEREVENTS_H_

#include <string>

namespace receiverprogram {

// Any thread. The line the program prints for the peer's |line| ("rx: joined <id>", "rx: left
// <id>", "rx: job <name> answered <code>", "rx: job <name> answer <code> not sent", "rx: job
// <name> without a joiner", "rx: desktop feature started", "rx: desktop feature start failed
// <code>", "rx: desktop feature stopped", "rx: desktop feature stop failed <code>"); empty for
// the lines the program does not print.
std::string EventLine(const std::string& line);

}  // namespace receiverprogram

#endif  // TOOLS_RECEIVER_PROGRAM_PEEREVENTS_H_
