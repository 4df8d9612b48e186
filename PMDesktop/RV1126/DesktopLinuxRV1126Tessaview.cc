/*
 * Implements the RV1126 platform desktop. It owns a display controller, an audio reader and
 * render, and the HID pair: a PMHIDEventProcessor and an input handler. Init(bool) builds the
 * processor in the chosen mode, connects the receive signals to the handler, then Init() sets up
 * the controller and registers the desktop as "Desktop_Linux". AddStreamHub gives the processor
 * the HID stream before Start starts it. In send mode, Start also registers two operations under
 * "GUIHIDExecutor", which OnExecute serves by building records. Stop and the destructor remove the
 * operations and the name again.
 */
#include "PMDesktop/RV1126/DesktopLinuxRV1126Tessaview.h"

#include "PMDesktop/PMHIDEventProcessor.h"
#include "PMDesktop/RV1126/HIDInputHandlerLinuxRV1126.h"
#include "PMDesktop/RV1126/LinuxDesktopConfiguration.h"
#include "PMDesktop/RV1126/RV1126BridgeAttributes.h"
#include "PMFeature/DisplayController.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "PMVideoStream/VideoStreamProducer/AudioReader.h"
#include "PMVideoStream/VideoStreamProducer/VSVideoReader.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

const char kLinuxDesktopName[] = "Desktop_Linux";
const char kHIDExecutorName[] = "GUIHIDExecutor";
const char kHIDSendOperation[] = "PMDT_OP_SendHIDEvent";
const char kHIDSendAttributeOperation[] = "PMDT_OP_SendHIDEvent_Attribute";
const char kHIDBindIDProperty[] = "PM_Display_HIDBindID";
const char kAudioRenderFromVideoName[] = "PM_DESKTOP_CONFIG_AudioRender_FromVideo";
const char kLinuxAudioReaderName[] = "Audio_Reader_Linux";

namespace {

const char kStartSig[] = "virtual bool DesktopLinuxRV1126Tessaview::Start()";
const char kDefaultName[] = "Default";
// The picture size assumed when there is no feature board to read it from.
const int kFallbackWidth = 1920;
const int kFallbackHeight = 1080;
// SignalComponentStatus: the desktop has gone away.
const int kStatusLeft = 1007;
const uint8_t kLineFeed = 0x0A;

// The value of |key| in |map| when it is a number (or a boolean); null for a null map, an absent
// key, nil and other kinds. The checked conversions throw on other kinds, and these values come
// from whoever runs the operation.
const PMObj* NumberArg(const PMDictionary* map, const char* key) {
  // A null map gives null, so every field read from it becomes 0.
  if (!map)
    return nullptr;
  auto it = map->find(key);
  if (it == map->end() || !PMObjIsNumeric(it->second))
    return nullptr;
  return &it->second;
}

// A field of a record: the number, saturated to 32 bits; 0 when there is none.
int32_t IntArg(const PMDictionary* map, const char* key) {
  const PMObj* value = NumberArg(map, key);
  return value ? static_cast<int>(*value) : 0;
}

// An id property of the session: true with its value when present and a number.
bool ReadId(PMPropertySheet* sheet, const char* name, uint32_t* id) {
  PMObj value;
  if (!sheet || !sheet->GetProperty(name, value) || !PMObjIsNumeric(value))
    return false;
  *id = static_cast<unsigned int>(value);
  return true;
}

// "Count" of a touch, UART or IR operation within [0, |cap|]; false (logged) otherwise.
bool TakeCount(const PMDictionary* arguments, int32_t type, int32_t cap, int32_t* count) {
  const PMObj* value = NumberArg(arguments, "Count");
  // An absent Count reads 0 and passes.
  const long long c = value ? static_cast<long long>(*value) : 0;
  if (c < 0 || c > cap) {
    LOG(LS_WARNING) << kHIDSendOperation << ": HID type " << type << " with Count " << c
                    << " refused, at most " << cap;
    return false;
  }
  *count = static_cast<int32_t>(c);
  return true;
}

// The 20-byte header of a record followed by |count| elements in |payload| bytes.
void PutHeader(std::string* block, int32_t type, int32_t count, int32_t payload) {
  // The fields are type, action 0, symbol 0, param1 = count and param2 = payload length, the two
  // values the receiver checks. For example, UART with 3 bytes gives a 23-byte block.
  const HIDEvent header = {type, 0, 0, count, payload};
  block->assign(reinterpret_cast<const char*>(&header), sizeof(header));
  // Resizing zero-fills the payload area, so any contact or byte not copied in stays 0.
  block->resize(sizeof(header) + static_cast<size_t>(payload), '\0');
}

}  // namespace

