/*
 * Runs one feature for a session. Init takes the feature, a private copy of the bulletin board
 * and, for a non-concurrent feature, a facility registration; Start connects the feature's status
 * signal and starts it. The auth hooks fill outgoing requests and answer peers' requests from the
 * feature's requirements, options and video size. When the feature reports its end, the report is
 * posted to the controller's thread, where EndFeature closes its channels, stops it, tells the GUI
 * delegate and the notification manager, unregisters and deletes it, and then reports the end
 * itself. The controller owns its feature and board but not the GUI delegate.
 */
#include "RERireza/PMPlaybackController.h"

#include <cstring>
#include <memory>

#include "RERireza/BelongingsRecord.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/PMRequestFeature.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "common/NotificationManager.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"

namespace {

const char kDisplayWidth[] = "PM_Display_Width";
const char kDisplayHeight[] = "PM_Display_Height";
const char kDisplayMode[] = "PM_Display_Mode";
// Checkpoint value posted with Notification_CheckPoints when a feature ends.
const int kCheckPointFeatureExiting = 6;

// The entry of |key| in the record's properties, or null; nothing is added to the record.
const PMObj* FindProperty(const BelongingsRecord* record, const char* key) {
  // Without a record every lookup finds nothing, so callers keep their fallbacks.
  if (!record)
    return nullptr;
  PMDictionary::const_iterator it = record->Properties.find(key);
  return it == record->Properties.end() ? nullptr : &it->second;
}

// The display size the record asks for: true when it names a width; false otherwise, and also
// when the width comes without a numeric height or is not a number (logged, so that the caller's
// size stands).
bool RecordDisplaySize(const BelongingsRecord* record, unsigned int* width, unsigned int* height) {
  // Width and height are written only on success, so on false the caller's values are left as they
  // were.
  const PMObj* w = FindProperty(record, kDisplayWidth);
  if (!w)
    return false;
  const PMObj* h = FindProperty(record, kDisplayHeight);
  if (!PMObjIsNumeric(*w) || !h || !PMObjIsNumeric(*h)) {
    LOG(LS_WARNING) << "Display size of the record ignored: " << kDisplayWidth << " needs a "
                    << "numeric " << kDisplayHeight;
    return false;
  }
  *width = static_cast<unsigned int>(*w);
  *height = static_cast<unsigned int>(*h);
  return true;
}

// A boolean setting of the record: |fallback| when absent or not a number or boolean.
bool RecordFlag(const BelongingsRecord* record, const char* key, bool fallback) {
  // Example: an absent key or a non-numeric value yields |fallback|; a numeric 0 yields false.
  const PMObj* value = FindProperty(record, key);
  if (!value)
    return fallback;
  if (!PMObjIsNumeric(*value)) {
    LOG(LS_WARNING) << "Setting " << key << " of the record ignored: not a number";
    return fallback;
  }
  return static_cast<bool>(*value);
}

}  // namespace

// Everything starts empty; Init fills the feature, thread and board.
PMPlaybackController::PMPlaybackController()
    : ExecThread(nullptr),
      Feature(nullptr),
      FeatureID(0),
      m_pBulletinBoard(nullptr),
      IsHoster(false),
      GUIDelegate(nullptr),
      registered_(false),
      feature_end_handler_(this) {}

PMPlaybackController::~PMPlaybackController() {
  // No deferred end may run on the controller's thread while the rest goes.
  talk_base::MessageQueueManager::Clear(&feature_end_handler_);
  // Still holding a feature means no end was processed. It is unregistered before deletion because
  // UnregisterFeature reads its category and name.
  if (Feature) {
    UnregisterFeature();
    delete Feature;
    Feature = nullptr;
  }
  delete m_pBulletinBoard;
}

