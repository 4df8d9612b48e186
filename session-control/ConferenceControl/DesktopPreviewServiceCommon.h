// The interface of a desktop preview service, as the conference service sets one up: Init and
// Start when its thread starts, Stop and deletion when the thread ends, all on that thread.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICECOMMON_H_
#define SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICECOMMON_H_

#include "RERireza/CommandService.h"
#include "RERireza/DataService.h"
#include "base/thread.h"

class DesktopPreviewServiceCommon {
 public:
  virtual ~DesktopPreviewServiceCommon() {}
  // |thread| makes the previews; the services are the session's. None is owned; all outlive
  // the preview service.
  virtual bool Init(talk_base::Thread* thread,
                    CommandService* commandService,
                    DataService* dataService) = 0;
  virtual bool Start() = 0;
  // No new requests are taken; transfers under way go on.
  virtual void Stop() = 0;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICECOMMON_H_