DesktopLinuxRV1126Tessaview::DesktopLinuxRV1126Tessaview()
    : m_pAudioReader(nullptr),
      m_pAudioRender(nullptr),
      m_isLeaving(false),
      m_pHIDProcessor(nullptr),
      m_pFeatureBulletinBoard(nullptr),
      m_pHIDInputHandler(nullptr),
      m_isHIDSend(false),
      m_isHIDSuspended(false),
      m_isAudioRenderBorrowed(false),
      hid_operations_registered_(false),
      hid_operation_id_(0) {}

DesktopLinuxRV1126Tessaview::~DesktopLinuxRV1126Tessaview() {
  // A desktop deleted without Stop must not stay reachable by name or by operation.
  RemoveHIDOperations();
  WithdrawLiveObject();
  delete m_pDisplayController;
  delete m_pAudioReader;
  // A borrowed render belongs to the video frame render and is not deleted here.
  if (!m_isAudioRenderBorrowed)
    delete m_pAudioRender;
  // The processor's thread ends before the writer its signals reach goes.
  delete m_pHIDProcessor;
  delete m_pHIDInputHandler;
}

bool DesktopLinuxRV1126Tessaview::Init() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // A second Init keeps the controller, and with it the one HDMI reader it may hold.
  if (!m_pDisplayController) {
    m_pDisplayController =
        static_cast<DisplayController*>(registry->CreateFacility(PM_DISPLAY_CONTROLLER_CATEGORY));
    if (!m_pDisplayController)
      return false;
  }
  // A controller that fails Init is deleted, so the next Init creates a fresh one.
  if (!m_pDisplayController->Init()) {
    delete m_pDisplayController;
    m_pDisplayController = nullptr;
    return false;
  }
  // The desktop is registered under the name only after the controller is ready.
  registry->RegisterFacility(kLinuxDesktopName, static_cast<Desktop*>(this));
  return true;
}

bool DesktopLinuxRV1126Tessaview::Init(bool hidSend) {
  m_isHIDSend = hidSend;
  // The board comes from the calling thread's facility and may be null. With no board, the handler
  // gets 1920x1080 and there is no session sheet.
  m_pFeatureBulletinBoard = static_cast<PMFeatureBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetThreadFacility(kPMFeatureBoardFacility));

  // A second Init replaces the back channel of the first, which the HID operations must no
  // longer reach.
  RemoveHIDOperations();
  delete m_pHIDProcessor;
  delete m_pHIDInputHandler;
  m_pHIDInputHandler = nullptr;
  m_pHIDProcessor = new PMHIDEventProcessor();
  if (!m_pHIDProcessor->Init(hidSend)) {
    delete m_pHIDProcessor;
    m_pHIDProcessor = nullptr;
    return false;
  }

  m_pHIDInputHandler = new HIDInputHandlerLinuxRV1126();
  int width = kFallbackWidth;
  int height = kFallbackHeight;
  if (m_pFeatureBulletinBoard) {
    width = static_cast<int>(m_pFeatureBulletinBoard->VideoWidth);
    height = static_cast<int>(m_pFeatureBulletinBoard->VideoHeight);
  }
  // The handler is sized to the board's video size.
  const bool handlerReady = m_pHIDInputHandler->Init(width, height);
  if (PMPropertySheet* sheet = SessionSheet())
    sheet->SetProperty(kVSFeatureVideoFPS, PMObj(0));
  // Without a ready handler no signals are connected, so received events reach nothing.
  if (handlerReady) {
    HIDInputHandlerLinuxRV1126* h = m_pHIDInputHandler;
    m_pHIDProcessor->SignalMouseEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnMouseEvent);
    m_pHIDProcessor->SignalKeyboardEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnKeyboardEvent);
    m_pHIDProcessor->SignalRemoteControlEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnRCEvent);
    m_pHIDProcessor->SignalTouchEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnTouchEvent);
    m_pHIDProcessor->SignalTouchPadEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnTouchPadEvent);
    m_pHIDProcessor->SignalUARTEvent.connect(h, &HIDInputHandlerLinuxRV1126::OnUARTEvent);
    m_pHIDProcessor->SignalIREvent.connect(h, &HIDInputHandlerLinuxRV1126::OnIREvent);
  } else {
    delete m_pHIDInputHandler;
    m_pHIDInputHandler = nullptr;
  }
  // A controller failure here fails the whole call, though the HID pair stays built.
  return Init();
}

