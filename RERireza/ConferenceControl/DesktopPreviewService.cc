/*
 * Answers peer requests for a picture of the local desktop: the request is checked, the desktop is
 * snapshotted at the requested size, encoded by the MJPEG encoder facility and sent to the
 * requesting peer. Work arriving off the preview thread is posted to it, and only that thread
 * makes previews. The one-packet command builds and destroys a snapshoter and encoder per request
 * and sends through a transport admission, which is returned once the data service reports
 * completion or failure. The serialized command reuses a cached pair and streams through a
 * PreviewSerializer, which is deleted once it signals done or error.
 */
#include "RERireza/ConferenceControl/DesktopPreviewService.h"

#include <algorithm>
#include <cstdlib>

#include "PMSupport/PMDesktopSnapshoter.h"
#include "RERireza/ConferenceControl/PBCReturnCodes.h"
#include "RERireza/ConferenceControl/PMImageEncoder.h"
#include "RERireza/ConferenceControl/PreviewSerializer.h"
#include "RERireza/PMCommandErrors.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/PMPeerArguments.h"

const char kGetPreviewCommand[] = "PM_DTS_CMD_GetPreview";
const char kGetPreview2Command[] = "PM_DTS_CMD_GetPreview2";
const char kPMImageMJPEGEncoderName[] = "PM_Image_MJPEG_Encoder";

namespace {

// Message ids on the preview thread.
enum {
  // Each preview id carries PreviewArgs, the serializer id a serializer pointer and the admission
  // id an admission number; OnMessage frees each payload.
  kMsgOnePacketPreview = 0,
  kMsgSerializedPreview = 1,
  kMsgSerializerDone = 2,
  kMsgAdmissionEnded = 3,
};

// {width, height, quality, receiver ticket, exchange id}
typedef MessageArg5<int, int, int, uint32_t, uint32_t> PreviewArgs;
typedef MessageArg1<void*> SerializerArgs;
typedef MessageArg1<uint32_t> AdmissionArgs;

const int kDefaultWidth = 640;
const int kDefaultHeight = 480;
const int kDefaultQuality = 15;
const int kBytesPerPixel = 4;

}  // namespace

DesktopPreviewService::DesktopPreviewService()
    : m_pThread(nullptr),
      m_pCommandService(nullptr),
      m_pDataService(nullptr),
      m_isRunning(false),
      m_LastAdmission(0),
      m_pSnapshoter(nullptr),
      m_pEncoder(nullptr) {}

// Serializers still streaming are deleted and admissions still awaiting their data event are
// returned, so neither outlives the service; the cached snapshoter is stopped before deletion.
DesktopPreviewService::~DesktopPreviewService() {
  for (PreviewSerializer* serializer : m_Serializers)
    delete serializer;
  m_Serializers.clear();
  if (m_pDataService) {
    for (uint32_t admission : pending_admissions_)
      m_pDataService->ReturnTransportAdmission(admission);
  }
  if (m_pSnapshoter)
    m_pSnapshoter->Stop();
  delete m_pSnapshoter;
  delete m_pEncoder;
}

// Previews are made, and every posted message handled, on |thread|; |commandService| must not be
// null.
bool DesktopPreviewService::Init(talk_base::Thread* thread,
                                 CommandService* commandService,
                                 DataService* dataService) {
  m_pThread = thread;
  m_pCommandService = commandService;
  m_pDataService = dataService;
  m_pCommandService->AddCommandHandler(kGetPreviewCommand, this, true);
  m_pCommandService->AddCommandHandler(kGetPreview2Command, this, true);
  return true;
}

bool DesktopPreviewService::Start() {
  m_isRunning = true;
  return true;
}

// A Stop without Init only clears the running flag, because the command service is still null.
void DesktopPreviewService::Stop() {
  m_isRunning = false;
  if (m_pCommandService) {
    m_pCommandService->RemoveCommandHandler(kGetPreviewCommand, this, true);
    m_pCommandService->RemoveCommandHandler(kGetPreview2Command, this, true);
  }
}

