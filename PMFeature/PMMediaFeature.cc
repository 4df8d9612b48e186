/*
 * Provides the common engine of the media features, which drives a platform desktop and a video
 * streamer, both made through the facility manager, through init, start, stop and restart. On the
 * host side, init and start run as operations on the GUI thread executor, where OnExecute calls
 * HosterInit and HosterStart and OnReturn carries the init result back. On the other side,
 * JoinerInit runs directly with the feature board registered for the build, and JoinerStart runs
 * directly. DropPipeline and Restart end the streamer before deleting the desktop whose readers or
 * renders it uses. Component-ended signals are posted to the feature thread and turned into an
 * ENDED status there.
 */
#include "PMFeature/PMMediaFeature.h"

#include "PMFeature/Desktop.h"
#include "PMFeature/PMFeatureConfiguration.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"
#include "common/PMOperationManager.h"
#include "common/PMPropertySheet.h"

namespace {

// These are operation names that OnExecute also answers, by running JoinerInit or JoinerStart on
// the executor's thread.
const char kFeatureJoinerInit[] = "FeatureJoinerInit";
const char kFeatureJoinerStart[] = "FeatureJoinerStart";

// Option bit: display mode and view id ride in bits 16 to 23.
const uint32_t kOptionDisplayView = 0x4000;

// What a desktop feature asks for before options narrow it: pace control, video channel 0, HID,
// audio and video.
const uint32_t kRequestedStreams = PMSTREAM_TYPE_PACE_CONTROL | PMSTREAM_TYPE_VIDEO_CHANNEL0 |
                                   PMSTREAM_TYPE_HID | PMSTREAM_TYPE_AUDIO | PMSTREAM_TYPE_VIDEO;

}  // namespace

// |className| is used to build log signatures, and |stoppedText| is logged at the end of Stop. The
// feature starts in the CREATED state with no desktop, no streamer and no feature thread.
PMMediaFeature::PMMediaFeature(const char* className, const char* stoppedText)
    : m_ClassName(className),
      m_StoppedText(stoppedText),
      m_pDesktop(nullptr),
      m_pStreamer(nullptr),
      m_UsedStreamTypes(0),
      m_pFeatureThread(nullptr),
      m_State(PMFEATURE_STATE_CREATED),
      m_bHost(false),
      m_bDisplayViewHeld(false),
      m_bMultipleOf16(false),
      m_DisplayViewID(0),
      m_bInitResult(false),
      m_bStopping(false),
      m_pCommandService(nullptr),
      m_pDataService(nullptr),
      m_RestartFlags(0) {}

// The display view is released first; DropPipeline then ends the streamer before the desktop is
// deleted.
PMMediaFeature::~PMMediaFeature() {
  ReleaseDisplayView();
  DropPipeline();
}

// Uses a temporary desktop rather than m_pDesktop, so it works before any pipeline exists; the
// probe is deleted at the end. When no desktop can be made, the board keeps its values.
void PMMediaFeature::ReadPlatformFacts(bool resolutionFlag, bool audioFlag, bool askMultipleOf16) {
  Desktop* probe = CreatePlatformDesktop();
  if (!probe)
    return;
  PMSRect source;
  probe->GetPlatformInfo(kDesktopInfoResolution, &source, resolutionFlag);
  // The float to unsigned conversion truncates, so a width of 1919.7 becomes 1919.
  BulletinBoard.VideoWidth = static_cast<uint32_t>(source.width);
  BulletinBoard.VideoHeight = static_cast<uint32_t>(source.height);
  BulletinBoard.AutoAdjust = probe->GetAutoAdjust() ? 1 : 0;
  BulletinBoard.RTD1185ResWidth = static_cast<uint32_t>(probe->GetRTD1185ResWidth());
  BulletinBoard.RTD1185ResHeight = static_cast<uint32_t>(probe->GetRTD1185ResHeight());
  // This preset survives when the platform does not know the key, so the board then records 15.
  int audioSource = 15;
  probe->GetPlatformInfo(kDesktopInfoAudioSourceCode, &audioSource, audioFlag);
  BulletinBoard.AudioSourceCode = static_cast<uint32_t>(audioSource);
  // When the caller does not ask, m_bMultipleOf16 keeps its earlier value.
  if (askMultipleOf16) {
    bool multipleOf16 = false;
    probe->GetPlatformInfo(kDesktopInfoNeedMultipledOf16, &multipleOf16, false);
    m_bMultipleOf16 = multipleOf16;
  }
  delete probe;
}

