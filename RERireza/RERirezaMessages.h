// What the player's own source files share: the names of its system commands and the payloads
// of the messages its public operations post to the player thread.
#ifndef RERIREZA_RERIREZAMESSAGES_H_
#define RERIREZA_RERIREZAMESSAGES_H_

#include "common/MessageArg.h"

namespace talk_base {
class Thread;
}
class PMPlaybackController;

const char kRERirezaCalStatistics[] = "PMS_Command_Cal_Statistics";
const char kRERirezaLaunchIperf[] = "PMS_Command_Launch_Iperf";

// Disconnect: the controller and the calling thread.
typedef MessageArg2<PMPlaybackController*, talk_base::Thread*> DisconnectArgs;
// A feature's or a controller's status report: the reporter and the status.
typedef MessageArg2<void*, int> StatusArgs;

#endif  // RERIREZA_RERIREZAMESSAGES_H_