bool DesktopLinuxRV1126Tessaview::Start() {
  LOG(LS_INFO) << kStartSig << ": "
               << "Enter";
  // Clearing the flag lets OnDesktopDeactivate report again after a restart.
  m_isLeaving = false;
  // The processor starts nothing without a channel, so AddStreamHub must come first.
  if (m_pHIDProcessor)
    m_pHIDProcessor->Start();
  if (m_pFeatureBulletinBoard && m_isHIDSend) {
    PMPropertySheet* sheet = SessionSheet();
    uint32_t id = 0;
    // The HID bind id takes precedence over the display view id. With neither present, no
    // operations are registered.
    if (ReadId(sheet, kHIDBindIDProperty, &id) || ReadId(sheet, kVSDisplayViewID, &id)) {
      // An earlier registration is removed first, so a restart leaves no stale id.
      RemoveHIDOperations();
      PMOperationManager* operations = PMOperationManager::GetOperationManager();
      operations->SetOperation(kHIDExecutorName, this, kHIDSendOperation, id);
      operations->SetOperation(kHIDExecutorName, this, kHIDSendAttributeOperation, id);
      hid_operations_registered_ = true;
      hid_operation_id_ = id;
    }
  }
  return true;
}

bool DesktopLinuxRV1126Tessaview::Stop() {
  // Setting the flag first makes a deactivate during Stop report nothing. The operations go before
  // the processor stops.
  m_isLeaving = true;
  RemoveHIDOperations();
  if (m_pDisplayController)
    m_pDisplayController->Deinit();
  WithdrawLiveObject();
  if (m_pHIDProcessor)
    m_pHIDProcessor->Stop();
  return true;
}

bool DesktopLinuxRV1126Tessaview::SuspendHIDProcess() {
  // Only OnExecute checks the flag; the receive thread goes on.
  m_isHIDSuspended = true;
  return true;
}

bool DesktopLinuxRV1126Tessaview::ResumeHIDProcess() {
  m_isHIDSuspended = false;
  return true;
}

void DesktopLinuxRV1126Tessaview::AddStreamHub(PMStreamHub* hub) {
  Desktop::AddStreamHub(hub);
  if (!hub || !m_pHIDProcessor)
    return;
  // SetHIDChannel keeps the first stream it gets, so later hubs do not replace it.
  if (PMStream* channel = hub->GetStream(PMSTREAM_TYPE_HID))
    m_pHIDProcessor->SetHIDChannel(channel);
}

AudioRender* DesktopLinuxRV1126Tessaview::GetAudioRender() {
  // The render is cached: the name is chosen only on the first call that obtains one.
  if (m_pAudioRender)
    return m_pAudioRender;
  // The configured name is used unless the session sheet holds a string under the same key.
  std::string name = LinuxDesktopConfiguration::g_LinuxDesktopConfiguration.TextConfig(
      kDesktopConfigAudioRenderName);
  PMObj session;
  PMPropertySheet* sheet = SessionSheet();
  if (sheet && sheet->GetProperty(kDesktopConfigAudioRenderName, session) &&
      session.GetType() == OT_STR) {
    name = session.GetStr();
  }
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  if (name == kDefaultName) {
    m_pAudioRender = static_cast<AudioRender*>(registry->CreateFacility(kAudioRenderRv1126Name));
  } else if (name == kAudioRenderFromVideoName) {
    VideoFrameRender* frames =
        m_pDisplayController ? m_pDisplayController->GetVideoFrameRender() : nullptr;
    if (frames) {
      // The render is marked borrowed only when one was obtained. Without a frame render it stays
      // null, and the next call tries again.
      m_pAudioRender = frames->GetAudioRender();
      m_isAudioRenderBorrowed = m_pAudioRender != nullptr;
    }
  } else {
    m_pAudioRender = static_cast<AudioRender*>(registry->CreateFacility(name));
  }
  return m_pAudioRender;
}