// Returns false when either output pointer is null.
bool PMMediaFeature::MatchPresetResolution(bool useTx, unsigned int* width, unsigned int* height) {
  if (!width || !height)
    return false;
  PMSRect preset;
  // Without useTx, the preset starts as the caller's size, so a platform that ignores the key
  // leaves that size. With useTx, it starts as a default PMSRect.
  if (!useTx) {
    preset.width = static_cast<float>(*width);
    preset.height = static_cast<float>(*height);
  }
  Desktop* probe = CreatePlatformDesktop();
  const bool asked = probe != nullptr;
  if (probe) {
    probe->GetPlatformInfo(kDesktopInfoPresetResolution, &preset, true);
    delete probe;
  }
  // The leading :: selects the free function of the same name instead of recursing into this
  // method. The preset is passed as null when no desktop could be made, and the board's size is
  // passed by address so the free function can change it before it is logged.
  const bool matched =
      ::MatchPresetResolution(useTx, asked ? &preset : nullptr, &BulletinBoard.VideoWidth,
                              &BulletinBoard.VideoHeight, width, height);
  if (useTx) {
    LOG(LS_INFO) << "m_FeatureBulletinBoard.ResolutionWidth " << BulletinBoard.VideoWidth;
    LOG(LS_INFO) << "m_FeatureBulletinBoard.ResolutionHeight " << BulletinBoard.VideoHeight;
  }
  return matched;
}

void PMMediaFeature::ReadSourceResolution() {
  PMSRect source;
  // Precondition: m_pDesktop is set. The role flag is passed as false here.
  m_pDesktop->GetPlatformInfo(kDesktopInfoResolution, &source, false);
  BulletinBoard.VideoWidth = static_cast<uint32_t>(source.width);
  BulletinBoard.VideoHeight = static_cast<uint32_t>(source.height);
}

// Removes the requested size only when both dimensions reach the source's. For example, with a
// 1920x1080 source, a request of 1920x1080 or 2560x1440 is removed while 1280x720 stays. If either
// property is missing, nothing is removed.
void PMMediaFeature::DropRequestedSizeAtOrAboveSource() {
  PMPropertySheet* sheet = Sheet();
  PMObj w, h;
  if (sheet && sheet->GetProperty(kVSConfigVideoWidth, w) &&
      sheet->GetProperty(kVSConfigVideoHeight, h) &&
      static_cast<unsigned int>(w) >= BulletinBoard.VideoWidth &&
      static_cast<unsigned int>(h) >= BulletinBoard.VideoHeight) {
    sheet->RemoveProperty(kVSConfigVideoWidth);
    sheet->RemoveProperty(kVSConfigVideoHeight);
  }
}

bool PMMediaFeature::WriteDisplayOptions(unsigned int options,
                                         unsigned int* mode,
                                         unsigned int* view) {
  // Worked example: options 0x00524000 has bit 0x4000 set, giving mode (0x524000 >> 16) & 0xF = 2
  // and view (0x524000 >> 20) & 0xF = 5. Both outputs are written, and true is returned, even when
  // there is no property sheet.
  if (!(options & kOptionDisplayView))
    return false;
  *mode = (options >> 16) & 0xF;
  *view = (options >> 20) & 0xF;
  PMPropertySheet* sheet = Sheet();
  if (sheet) {
    sheet->SetProperty("PM_Display_Mode", PMObj(*mode));
    sheet->SetProperty("PM_Display_DisplayViewID", PMObj(*view));
  }
  return true;
}

