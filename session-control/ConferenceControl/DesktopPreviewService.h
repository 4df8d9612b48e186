// Answers the peer's "PM_DTS_CMD_GetPreview" and "PM_DTS_CMD_GetPreview2": takes a snapshot of
// the local desktop at the requested size, has it encoded by "PM_Image_MJPEG_Encoder" and sends
// it to the data ticket the peer named, as one data packet (GetPreview) or as a serialized
// transfer (GetPreview2). The reply ("ErrorCode" 0) is given before the picture is taken; what
// becomes of the picture is not reported to the peer.
//
// Threads: Init, Start, Stop and deletion on |thread| (the conference service's). Commands arrive
// on the command service's receiving thread and are posted to |thread|, where snapshots,
// encoding and transfers run. Data events come from the data service's threads and are posted.
#ifndef SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICE_H_
#define SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICE_H_

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/messagehandler.h"
#include "base/sigslot.h"
#include "session-control/ConferenceControl/DesktopPreviewServiceCommon.h"

class PMDesktopSnapshoter;
class PMImageEncoder;
class PreviewSerializer;

// The commands served.
extern const char kGetPreviewCommand[];   // "PM_DTS_CMD_GetPreview"
extern const char kGetPreview2Command[];  // "PM_DTS_CMD_GetPreview2"
// The largest picture asked for; beyond it a request is answered -1 and nothing is made.
const int kPreviewMaxWidth = 3840;
const int kPreviewMaxHeight = 2160;

class DesktopPreviewService : public DesktopPreviewServiceCommon,
                              public PMCommandHandler,
                              public talk_base::MessageHandler,
                              public PMDataHandler,
                              public sigslot::has_slots<> {
 public:
  DesktopPreviewService();
  // Deletes the cached snapshoter and encoder and any transfer still under way, and returns
  // the admissions of one-packet previews still waiting for their delivery.
  ~DesktopPreviewService() override;

  bool Init(talk_base::Thread* thread,
            CommandService* commandService,
            DataService* dataService) override;
  bool Start() override;
  void Stop() override;

  void OnCommand(const std::string& name, PMDictionary* args, PMDictionary* result) override;
  void OnMessage(talk_base::Message* msg) override;
  void OnDataEvent(void* sender,
                   unsigned int ticket,
                   unsigned int event,
                   unsigned char* data,
                   unsigned int length,
                   talk_base::StreamResult result) override;
  // Slots of the serializers' SignalDone and SignalError: post the serializer's deletion.
  void OnSerializerDone(void* serializer);
  void OnSerializerError(void* serializer, talk_base::StreamResult result);

  // Tests: transfers under way and one-packet admissions not yet returned (|m_pThread| only).
  size_t serializer_count() const { return m_Serializers.size(); }
  size_t pending_admission_count() const { return pending_admissions_.size(); }

 protected:
  // |m_pThread|. Overridable so that tests can count snapshoters and encoders.
  virtual PMDesktopSnapshoter* NewSnapshoter();
  virtual PMImageEncoder* NewEncoder();

 private:
  enum Path { kOnePacket, kSerializedCached, kSerializedFresh };

  void MakePreview(Path path,
                   int width,
                   int height,
                   int quality,
                   uint32_t ticket,
                   uint32_t exchange);
  PMDesktopSnapshoter* GetSnapshoter();
  PMImageEncoder* GetEncoder();
  PMDesktopSnapshoter* MakeSnapshoter();
  PMImageEncoder* MakeEncoder();
  bool SendPreviewData(uint32_t ticket, uint32_t exchange, unsigned char* data, uint32_t length);
  bool SendPreviewData2(uint32_t ticket, uint32_t exchange, unsigned char* data, uint32_t length);
  void DeleteSerializer(PreviewSerializer* serializer);

  talk_base::Thread* m_pThread;
  CommandService* m_pCommandService;
  DataService* m_pDataService;
  bool m_isRunning;
  std::atomic<uint32_t> m_LastAdmission;
  std::vector<PreviewSerializer*> m_Serializers;
  PMDesktopSnapshoter* m_pSnapshoter;
  PMImageEncoder* m_pEncoder;
  // One-packet admissions awaiting their delivery or error event (|m_pThread| only).
  std::set<uint32_t> pending_admissions_;
};

#endif  // SESSION_CONTROL_CONFERENCECONTROL_DESKTOPPREVIEWSERVICE_H_