AudioReader* DesktopLinuxRV1126Tessaview::GetAudioReader() {
  if (!m_pAudioReader) {
    m_pAudioReader = static_cast<AudioReader*>(
        FacilityManager::GetFacilityManager()->CreateFacility(kLinuxAudioReaderName));
  }
  return m_pAudioReader;
}

// The key decides what |out| points to: a PMSRect, an int32_t or a uint8_t. Unknown keys write
// nothing.
void DesktopLinuxRV1126Tessaview::GetPlatformInfo(std::string key, void* out, bool) {
  if (!out)
    return;
  LinuxDesktopConfiguration& config = LinuxDesktopConfiguration::g_LinuxDesktopConfiguration;
  if (key == kDesktopInfoPresetResolution) {
    PMSRect preset;
    preset.width = static_cast<float>(config.IntConfig(kDesktopConfigImageWidth, 1920));
    preset.height = static_cast<float>(config.IntConfig(kDesktopConfigImageHeight, 1080));
    *static_cast<PMSRect*>(out) = preset;
  } else if (key == kDesktopInfoResolution) {
    int width = kFallbackWidth;
    int height = kFallbackHeight;
    float fps = 0;
    RV1126_Get_Src_Resolution_FPS(width, height, fps);
    LOG(LS_INFO) << "DesktopLinuxRV1126Tessaview Resolution Config_R:" << 0 << " Rx_W:" << width
                 << " Rx_H:" << height << " W:" << width << " H:" << height;
    PMSRect source;
    source.width = static_cast<float>(width);
    source.height = static_cast<float>(height);
    *static_cast<PMSRect*>(out) = source;
  } else if (key == kDesktopInfoAudioSourceCode) {
    *static_cast<int32_t*>(out) = config.IntConfig(kDesktopConfigAudioSourceCode, 15);
  } else if (key == kDesktopInfoNeedMultipledOf16) {
    *static_cast<uint8_t*>(out) = 1;
  }
}

// When suspended or without a processor, the operation is ignored and the result is left
// untouched.
void DesktopLinuxRV1126Tessaview::OnExecute(const std::string& name,
                                            PMDictionary* arguments,
                                            PMDictionary* result) {
  if (m_isHIDSuspended || !m_pHIDProcessor)
    return;
  PMDictionary none;
  // Null arguments become an empty dictionary, so every field reads 0.
  if (!arguments)
    arguments = &none;
  if (name == kHIDSendOperation) {
    const int32_t type = IntArg(arguments, "HIDType");
    switch (type) {
      case HID_EVENT_TOUCH:
        SendTouch(arguments);
        break;
      case HID_EVENT_UART:
        SendBytes(type, "UARTData", arguments);
        break;
      case HID_EVENT_IR:
        SendBytes(type, "IRData", arguments);
        break;
      default:
        SendFixed(type, arguments);
        break;
    }
  } else if (name == kHIDSendAttributeOperation && result) {
    PMFeatureBulletinBoard* board = m_pFeatureBulletinBoard;
    (*result)["HIDControl2"] = PMObj(board && board->PeerHIDControlV2 != 0);
    (*result)["HIDControl3"] = PMObj(board && board->PeerHIDControlV3 != 0);
  }
}

void DesktopLinuxRV1126Tessaview::OnReturn(const std::string&, PMDictionary*) {}

void DesktopLinuxRV1126Tessaview::OnHIDEvent(HIDEvent& event) {
  if (m_pHIDProcessor)
    m_pHIDProcessor->SendHIDEvent(event);
}

void DesktopLinuxRV1126Tessaview::OnDesktopDeactivate() {
  // Only the first deactivate reports 1007, until Start clears the flag.
  if (m_isLeaving.exchange(true))
    return;
  LOG(LS_INFO) << "Desktop prepare to leave!";
  SignalComponentStatus(this, kStatusLeft);
}

PMPropertySheet* DesktopLinuxRV1126Tessaview::SessionSheet() const {
  if (!m_pFeatureBulletinBoard || !m_pFeatureBulletinBoard->PlayerBoard)
    return nullptr;
  return m_pFeatureBulletinBoard->PlayerBoard->PropertySheet;
}