void PMMediaFeature::ApplyDisplayOptions(unsigned int options, const char* tag) {
  unsigned int mode = 0, view = 0;
  if (WriteDisplayOptions(options, &mode, &view))
    LOG(LS_INFO) << tag << ", displayMode:" << mode << ", displayViewID:" << view;
}

void PMMediaFeature::PublishVideoDimension(unsigned int width, unsigned int height) {
  PMPropertySheet* sheet = Sheet();
  if (!sheet)
    return;
  if (width == BulletinBoard.VideoWidth && height == BulletinBoard.VideoHeight) {
    sheet->RemoveProperty(kVSConfigVideoWidth);
    sheet->RemoveProperty(kVSConfigVideoHeight);
  }
  // A zero width publishes nothing. The sheet then keeps any earlier size, apart from the removal
  // above.
  if (width == 0)
    return;
  LOG(LS_INFO) << Signature("void ", "SetVideoDimension(uint32_t, uint32_t)") << ": "
               << "Video dim width:" << width << ", height:" << height;
  sheet->SetProperty(kVSConfigVideoWidth, PMObj(width));
  sheet->SetProperty(kVSConfigVideoHeight, PMObj(height));
}

// A zero width is ignored; otherwise the board takes the given size. The comparison only skips an
// identical write.
void PMMediaFeature::KeepVideoDimension(unsigned int width, unsigned int height) {
  if (width != 0 && (width != BulletinBoard.VideoWidth || height != BulletinBoard.VideoHeight)) {
    BulletinBoard.VideoWidth = width;
    BulletinBoard.VideoHeight = height;
  }
}

// RebuildAndStart compares m_bHost with this value to choose the side that turns resolution
// restoring back on after a quiet restart.
bool PMMediaFeature::ProducesAsHost() const {
  return true;
}

// Asks for a facility of category 19. Callers check the result for null, and they own and delete
// what they get.
Desktop* PMMediaFeature::CreatePlatformDesktop() {
  return static_cast<Desktop*>(
      FacilityManager::GetFacilityManager()->CreateFacility(static_cast<int>(PM_DESKTOP_CATEGORY)));
}

bool PMMediaFeature::RenewPlatformDesktop(bool* made) {
  // The desktop is rebuilt when the configuration asks for reconstruction or when none exists.
  // *made reports whether a rebuild was attempted, and the return value reports whether a desktop
  // now exists.
  const bool renew = ConfigFlag(kPMDesktopReconstruct) || !m_pDesktop;
  if (renew) {
    delete m_pDesktop;
    m_pDesktop = CreatePlatformDesktop();
  }
  if (made)
    *made = renew;
  return m_pDesktop != nullptr;
}

void PMMediaFeature::DropPipeline() {
  // The streamer works on what the platform desktop owns (its readers, or its renders on a
  // showing side): it ends, joining its threads, before the desktop deletes them.
  EndStreamer();
  delete m_pDesktop;
  m_pDesktop = nullptr;
}

void PMMediaFeature::WatchComponent(sigslot::signal2<void*, int>* status) {
  // A platform desktop kept over a restart is watched once, not once per build.
  status->disconnect(this);
  status->connect(static_cast<PMMediaFeature*>(this), &PMMediaFeature::OnComponentStateChanged);
}

void PMMediaFeature::EndStreamer() {
  // A streamer frees itself when it is stopped: the feature only forgets it.
  PMVideoStreamer* streamer = m_pStreamer;
  m_pStreamer = nullptr;
  if (streamer)
    streamer->Stop();
}

// Example: Signature("void ", "Stop()") with class name X gives "virtual void X::Stop()".
std::string PMMediaFeature::Signature(const char* returns, const char* function) const {
  return std::string("virtual ") + returns + m_ClassName + "::" + function;
}

