// What the player's own source files share: the names of its system commands and the payloads
// of the messages its public operations post to the player thread.
#ifndef RERIREZA_RERIREZAMESSAGES_H_
#define RERIREZA_RERIREZAMESSAGES_H_

#include <cstdint>

#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMDictionary.h"
#include "common/PMStream.h"

namespace talk_base {
class Thread;
}
class PMPlaybackController;

const char kRERirezaCalStatistics[] = "PMS_Command_Cal_Statistics";
const char kRERirezaLaunchIperf[] = "PMS_Command_Launch_Iperf";

// The pause between a peer's accepting answer and the first channel request, in ms.
const unsigned int kRERirezaAfterAuthenticationPauseMs = 3;
// "Notification_CheckPoints" values.
const int kRERirezaCheckPointServiceStarted = 2;
const int kRERirezaCheckPointServiceStopped = 3;
const int kRERirezaCheckPointFeatureExiting = 6;

// Any thread. The stream types that carry the services a feature's |required| bits ask for.
inline PMStreamTypeFlag RERirezaServiceStreamTypes(uint32_t required) {
  PMStreamTypeFlag wanted = 0;
  if (required & PMSERVICE_COMMAND)
    wanted |= PMSTREAM_TYPE_COMMAND_IN | PMSTREAM_TYPE_COMMAND_OUT;
  if (required & PMSERVICE_DATA)
    wanted |= PMSTREAM_TYPE_DATA_IN | PMSTREAM_TYPE_DATA_OUT;
  return wanted;
}

// Posts "Notification_CheckPoints" {"CHECKPOINT": point}, delivered on the calling thread.
inline void RERirezaPostCheckPoint(int point) {
  PMDictionary checkpoint;
  checkpoint["CHECKPOINT"] = PMObj(point);
  NotificationManager::GetNotificationManager()->PostNotification("Notification_CheckPoints",
                                                                  &checkpoint);
}

// Disconnect: the controller and the calling thread.
typedef MessageArg2<PMPlaybackController*, talk_base::Thread*> DisconnectArgs;
// A feature's or a controller's status report: the reporter and the status.
typedef MessageArg2<void*, int> StatusArgs;

#endif  // RERIREZA_RERIREZAMESSAGES_H_