// The error code, 0 when valid, is written to |result| before any preview work, so a bad request
// is answered at once and nothing is posted for it. Other command names return without touching
// |result|. Example: a request with RxTicket present but Width 0 gives kPBCPreviewBadRequest.
void DesktopPreviewService::OnCommand(const std::string& name,
                                      PMDictionary* args,
                                      PMDictionary* result) {
  const bool serialized = name == kGetPreview2Command;
  if (!serialized && name != kGetPreviewCommand)
    return;
  PMDictionary empty;
  const PMDictionary& in = args ? *args : empty;
  bool hasTicket = false;
  uint32_t ticket = 0;
  int width = kDefaultWidth, height = kDefaultHeight, quality = kDefaultQuality;
  uint32_t exchange = 0;
  int code = 0;
  // The ticket is checked first, so a request lacking it reports kPBCPreviewNoTicket even when its
  // other fields are wrong too.
  if (!peerargs::Bits(in, "RxTicket", &hasTicket, &ticket) || !hasTicket) {
    code = kPBCPreviewNoTicket;
  } else if (!peerargs::Int(in, "Width", &width) || !peerargs::Int(in, "Height", &height) ||
             !peerargs::Int(in, "Quality", &quality) ||
             !peerargs::Bits(in, "ExchangeID", &exchange)) {
    code = kPBCPreviewBadRequest;
  } else if (width < 1 || width > kPreviewMaxWidth || height < 1 || height > kPreviewMaxHeight) {
    // The peer sizes the snapshot and the encoding: an unbounded size is an unbounded
    // allocation.
    code = kPBCPreviewBadRequest;
  }
  if (result)
    (*result)[kPMErrorCodeKey] = PMObj(code);
  if (code != 0)
    return;
  const uint32_t id = serialized ? kMsgSerializedPreview : kMsgOnePacketPreview;
  if (talk_base::Thread::Current() == m_pThread) {
    MakePreview(serialized ? kSerializedCached : kOnePacket, width, height, quality, ticket,
                exchange);
  } else {
    m_pThread->Post(this, id, new PreviewArgs(width, height, quality, ticket, exchange));
  }
}

// Each case adopts its payload in a unique_ptr, which frees it after dispatch.
void DesktopPreviewService::OnMessage(talk_base::Message* msg) {
  switch (msg->message_id) {
    case kMsgOnePacketPreview:
    case kMsgSerializedPreview: {
      std::unique_ptr<PreviewArgs> a(static_cast<PreviewArgs*>(msg->pdata));
      MakePreview(msg->message_id == kMsgSerializedPreview ? kSerializedCached : kOnePacket,
                  a->arg1, a->arg2, a->arg3, a->arg4, a->arg5);
      break;
    }
    case kMsgSerializerDone: {
      std::unique_ptr<SerializerArgs> a(static_cast<SerializerArgs*>(msg->pdata));
      DeleteSerializer(static_cast<PreviewSerializer*>(a->arg1));
      break;
    }
    case kMsgAdmissionEnded: {
      std::unique_ptr<AdmissionArgs> a(static_cast<AdmissionArgs*>(msg->pdata));
      // Only a still-pending admission is returned, so a repeated event, or one for an admission
      // already returned after a failed send, does nothing.
      if (pending_admissions_.erase(a->arg1) && m_pDataService)
        m_pDataService->ReturnTransportAdmission(a->arg1);
      break;
    }
    default:
      delete msg->pdata;
      break;
  }
}

// Receives events for the admissions SendPreviewData obtained with this object as listener; only
// completion and failure end one.
void DesktopPreviewService::OnDataEvent(void*,
                                        unsigned int ticket,
                                        unsigned int event,
                                        unsigned char*,
                                        unsigned int,
                                        talk_base::StreamResult) {
  if (event != PMDATA_EVENT_COMPLETE && event != PMDATA_EVENT_FAILED)
    return;
  if (ticket == m_LastAdmission) {
    if (event == PMDATA_EVENT_COMPLETE)
      LOG(LS_INFO) << "Ticket:" << ticket << " has been sent!!!";
    else
      LOG(LS_ERROR) << "Ticket:" << ticket << " sent failed!";
  }
  // The admission served one packet: it is returned on the preview thread, which alone keeps
  // the list of admissions in use.
  m_pThread->Post(this, kMsgAdmissionEnded, new AdmissionArgs(ticket));
}

// Deletion is posted rather than done here, so the serializer is not deleted while it is emitting
// the signal that called this.
void DesktopPreviewService::OnSerializerDone(void* serializer) {
  m_pThread->Post(this, kMsgSerializerDone, new SerializerArgs(serializer));
}

void DesktopPreviewService::OnSerializerError(void* serializer, talk_base::StreamResult) {
  m_pThread->Post(this, kMsgSerializerDone, new SerializerArgs(serializer));
}

PMDesktopSnapshoter* DesktopPreviewService::NewSnapshoter() {
  return new PMDesktopSnapshoter;
}

PMImageEncoder* DesktopPreviewService::NewEncoder() {
  return static_cast<PMImageEncoder*>(
      FacilityManager::GetFacilityManager()->CreateFacility(kPMImageMJPEGEncoderName));
}

// Returns a started snapshoter, or null after deleting one whose Init failed; MakeEncoder likewise
// deletes an encoder that fails Init.
PMDesktopSnapshoter* DesktopPreviewService::MakeSnapshoter() {
  PMDesktopSnapshoter* snapshoter = NewSnapshoter();
  if (!snapshoter)
    return nullptr;
  if (!snapshoter->Init()) {
    delete snapshoter;
    return nullptr;
  }
  snapshoter->Start();
  return snapshoter;
}

PMImageEncoder* DesktopPreviewService::MakeEncoder() {
  PMImageEncoder* encoder = NewEncoder();
  if (encoder && !encoder->Init()) {
    delete encoder;
    encoder = nullptr;
  }
  return encoder;
}