bool PMMediaFeature::ConfigFlag(const char* key) {
  return FeatureConfig().GetFlag(key);
}

// Looks the streamer up by facility name alone, so |name| decides both which streamer is made and
// whether one is.
PMVideoStreamer* PMMediaFeature::CreateStreamer(const char* name) {
  return static_cast<PMVideoStreamer*>(FacilityManager::GetFacilityManager()->CreateFacility(name));
}

bool PMMediaFeature::BuildStreamer(const char* name,
                                   void* source1,
                                   void* source2,
                                   bool withHub,
                                   bool init) {
  // The feature thread is current while the streamer is made, fed its hub and initialised, and the
  // previous thread comes back on return.
  PMCurrentThreadScope current(m_pFeatureThread);
  m_pStreamer = CreateStreamer(name);
  if (!m_pStreamer)
    return false;
  if (withHub)
    m_pStreamer->AddStreamHub(StreamHub);
  m_pStreamer->SetCommunicationServiceProvider(kRERirezaCommandServiceName, m_pCommandService);
  // With |init| false the build counts as successful without calling Init. The status signal is
  // watched even after a failed Init, so that streamer stays in m_pStreamer for EndStreamer.
  const bool ok = !init || m_pStreamer->Init(source1, source2);
  WatchComponent(&m_pStreamer->SignalComponentStatus);
  return ok;
}

void PMMediaFeature::LogNoAudioReader() {
  LOG(LS_ERROR) << "Get audio reader failed!!!";
}

void PMMediaFeature::StartStreamer() {
  // Start also runs with the feature thread current, so timers the streamer sets up here belong to
  // that thread.
  PMCurrentThreadScope current(m_pFeatureThread);
  if (m_pStreamer)
    m_pStreamer->Start();
}

void PMMediaFeature::AddStreamHubToPlatform(PMStreamHub* hub) {
  if (m_pDesktop)
    m_pDesktop->AddStreamHub(hub);
}

void PMMediaFeature::StartPlatform() {
  if (m_pDesktop)
    m_pDesktop->Start();
}

// Returns null when the board has no player board; every sheet user here checks for that.
PMPropertySheet* PMMediaFeature::Sheet() {
  return BulletinBoard.PlayerBoard ? BulletinBoard.PlayerBoard->PropertySheet : nullptr;
}

// A requirement on the player's sheet wins over the configured default. For example, a sheet value
// of 3 gives 3, while no sheet or no property falls back to GetUInt, which is 0 for a value that
// is not a number or flag.
uint32_t PMMediaFeature::OwnRequirement() {
  PMPropertySheet* sheet = Sheet();
  PMObj value;
  if (sheet && sheet->GetProperty(kPMFeatureRequirement, value))
    return static_cast<unsigned int>(value);
  return FeatureConfig().GetUInt(kPMFeatureRequirement);
}

void PMMediaFeature::NegotiateOwnRequirement() {
  unsigned int accepted = 0;
  // The accepted value is discarded.
  SetRequirement(OwnRequirement(), accepted);
}

void PMMediaFeature::EndFailedHostStart(const char* signature) {
  LOG(LS_ERROR) << signature << ": "
                << "PDT Start error!";
  m_State = PMFEATURE_STATE_ENDED;
  LOG(LS_INFO) << "Feature PDT exiting";
  SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
}

// Unlike Stop, this acts from any state except STOPPED and always signals STOPPED, even during a
// quiet restart. The streamer ends before the desktop stops.
void PMMediaFeature::StopInAnyState() {
  LOG(LS_INFO) << "Enter " << m_ClassName << " Stop!!!, state:" << m_State.load();
  if (m_State == PMFEATURE_STATE_STOPPED)
    return;
  m_bStopping = true;
  EndStreamer();
  if (m_bHost && (m_RestartFlags & PMFEATURE_RESTART_QUIET) && m_pDesktop)
    m_pDesktop->EnableRestoreResolution(false);
  if (m_pDesktop)
    m_pDesktop->Stop();
  m_State = PMFEATURE_STATE_STOPPED;
  SignalStatusChanged(this, PMFEATURE_STATE_STOPPED);
  LOG(LS_INFO) << "Feature DT exited!";
}