void DesktopLinuxRV1126Tessaview::SendTouch(PMDictionary* arguments) {
  int32_t count = 0;
  if (!TakeCount(arguments, HID_EVENT_TOUCH, kHIDMaxTouchContacts, &count))
    return;
  // The count is already within [0, kHIDMaxTouchContacts] here.
  const int32_t payload = count * static_cast<int32_t>(sizeof(HIDTouchContact));
  std::string block;
  PutHeader(&block, HID_EVENT_TOUCH, count, payload);
  for (int32_t i = 0; i < count; ++i) {
    // Contacts are keyed by their index as text: for example, Count 2 reads "0" and "1".
    auto it = arguments->find(std::to_string(i));
    // A contact without its entry stays all zero.
    if (it == arguments->end() || it->second.GetType() != OT_DIC)
      continue;
    const PMDictionary* contact = it->second.GetDic();
    const HIDTouchContact c = {IntArg(contact, "HIDAction"), IntArg(contact, "ID"),
                               IntArg(contact, "TouchParam1"), IntArg(contact, "TouchParam2")};
    // Contact i is written at sizeof(HIDEvent) + i·sizeof(HIDTouchContact).
    block.replace(sizeof(HIDEvent) + static_cast<size_t>(i) * sizeof(c), sizeof(c),
                  reinterpret_cast<const char*>(&c), sizeof(c));
  }
  m_pHIDProcessor->SendHIDTouchEvent(block.data(), static_cast<int32_t>(block.size()));
}

void DesktopLinuxRV1126Tessaview::SendBytes(int32_t type,
                                            const char* dataKey,
                                            PMDictionary* arguments) {
  int32_t count = 0;
  if (!TakeCount(arguments, type, kHIDMaxPayload, &count))
    return;
  const void* data = nullptr;
  // A count of 0 sends a bare header and needs no pointer.
  if (count > 0) {
    auto it = arguments->find(dataKey);
    // The pointer must address at least |count| readable bytes; the copy below trusts it.
    if (it != arguments->end() && it->second.GetType() == OT_PTR)
      data = it->second.GetPtr();
    if (!data) {
      LOG(LS_WARNING) << kHIDSendOperation << ": HID type " << type << " without a pointer in \""
                      << dataKey << "\", refused";
      return;
    }
  }
  std::string block;
  PutHeader(&block, type, count, count);
  if (count > 0)
    block.replace(sizeof(HIDEvent), static_cast<size_t>(count), static_cast<const char*>(data),
                  static_cast<size_t>(count));
  // IR blocks go out as they are; the line-feed check below applies only to UART.
  if (type == HID_EVENT_IR) {
    LOG(LS_INFO) << "sending IR data, size =" << block.size();
    m_pHIDProcessor->SendHIDIREvent(block.data(), static_cast<int32_t>(block.size()));
    return;
  }
  // A lone line feed is what a terminal sends for an empty line: nothing to pass on.
  if (count == 1 && static_cast<uint8_t>(block[sizeof(HIDEvent)]) == kLineFeed)
    return;
  m_pHIDProcessor->SendHIDUARTEvent(block.data(), static_cast<int32_t>(block.size()));
}

void DesktopLinuxRV1126Tessaview::SendFixed(int32_t type, PMDictionary* arguments) {
  // Fixed events carry their fields directly in the 20-byte record, with no payload.
  HIDEvent event = {type, IntArg(arguments, "HIDAction"), IntArg(arguments, "Symbol"),
                    IntArg(arguments, "MouseParam1"), IntArg(arguments, "MouseParam2")};
  m_pHIDProcessor->SendHIDEvent(event);
}

void DesktopLinuxRV1126Tessaview::RemoveHIDOperations() {
  // The flag makes a second removal do nothing.
  if (!hid_operations_registered_)
    return;
  hid_operations_registered_ = false;
  PMOperationManager::GetOperationManager()->RemoveOperation(kHIDExecutorName, hid_operation_id_);
}

// Called from Stop and from the destructor; the name is unregistered only while it still points at
// this desktop.
void DesktopLinuxRV1126Tessaview::WithdrawLiveObject() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  // Another desktop may hold the name (a snapshoter's beside a feature's): leave it theirs.
  if (registry->GetFacility(kLinuxDesktopName) == static_cast<Desktop*>(this))
    registry->UnregisterFacility(kLinuxDesktopName);
}