bool PMPlaybackController::Init(talk_base::Thread* thread,
                                RERirezaFeature* feature,
                                unsigned int featureId,
                                RERirezaBulletinBoard* board,
                                bool isHoster) {
  // These are stored before the feature is checked, so a failed Init still leaves the thread, the
  // board and the hoster flag set.
  ExecThread = thread;
  Feature = feature;
  FeatureID = featureId;
  // A second Init replaces the board made by the first.
  delete m_pBulletinBoard;
  m_pBulletinBoard = new RERirezaBulletinBoard();
  // The caller's board is copied, so the caller keeps its own.
  if (board)
    *m_pBulletinBoard = *board;
  // The copy gets a new property sheet of its own, which OnAuthDone fills.
  m_pBulletinBoard->PropertySheet = new PMPropertySheet();
  LOG(LS_INFO) << "PMPlaybackController::m_pBulletinBoard" << static_cast<void*>(m_pBulletinBoard);
  IsHoster = isHoster;
  // Returns false without a feature; the GUI check and registration below are then skipped.
  if (!feature) {
    LOG(LS_ERROR) << "PMPlaybackController::Init - no feature";
    return false;
  }

  // The GUI's veto comes before registration, so a vetoed feature never enters the facility
  // manager.
  if (GUIDelegate && !GUIDelegate->CanFeatureStart(feature->GetName())) {
    LOG(LS_INFO) << "GUI prevent the feature from starting";
    return false;
  }
  // registered_ is true only when this controller's own registration succeeded, so
  // UnregisterFeature withdraws nothing that another session registered.
  if (!feature->SupportConcurrent()) {
    // Another session's feature of the same name may hold the entry; only our own is withdrawn
    // later.
    registered_ = FacilityManager::GetFacilityManager()->RegisterFacility(
        static_cast<int>(feature->GetCategory()), feature->GetName(), feature);
  }
  return true;
}

// Call after a successful Init; without a feature it returns false.
bool PMPlaybackController::Start() {
  if (!Feature)
    return false;
  // Connected before the feature starts, so an end reported during Start still reaches
  // OnFeatureStatusChanged.
  Feature->SignalStatusChanged.connect(this, &PMPlaybackController::OnFeatureStatusChanged);
  Feature->Start();
  return true;
}

// Returns the feature's own result from Stop, or false without a feature.
bool PMPlaybackController::Stop() {
  if (!Feature)
    return false;
  // The hub's channels are closed before the feature is stopped, the same order EndFeature uses.
  if (PMStreamHub* hub = Feature->GetStreamHub())
    hub->CloseAll();
  LOG(LS_INFO) << "All Channels closed!";
  return Feature->Stop();
}

RERirezaFeature* PMPlaybackController::GetFeature() {
  return Feature;
}

// Null when there is no feature or its name differs from |name|.
RERirezaFeature* PMPlaybackController::GetFeature(std::string name) {
  if (!Feature || Feature->GetName() != name)
    return nullptr;
  return GetFeature();
}

bool PMPlaybackController::SetServiceProvider(std::string, void*) {
  return false;
}

bool PMPlaybackController::GetServiceProvider(std::string, void**) {
  return false;
}

talk_base::Thread* PMPlaybackController::GetExecThread() {
  return ExecThread;
}

RERirezaBulletinBoard* PMPlaybackController::GetBulletinBoard() {
  return m_pBulletinBoard;
}

// Fills an outgoing request from the feature, with display settings of the record overriding the
// feature's defaults.
void PMPlaybackController::OnAuthStart(BelongingsRecord* record, AuthRequestType* request) {
  if (!request || !Feature)
    return;
  request->RequestFeature = PMRequestFeatureOf(FeatureID);
  request->FeatureRequirements = Feature->GetRequirement();
  request->FeatureOptionsDefault = 0;
  request->FeatureOptions = PMRequestOptions(Feature->GetSupportOptions(), record);

  // Start at 0×0, take the feature's default size, then let the record's size replace it when the
  // record names a valid one.
  unsigned int width = 0;
  unsigned int height = 0;
  Feature->GetDefaultVideoDimension(&width, &height);
  RecordDisplaySize(record, &width, &height);
  // Only the low 16 bits travel: a width of 70000 would be sent as 4464.
  request->VideoWidth = static_cast<uint16_t>(width & 0xFFFF);
  request->VideoHeight = static_cast<uint16_t>(height & 0xFFFF);
  request->UsingServerVideoDim = RecordFlag(record, "PM_Display_UseTxResolution", false) ? 1 : 0;

  // The board's device ID cut to 16 bits, or 0 without a board.
  request->DeviceID =
      static_cast<uint16_t>(m_pBulletinBoard ? m_pBulletinBoard->DeviceID & 0xFFFF : 0);
  // PeerName goes out zeroed; PBCName carries the controller's Name, bounded by the field's size.
  std::memset(request->PeerName, 0, sizeof(request->PeerName));
  Broker_MSG_Auth::CopyText(request->PBCName, sizeof(request->PBCName), Name.data(), Name.size());
}