bool PMMediaFeature::HoldStreamer() {
  if (!m_pStreamer)
    return false;
  // An audio-only hold already in place stays: only the video is added to it.
  m_pStreamer->HoldOn(m_pStreamer->IsAudioFlowing() ? 2 : 1);
  return true;
}

bool PMMediaFeature::ResumeStreamer() {
  if (!m_pStreamer)
    return false;
  m_pStreamer->ResumeHoldOn(m_pStreamer->IsAudioFlowing() ? 2 : 1);
  return true;
}

// |kind| is passed to the streamer as given, and nothing happens without a streamer.
void PMMediaFeature::Suspend(int kind) {
  LOG(LS_INFO) << m_ClassName << "::Suspend(), stream type:" << kind;
  if (m_pStreamer)
    m_pStreamer->HoldOn(kind);
}

void PMMediaFeature::Resume(int kind) {
  LOG(LS_INFO) << m_ClassName << "::Resume(), stream type:" << kind;
  if (m_pStreamer)
    m_pStreamer->ResumeHoldOn(kind);
}

// Runs on the feature thread after OnComponentStateChanged posts. m_bStopping keeps a stop already
// under way, or a second ended report, from signalling ENDED again.
void PMMediaFeature::OnMessage(talk_base::Message* msg) {
  if (msg->message_id == MSG_COMPONENT_ENDED && !m_bStopping) {
    m_bStopping = true;
    SignalStatusChanged(this, PMFEATURE_STATE_ENDED);
  }
  // The payload is freed for every message id.
  delete msg->pdata;
  msg->pdata = nullptr;
}

// Clearing the handler map drops handlers left by an earlier build. On the host side the result is
// m_bInitResult, which OnReturn sets from the init operation's ErrorCode.
bool PMMediaFeature::Init(talk_base::Thread* thread, bool host) {
  m_pFeatureThread = thread;
  m_CommandHandlers.clear();
  m_bHost = host;
  if (host) {
    PMOperationManager::GetOperationManager()->ExecOperation(
        kPMGUIThreadExecutorName, this, kPMFeatureInitOperation, PMDictionary(), true);
    return m_bInitResult;
  }
  bool ok;
  {
    // The board is registered only around JoinerInit, so stages built there find it, and the
    // registration is gone before the state changes.
    PMFeatureBoardScope scope(&BulletinBoard);
    ok = JoinerInit();
  }
  if (ok)
    m_State = PMFEATURE_STATE_INITIALISED;
  return ok;
}

// Always returns true; a failing start is not reported through this value.
bool PMMediaFeature::Start() {
  if (m_bHost) {
    PMOperationManager::GetOperationManager()->ExecOperation(
        kPMGUIThreadExecutorName, this, kPMFeatureStartOperation, PMDictionary(), true);
  } else {
    JoinerStart();
  }
  return true;
}

void PMMediaFeature::Play() {
  Start();
}

bool PMMediaFeature::Stop() {
  LOG(LS_INFO) << Signature("void ", "Stop()") << ": "
               << "In. State:" << m_State.load();
  // Outside RUNNING and STOP_ASKED this does nothing and still reports success.
  if (m_State != PMFEATURE_STATE_RUNNING && m_State != PMFEATURE_STATE_STOP_ASKED)
    return true;
  m_bStopping = true;
  EndStreamer();
  // A quiet restart suppresses the STOPPED signal. On the host side it also stops the desktop from
  // restoring its resolution; RebuildAndStart turns that back on.
  const bool quiet = (m_RestartFlags & PMFEATURE_RESTART_QUIET) != 0;
  if (m_bHost && quiet && m_pDesktop)
    m_pDesktop->EnableRestoreResolution(false);
  if (m_pDesktop)
    m_pDesktop->Stop();
  m_State = PMFEATURE_STATE_STOPPED;
  if (!quiet)
    SignalStatusChanged(this, PMFEATURE_STATE_STOPPED);
  LOG(LS_INFO) << m_StoppedText;
  return true;
}