// A failed creation leaves the member null, so the next serialized request tries again.
PMDesktopSnapshoter* DesktopPreviewService::GetSnapshoter() {
  if (!m_pSnapshoter)
    m_pSnapshoter = MakeSnapshoter();
  return m_pSnapshoter;
}

PMImageEncoder* DesktopPreviewService::GetEncoder() {
  if (!m_pEncoder)
    m_pEncoder = MakeEncoder();
  return m_pEncoder;
}

// The one-packet path makes its own snapshoter and encoder and destroys them on return; the
// serialized path borrows the cached pair, which the destructor releases. Pixels are freed on
// every path.
void DesktopPreviewService::MakePreview(Path path,
                                        int width,
                                        int height,
                                        int quality,
                                        uint32_t ticket,
                                        uint32_t exchange) {
  const bool fresh = path != kSerializedCached;
  PMDesktopSnapshoter* snapshoter = fresh ? MakeSnapshoter() : GetSnapshoter();
  if (!snapshoter)
    return;
  PMImageEncoder* encoder = fresh ? MakeEncoder() : GetEncoder();
  unsigned char* pixels = nullptr;
  uint32_t pixelsSize = 0;
  unsigned char* encoded = nullptr;
  uint32_t encodedLength = 0;
  PMSRect rect;
  rect.width = static_cast<float>(width);
  rect.height = static_cast<float>(height);
  // A missing encoder, a failed snapshot or a negative Encode result skips sending; the pixels are
  // still freed below.
  if (encoder && snapshoter->Snapshot(&pixels, &pixelsSize, rect) &&
      encoder->Encode(pixels, &encoded, &encodedLength, kBytesPerPixel, width, height, quality) >=
          0) {
    if (path == kOnePacket) {
      SendPreviewData(ticket, exchange, encoded, encodedLength);
      free(encoded);
    } else if (!SendPreviewData2(ticket, exchange, encoded, encodedLength)) {
      LOG(LS_ERROR) << "Send desktop preview data failed!!!";
      free(encoded);
    }
  }
  free(pixels);
  if (fresh) {
    snapshoter->Stop();
    delete snapshoter;
    delete encoder;
  }
}

// Sends the whole image as one packet: an image larger than PMDATA_MAX_BODY is refused, not split.
// False means the image was too large or no admission was granted.
bool DesktopPreviewService::SendPreviewData(uint32_t ticket,
                                            uint32_t exchange,
                                            unsigned char* data,
                                            uint32_t length) {
  if (length > PMDATA_MAX_BODY) {
    LOG(LS_ERROR) << "Desktop preview of " << length << " bytes does not fit one packet";
    return false;
  }
  const uint32_t admission = m_pDataService->GetTransportAdmission(ticket, this, exchange);
  if (admission == 0)
    return false;
  // Recorded before SendData, so an event raised for the admission during the send is recognised.
  m_LastAdmission = admission;
  pending_admissions_.insert(admission);
  // A send that could not start reports no event: nothing would return the admission later.
  if (m_pDataService->SendData(admission, data, length) < 0) {
    pending_admissions_.erase(admission);
    m_pDataService->ReturnTransportAdmission(admission);
  }
  return true;
}

// Streams through a new PreviewSerializer whose Init obtains the admission; 0, or a value that is
// negative when read as signed, is failure. A started serializer stays in m_Serializers until its
// done or error signal posts its deletion.
bool DesktopPreviewService::SendPreviewData2(uint32_t ticket,
                                             uint32_t exchange,
                                             unsigned char* data,
                                             uint32_t length) {
  PreviewSerializer* serializer = new PreviewSerializer;
  const uint32_t admission = serializer->Init(m_pDataService, ticket, exchange, true, m_pThread);
  if (admission == 0 || static_cast<int32_t>(admission) < 0) {
    LOG(LS_ERROR) << "SendPreviewData - init serializer failed!!!";
    delete serializer;
    return false;
  }
  if (serializer->Write(data, length) < 0) {
    LOG(LS_ERROR) << "SendPreviewData - serializer sends failed!!!";
    delete serializer;
    return false;
  }
  // Connected only after Write succeeded, so a serializer deleted above never gets a deletion
  // posted for it.
  serializer->SignalDone.connect(this, &DesktopPreviewService::OnSerializerDone);
  serializer->SignalError.connect(this, &DesktopPreviewService::OnSerializerError);
  m_Serializers.push_back(serializer);
  return true;
}

// A pointer not in the list, such as a second notice after both done and error fired, is ignored,
// so each serializer is deleted at most once.
void DesktopPreviewService::DeleteSerializer(PreviewSerializer* serializer) {
  auto it = std::find(m_Serializers.begin(), m_Serializers.end(), serializer);
  if (it == m_Serializers.end())
    return;
  m_Serializers.erase(it);
  delete serializer;
}