// Applies a peer's answer to the feature and copies display and device settings of the record into
// the board's property sheet.
void PMPlaybackController::OnAuthDone(BelongingsRecord* record, AuthResponseType* response) {
  if (!response || !Feature)
    return;
  unsigned int width = 0;
  unsigned int height = 0;
  // The answer's video size comes first, then the record's; with neither, the feature gets 0×0.
  if (!PMAnswerVideoSize(*response, &width, &height) &&
      !RecordDisplaySize(record, &width, &height)) {
    width = 0;
    height = 0;
  }

  // before and after are compared so the GUI hears of a changed requirement only when it really
  // changed.
  const unsigned int before = Feature->GetRequirement();
  unsigned int after = 0;
  Feature->SetRequirement(response->FeatureRequirements, after);
  if (after != before && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(Feature->GetName(), before, after);
  Feature->SetOptions(response->FeatureOptions);
  Feature->SetVideoDimension(width, height);

  PMPropertySheet* sheet = m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
  if (!sheet)
    return;
  // Mode and view ID are copied first, so a NoView flag that follows can still take the mode back
  // out.
  for (const char* key : {kDisplayMode, "PM_Display_DisplayViewID"}) {
    if (const PMObj* value = FindProperty(record, key))
      sheet->SetProperty(key, *value);
  }
  if (RecordFlag(record, "PM_Display_NoView", false))
    sheet->RemoveProperty(kDisplayMode);
  // Device and retry settings are copied unchanged whenever present.
  for (const char* key : {"PM_UVC_Device", "PM_UAC_Device", "PM_Mirror_Audio_Device",
                          "PM_Display_VideoChannelRetryForever"}) {
    if (const PMObj* value = FindProperty(record, key))
      sheet->SetProperty(key, *value);
  }
}

// Decides a peer's request and fills the response; does nothing when any pointer is null.
void PMPlaybackController::OnPeerRequestCheck(AuthRequestType* request,
                                              AuthResponseType* response,
                                              bool* accept) {
  if (!request || !response || !accept)
    return;
  // Without a feature every request is refused.
  if (!Feature) {
    *accept = false;
    return;
  }
  *accept = true;
  response->Accept = 0;
  response->DeviceID =
      static_cast<uint16_t>(m_pBulletinBoard ? m_pBulletinBoard->DeviceID & 0xFFFF : 0);
  response->Reserved1 = 1;
  response->Reserved2 = 0;

  const unsigned int before = Feature->GetRequirement();
  unsigned int after = 0;
  // A requirement the feature refuses rejects the request; the response fields written so far stay
  // as they are.
  if (!Feature->SetRequirement(request->FeatureRequirements, after)) {
    *accept = false;
    return;
  }
  response->FeatureRequirements = after;
  if (after != before && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(Feature->GetName(), before, after);

  // MatchVideoDimension may change the requested size; the feature's dimension is later set from
  // what it leaves.
  unsigned int width = request->VideoWidth;
  unsigned int height = request->VideoHeight;
  const bool matched =
      Feature->MatchVideoDimension(request->UsingServerVideoDim != 0, &width, &height);
  // Width in the high 16 bits and height in the low: 1920×1080 gives 0x07800438; 0 when no size
  // matched.
  response->VideoWidthHeight = matched ? (width << 16) | (height & 0xFFFF) : 0;
  // Written back so SetVideoDimension below uses the matched size.
  request->VideoWidth = static_cast<uint16_t>(width);
  request->VideoHeight = static_cast<uint16_t>(height);

  uint32_t options = 0;
  // With the default flag set, the feature's default options replace the request's and are written
  // back into it.
  if (request->FeatureOptionsDefault) {
    options = Feature->GetDefaultOptions();
    request->FeatureOptions = options;
  } else {
    // The low 16 bits are limited to what both sides support, the high 16 pass as the peer sent
    // them: support 0x0005 with request 0x00030007 gives 0x00030005.
    options = (Feature->GetSupportOptions() & request->FeatureOptions & 0xFFFF) |
              (request->FeatureOptions & 0xFFFF0000u);
  }
  response->FeatureOptions = options;
  Feature->SetOptions(options);
  Feature->SetVideoDimension(request->VideoWidth, request->VideoHeight);
}

bool PMPlaybackController::Command(const std::string& name,
                                   PMDictionary& args,
                                   PMCommandHandler* handler) {
  // Each non-null entry is asked in turn: 0 ends with true, 1 ends with false, and any other
  // result moves on to the next entry.
  for (const auto& entry : Features.Copy()) {
    if (!entry.second)
      continue;
    const int result = entry.second->Command(name, args, handler);
    if (result == 0)
      return true;
    if (result == 1)
      return false;
  }
  LOG(LS_ERROR) << "PBC command propagate failed!!! command not found!";
  return false;
}

bool PMPlaybackController::IssueCommand2Peer(const std::string&,
                                             PMDictionary&,
                                             PMCommandHandler*,
                                             unsigned int) {
  return false;
}

PMJob* PMPlaybackController::IssueJob2Peer(const std::string&, PMDictionary&, PMJobEventHandler*) {
  return nullptr;
}

bool PMPlaybackController::AddCommandHandler(const std::string&, PMCommandHandler*) {
  return false;
}

void PMPlaybackController::RemoveCommandHandler(const std::string&, PMCommandHandler*) {}

bool PMPlaybackController::SetGUIDelegate(PMPBCGUIDelegate* delegate) {
  GUIDelegate = delegate;
  return true;
}

bool PMPlaybackController::GetProperty(std::string&, PMObj&) {
  return false;
}

// Connected in Start; may be called on the feature's own thread.
void PMPlaybackController::OnFeatureStatusChanged(void* feature, int status) {
  // Only an end is acted on; every other status is ignored.
  if (status != PMCOMPONENT_STATE_ENDED)
    return;
  // The feature is still inside its own report and may touch itself after it returns: it is
  // released later on the controller's thread, never here.
  talk_base::Thread* thread = GetExecThread();
  if (!thread) {
    LOG(LS_ERROR) << "PMPlaybackController - feature ended without a controller thread";
    return;
  }
  // The message carries the feature pointer; FeatureEndHandler deletes the argument, and the
  // destructor clears messages still pending.
  thread->Post(&feature_end_handler_, 0, new MessageArg1<void*>(feature));
}

// Runs on the controller's thread; the argument is owned and deleted here whether or not the end
// applies.
void PMPlaybackController::FeatureEndHandler::OnMessage(talk_base::Message* msg) {
  // Taking ownership at once frees the argument on every path.
  std::unique_ptr<MessageArg1<void*>> data(static_cast<MessageArg1<void*>*>(msg->pdata));
  if (data)
    owner_->EndFeature(data->arg1);
}

void PMPlaybackController::EndFeature(void* feature) {
  // A second report of the same end finds the feature gone.
  if (!Feature || feature != static_cast<void*>(Feature))
    return;
  // Order of the teardown: close the channels, stop, tell the GUI, post checkpoint 6, unregister,
  // disconnect, delete, then report.
  RERirezaFeature* ended = Feature;
  if (PMStreamHub* hub = ended->GetStreamHub())
    hub->CloseAll();
  LOG(LS_INFO) << "All Channels closed!";
  ended->Stop();
  if (GUIDelegate) {
    PMDictionary info;
    GUIDelegate->OnFeatureStatusChanged(ended->GetName(), ended, PMCOMPONENT_STATE_STOPPED, info);
  }
  LOG(LS_INFO) << "Player notify UI feature exiting";
  PMDictionary checkpoint;
  checkpoint["CHECKPOINT"] = PMObj(kCheckPointFeatureExiting);
  NotificationManager::GetNotificationManager()->PostNotification("Notification_CheckPoints",
                                                                  &checkpoint);
  // Must come before Feature is cleared, because UnregisterFeature returns early without a
  // feature.
  UnregisterFeature();
  // Disconnected before the delete so the feature's signal no longer refers to this controller.
  ended->SignalStatusChanged.disconnect(this);
  Feature = nullptr;
  delete ended;
  // Emitted after the delete, so a listener that looks at the controller finds no feature.
  SignalStatusChanged(this, PMCOMPONENT_STATE_ENDED);
}

// Returns early unless this controller registered and still holds the feature; clearing the flag
// makes a second call do nothing.
void PMPlaybackController::UnregisterFeature() {
  if (!registered_ || !Feature)
    return;
  FacilityManager::GetFacilityManager()->UnregisterFacility(
      static_cast<int>(Feature->GetCategory()), Feature->GetName());
  registered_ = false;
}

void PMPlaybackController::SetName(std::string name) {
  Name = name;
}

std::string PMPlaybackController::GetName() {
  return Name;
}

bool PMPlaybackController::isHoster() {
  return IsHoster;
}

// The untyped hooks cast and forward, so the caller must pass the auth structures their names say.
void PMPlaybackController::OnAuthStart(BelongingsRecord* record, void* request) {
  OnAuthStart(record, static_cast<AuthRequestType*>(request));
}

void PMPlaybackController::OnAuthDone(BelongingsRecord* record, void* response) {
  OnAuthDone(record, static_cast<AuthResponseType*>(response));
}

void PMPlaybackController::OnPeerRequestCheck(void* request, void* response, bool* accept) {
  OnPeerRequestCheck(static_cast<AuthRequestType*>(request),
                     static_cast<AuthResponseType*>(response), accept);
}