bool PMMediaFeature::Restart() {
  // Acts only from INITIALISED; Restart(thread, host) forces that state first.
  if (m_State != PMFEATURE_STATE_INITIALISED)
    return false;
  // The streamer ends before the desktop whose readers or renders it used goes.
  EndStreamer();
  // Without reconstruction the desktop is kept for the rebuild.
  if (ConfigFlag(kPMDesktopReconstruct)) {
    delete m_pDesktop;
    m_pDesktop = nullptr;
  }
  // Any restart flag makes a short-lived probe desktop. Only the upper-bound flag runs the check
  // on it, and deleting a null probe is harmless.
  if (m_RestartFlags) {
    Desktop* probe = CreatePlatformDesktop();
    if (probe && (m_RestartFlags & PMFEATURE_RESTART_CHECK_UPPER_BOUND))
      probe->CheckUpperBoundRes();
    delete probe;
  }
  return RebuildAndStart();
}

// The hub is handed on again because the streamer and desktop may be new. On failure the method
// returns early, so the restart flags stay set.
bool PMMediaFeature::RebuildAndStart() {
  if (m_bHost) {
    if (!HosterInit())
      return false;
    if (m_pStreamer)
      m_pStreamer->AddStreamHub(StreamHub);
    AddStreamHubToPlatform(StreamHub);
    HosterStart();
  } else {
    if (!JoinerInit())
      return false;
    JoinerStart();
  }
  // Example: a host with the default ProducesAsHost and the quiet flag set re-enables resolution
  // restoring, undoing what Stop turned off.
  if (m_bHost == ProducesAsHost() && (m_RestartFlags & PMFEATURE_RESTART_QUIET) && m_pDesktop)
    m_pDesktop->EnableRestoreResolution(true);
  // Clearing the flags here makes them apply to this one restart only.
  m_RestartFlags = 0;
  return true;
}

bool PMMediaFeature::Restart(talk_base::Thread* thread, bool host) {
  m_pFeatureThread = thread;
  m_bHost = host;
  // Forcing INITIALISED lets the guard in Restart() pass, whatever state the feature was in
  // before.
  m_State = PMFEATURE_STATE_INITIALISED;
  return Restart();
}

void PMMediaFeature::SetRestartFlags(unsigned int flags) {
  m_RestartFlags = flags;
}

// The base class keeps the hub, and it is also forwarded to the current streamer and desktop. A
// streamer built later gets the hub in BuildStreamer or RebuildAndStart.
void PMMediaFeature::SetStreamHub(PMStreamHub* hub) {
  RERirezaFeature::SetStreamHub(hub);
  if (m_pStreamer)
    m_pStreamer->AddStreamHub(hub);
  AddStreamHubToPlatform(hub);
}

uint32_t PMMediaFeature::GetRequiredServices() {
  uint32_t services = 0;
  if (BulletinBoard.PeerCommand)
    services |= PMSERVICE_COMMAND;
  if (BulletinBoard.PeerData)
    services |= PMSERVICE_DATA;
  return services;
}

// Unknown service names are ignored, and the call still returns true.
bool PMMediaFeature::SetServiceProvider(std::string name, void* provider) {
  if (name == kRERirezaCommandServiceName)
    m_pCommandService = provider;
  else if (name == kRERirezaDataServiceName)
    m_pDataService = provider;
  return true;
}

bool PMMediaFeature::IsStarted() {
  return m_State == PMFEATURE_STATE_RUNNING;
}

// Turns false as soon as a stop begins, while the state may still read RUNNING.
bool PMMediaFeature::IsRunning() {
  return m_State == PMFEATURE_STATE_RUNNING && !m_bStopping;
}

bool PMMediaFeature::SupportConcurrent() {
  return true;
}

uint32_t PMMediaFeature::GetUsedStreamType() {
  return m_UsedStreamTypes;
}

// Example: a board with no HID control of either version and audio off gives pace control, video
// channel 0 and video only.
uint32_t PMMediaFeature::RequestedStreamTypes(const PMFeatureBulletinBoard& board, bool withAudio) {
  uint32_t types = kRequestedStreams;
  if (!board.PeerHIDControl && !board.PeerHIDControlV2)
    types &= ~static_cast<uint32_t>(PMSTREAM_TYPE_HID);
  if (!withAudio)
    types &= ~static_cast<uint32_t>(PMSTREAM_TYPE_AUDIO);
  return types;
}

void PMMediaFeature::OnChannelSetupStart(unsigned int* stream_types) {
  if (stream_types)
    *stream_types = RequestedStreamTypes(BulletinBoard, BulletinBoard.Audio != 0);
}

void PMMediaFeature::OnChannelSetupDone(unsigned int stream_types) {
  m_UsedStreamTypes = stream_types;
}

void PMMediaFeature::OnComponentStateChanged(void*, int state) {
  // Only ENDED is acted on. Posting moves the handling to the feature thread whatever thread
  // emitted, and without a feature thread the report is dropped.
  if (state != static_cast<int>(PMFEATURE_STATE_ENDED))
    return;
  LOG(LS_INFO) << m_ClassName << " got exit signal";
  if (m_pFeatureThread)
    m_pFeatureThread->Post(this, MSG_COMPONENT_ENDED);
}

bool PMMediaFeature::GetProperty(std::string& name, PMObj& value) {
  // "DisplayID" is the only property answered, with the view id as an unsigned value.
  if (name != "DisplayID")
    return false;
  value = PMObj(static_cast<unsigned int>(m_DisplayViewID));
  return true;
}

int PMMediaFeature::Command(const std::string& name,
                            PMDictionary& args,
                            PMCommandHandler* handler) {
  // Handlers are tried in order: the feature's own handlers, then the streamer, then the desktop,
  // where -1 means "not handled". For example, if the streamer answers 0, the desktop is never
  // asked.
  auto own = m_CommandHandlers.find(name);
  if (own != m_CommandHandlers.end())
    return (this->*own->second)(args, handler);
  int answer = m_pStreamer ? m_pStreamer->Command(name, args, handler) : -1;
  if (answer == -1 && m_pDesktop)
    answer = m_pDesktop->Command(name, args, handler);
  return answer;
}

// Runs on the executor's thread. The init result goes out as ErrorCode 0 or -1 for OnReturn to
// read.
void PMMediaFeature::OnExecute(const std::string& name, PMDictionary*, PMDictionary* result) {
  if (name == kPMFeatureInitOperation) {
    const bool ok = HosterInit();
    if (result)
      (*result)["ErrorCode"] = PMObj(ok ? 0 : -1);
  } else if (name == kPMFeatureStartOperation) {
    HosterStart();
  } else if (name == kFeatureJoinerInit) {
    m_bInitResult = JoinerInit();
  } else if (name == kFeatureJoinerStart) {
    JoinerStart();
  }
}

// A missing result or a missing ErrorCode counts as success, because the code stays 0; only a
// negative code makes init fail.
void PMMediaFeature::OnReturn(const std::string& name, PMDictionary* result) {
  if (name != kPMFeatureInitOperation)
    return;
  int code = 0;
  if (result) {
    auto it = result->find("ErrorCode");
    if (it != result->end())
      code = static_cast<int>(it->second);
  }
  m_bInitResult = code >= 0;
}
