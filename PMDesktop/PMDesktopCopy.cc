/*
 * Implements the desktop copy feature. As host, it negotiates a requirement, then finds or makes
 * through the default holder the shared desktop original for that value, and builds its own
 * platform and producer that read the original's frame pool. As joiner, it takes the shared
 * desktop joiner path. Its methods share the held original, the initializer flag and the wait
 * bound. SetRequirement must run before SetStreamHub, SetOptions and HosterInit can act on the
 * original, since each does nothing or fails without one; teardown returns the original only after
 * the own pipeline is dropped.
 */
#include "PMDesktop/PMDesktopCopy.h"

#include "PMDesktop/COFifoChannel.h"
#include "PMDesktop/COStreamHub.h"
#include "PMDesktop/DesktopCopyPlatform.h"
#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMDesktop/PMDesktopOriginal.h"
#include "PMDesktop/PMDesktopOriginalHolder.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "PMVideoStream/VideoStreamProducer/COVideoPumper.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "common/PMSystemTick.h"

const char kPMFeatureDesktopCopyName[] = "PM_Feature_DesktopCopy";

namespace {

const char kScope[] = "PMDesktopCopy";
const char kHIDChannelName[] = "CopyOriginal hid channel";
// Cache size given to the HID channel's Init.
const int kHIDChannelCache = 1024;
// Default for m_OriginalInitWaitMs, the bound of WaitForDesktopOriginalInit's polling.
const int kOriginalInitWaitMs = 5000;

}  // namespace

PMDesktopCopy::Configuration PMDesktopCopy::Configuration::g_Config;
PMDesktopCopy::Factory PMDesktopCopy::Factory::g_Factory;

PMDesktopCopy::Configuration::Configuration() : PMSharedCaptureConfiguration(2359) {}

PMDesktopCopy::Factory::Factory() : PMFeatureFactory<PMDesktopCopy>(kPMFeatureDesktopCopyName) {}

PMDesktopCopy::PMDesktopCopy()
    : PMMediaFeature("PMDesktopCopy", "Feature DT exited!"),
      m_pOriginal(nullptr),
      m_bInitializer(false),
      m_OriginalInitWaitMs(kOriginalInitWaitMs) {}

PMDesktopCopy::~PMDesktopCopy() {
  ReleaseDisplayView();
  // The producer reads the original's pool: it goes before the original is given back.
  DropPipeline();
  ReturnOriginal();
  PMPropertySheet* sheet = Sheet();
  if (sheet)
    sheet->RemoveScope(kScope);
}

PMFeatureConfiguration& PMDesktopCopy::FeatureConfig() {
  return Configuration::g_Config;
}

Desktop* PMDesktopCopy::CreateCopyPlatform() {
  // The facility pointer is first cast to the concrete DesktopCopyPlatform and only then to
  // Desktop, so the base-pointer conversion is done from the real type.
  return static_cast<Desktop*>(
      static_cast<DesktopCopyPlatform*>(FacilityManager::GetFacilityManager()->CreateFacility(
          static_cast<int>(PM_DESKTOP_COPY_PLATFORM_CATEGORY))));
}

void PMDesktopCopy::ReturnOriginal() {
  PMDesktopOriginal* original = m_pOriginal;
  if (!original)
    return;
  // Cleared before anything else, so a repeated call finds nothing to give back.
  m_pOriginal = nullptr;
  // Disconnected so the original no longer calls into this copy after the return.
  original->SignalOriginalStatus.disconnect(this);
  // Only the copy that made the original clears its initializer, so the original keeps no pointer
  // to a copy about to go. Later copies' waits then depend on the original's state alone.
  if (m_bInitializer)
    original->SetInitializer(nullptr);
  m_bInitializer = false;
  // When this was the last reference, the holder destroys the original here.
  PMDesktopOriginalHolder::GetDefaultHolder()->ReturnDesktopOriginal(original);
}

void PMDesktopCopy::SetActAsHost(bool host) {
  m_bHost = host;
  ReadPlatformFacts(true, host, false);
}

void PMDesktopCopy::SetBulletinBoard(RERirezaBulletinBoard* board) {
  RERirezaFeature::SetBulletinBoard(board);
  NegotiateOwnRequirement();
}

bool PMDesktopCopy::SetRequirement(unsigned int peer, unsigned int& accepted) {
  const bool negotiated = RERirezaFeature::SetRequirement(peer, accepted);
  // Joiners and failed negotiations stop here, holding no original.
  if (!negotiated || !m_bHost)
    return negotiated;
  // One original at a time: holding two would leave one reference never given back.
  if (m_pOriginal && (m_pOriginal->GetRequirement() & 0xFFFF) != accepted)
    ReturnOriginal();
  PMDesktopOriginalHolder* holder = PMDesktopOriginalHolder::GetDefaultHolder();
  // On success the holder has already added this copy's reference.
  if (!m_pOriginal)
    m_pOriginal = holder->GetDesktopOriginal(accepted);
  if (!m_pOriginal) {
    // The clone gives the new original a board and sheet of its own. A holder-made original owns
    // the board it is given, so only a refused make deletes it here.
    RERirezaBulletinBoard* clone = CloneBulletinBoard();
    PMDesktopOriginal* made = nullptr;
    // Refused when another copy registered an original under this value between the lookup above
    // and this call.
    if (!holder->GetNewDesktopOriginal(clone, accepted, this, &made)) {
      delete clone;
      return false;
    }
    m_pOriginal = made;
    m_bInitializer = true;
    return true;
  }
  // An initializer neither waits nor connects to the status signal: its own HosterInit and
  // HosterStart build and start the original.
  if (m_bInitializer)
    return true;
  // Found (now or by an earlier negotiation): usable once its initializer has started it.
  if (!WaitForDesktopOriginalInit())
    return false;
  // Only the low 16 bits are compared: a requirement of 0x10005 matches an accepted value of 5.
  if ((m_pOriginal->GetRequirement() & 0xFFFF) != accepted)
    return false;
  // Disconnecting first keeps a repeated negotiation from connecting the slot twice.
  m_pOriginal->SignalOriginalStatus.disconnect(this);
  m_pOriginal->SignalOriginalStatus.connect(this, &PMDesktopCopy::OnOriginalStateChanged);
  return true;
}

bool PMDesktopCopy::WaitForDesktopOriginalInit() {
  if (!m_pOriginal)
    return false;
  // The desktop original tells nothing of its initialisation: it is looked at every millisecond
  // of the process tick.
  const uint32_t start = PMGetTicks();
  // The loop ends as soon as the original leaves state 1000 or an initializer is set on it.
  while (m_pOriginal->GetState() <= PMFEATURE_STATE_CREATED && !m_pOriginal->GetInitializer()) {
    // With the default bound of 5000, a wait that started at tick 100 gives up once the difference
    // from the current tick reaches 5000.
    if (PMTickDiff(PMGetTicks(), start) >= static_cast<int32_t>(m_OriginalInitWaitMs)) {
      LOG(LS_ERROR) << "Desktop original not initialised within " << m_OriginalInitWaitMs << " ms";
      return false;
    }
    VSSleepMs(1);
  }
  // This is still false when the loop ended only because an initializer is present and the
  // original is still in 1000.
  return m_pOriginal->GetState() > PMFEATURE_STATE_CREATED;
}

RERirezaBulletinBoard* PMDesktopCopy::CloneBulletinBoard() {
  RERirezaBulletinBoard* board = new RERirezaBulletinBoard();
  PMPropertySheet* sheet = Sheet();
  // Without a sheet of its own, the new board gets an empty sheet.
  board->PropertySheet = sheet ? sheet->CloneProperties() : new PMPropertySheet();
  return board;
}

void PMDesktopCopy::SetStreamHub(PMStreamHub* hub) {
  PMMediaFeature::SetStreamHub(hub);
  // Only the initializer builds the hub, and only once: an original that already has a hub is left
  // as it is.
  if (!m_bInitializer || !m_pOriginal || m_pOriginal->GetStreamHub())
    return;
  COFifoChannel* hid = new COFifoChannel(kHIDChannelName);
  // Each stage is initialised before it is started.
  hid->Init(kHIDChannelCache);
  hid->Start();
  COVideoPumper* pumper = new COVideoPumper();
  pumper->Init();
  pumper->Start();
  COStreamHub* own = new COStreamHub();
  own->AttachStream(PMSTREAM_TYPE_HID, hid);
  own->AttachStream(PMSTREAM_TYPE_PACE_CONTROL, pumper);
  // The holder-made original takes ownership of this hub in its SetStreamHub.
  m_pOriginal->SetStreamHub(own);
}

void PMDesktopCopy::SetOptions(unsigned int options) {
  RERirezaFeature::SetOptions(options);
  ApplyDisplayOptions(options, "Feature DT");
  // Only the initializing host forwards options, so other copies never change the shared
  // original's settings.
  if (m_bHost && m_bInitializer && m_pOriginal)
    m_pOriginal->SetOptions(options);
}

bool PMDesktopCopy::MatchVideoDimensionRx(bool useTx, unsigned int* width, unsigned int* height) {
  return MatchPresetResolution(useTx, width, height);
}

bool PMDesktopCopy::MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) {
  if (!width || !height)
    return false;
  if (!m_bHost)
    return MatchVideoDimensionRx(useTx, width, height);
  bool result;
  if (m_bInitializer && m_pOriginal) {
    result = m_pOriginal->MatchVideoDimension(useTx, width, height);
  } else {
    // A copy that is not the initializer needs a running original before it can read its default
    // size.
    if (!WaitForDesktopOriginalInit())
      return false;
    m_pOriginal->GetDefaultVideoDimension(width, height);
    result = true;
  }
  // The outputs become this copy's video size even when the original's match returned false.
  BulletinBoard.VideoWidth = *width;
  BulletinBoard.VideoHeight = *height;
  return result;
}

bool PMDesktopCopy::Start() {
  // A running copy is not started a second time.
  if (m_State == PMFEATURE_STATE_RUNNING)
    return true;
  return PMMediaFeature::Start();
}

bool PMDesktopCopy::Stop() {
  StopInAnyState();
  return true;
}

void PMDesktopCopy::Suspend() {
  LOG(LS_INFO) << "PMDesktopCopy::Suspend()";
  // HID processing is paused only when the streamer was held and a platform exists; the suspended
  // status is reported either way.
  if (HoldStreamer() && m_pDesktop)
    m_pDesktop->SuspendHIDProcess();
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMDesktopCopy::Resume() {
  LOG(LS_INFO) << "PMDesktopCopy::Resume()";
  if (ResumeStreamer() && m_pDesktop)
    m_pDesktop->ResumeHIDProcess();
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

uint32_t PMDesktopCopy::GetSupportOptions() {
  return FeatureConfig().GetUInt(kPMDesktopSupportOptions);
}

uint32_t PMDesktopCopy::GetDefaultOptions() {
  return 2;
}

uint32_t PMDesktopCopy::GetRequirement() {
  return Requirement;
}

void PMDesktopCopy::OnExecute(const std::string& name, PMDictionary* args, PMDictionary* result) {
  if (name != "FeatureRestart") {
    PMMediaFeature::OnExecute(name, args, result);
    return;
  }
  // The restart runs on the feature thread. The result dictionary is optional, and when present it
  // gets 0 on success and -1 on failure.
  const bool ok = Restart(m_pFeatureThread, true);
  if (result)
    (*result)["ErrorCode"] = PMObj(ok ? 0 : -1);
}

void PMDesktopCopy::OnOriginalStateChanged(void* sender, int state) {
  // Reported like the end of an own component: once, on the feature thread.
  OnComponentStateChanged(sender, state);
}

bool PMDesktopCopy::HosterInit() {
  bool ok = m_pOriginal != nullptr;
  // The initializer builds the original here, on the original's own thread. A copy that found an
  // existing original goes on without building it.
  if (ok && m_bInitializer && !m_pOriginal->Init(nullptr, true)) {
    LOG(LS_ERROR) << "Desktop original init failed!!!";
    ok = false;
  }
  // With the reconstruct flag set, each init replaces the platform; otherwise an existing platform
  // is reused.
  if (ok && (ConfigFlag(kPMDesktopReconstruct) || !m_pDesktop)) {
    delete m_pDesktop;
    m_pDesktop = CreateCopyPlatform();
    ok = m_pDesktop != nullptr;
  }
  if (!ok) {
    DropPipeline();
    return false;
  }
  // Registered only now: the original registers its own board while it builds.
  PMFeatureBoardScope board(&BulletinBoard);
  // Links this copy's platform to the original's platform desktop, which is the capture source it
  // copies.
  ok = static_cast<DesktopCopyPlatform*>(m_pDesktop)
           ->AttachOriginalDesktop(m_pOriginal->GetPlatformDesktop());
  if (ok) {
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    ReadSourceResolution();
    PMCurrentThreadScope current(m_pFeatureThread);
    // The producer is made with the feature thread as the current thread.
    m_pStreamer = CreateStreamer("VideoStreamer_Producer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      m_pStreamer->SetCommunicationServiceProvider(kRERirezaCommandServiceName, m_pCommandService);
      PMPropertySheet* sheet = Sheet();
      if (sheet) {
        // These scope properties make the producer read the frame pools and give it empty encoder
        // names, so it sends what the original already encoded.
        sheet->SetProperty(kScope, "PM_VSP_VSVideoReader_Name", PMObj("VS_Video_Reader_FramePool"));
        sheet->SetProperty(kScope, "PM_VSP_VSVideoEncoder_Name", PMObj(""));
        sheet->SetProperty(kScope, "PM_VSP_VSAudioReader_Name", PMObj("VS_Audio_Reader_FramePool"));
        sheet->SetProperty(kScope, "PM_VSP_VSAudioEncoder_Name", PMObj(""));
      }
      ok = m_pStreamer->Init(m_pDesktop->GetVideoFrameReader(), m_pDesktop->GetAudioReader());
      WatchComponent(&m_pStreamer->SignalComponentStatus);
      // Connects this producer upstream to the original's main transmitter (the frame pool) and to
      // the original's component registered under the audio-reader key.
      m_pStreamer->ConnectUpStream(
          m_pOriginal->GetVideoStreamerComponent(kVSPMainTransmitterName),
          m_pOriginal->GetVideoStreamerComponent("PM_VSP_VSAudioReader_Name"));
    }
  }
  // The board scope is closed before any failure drops the pipeline.
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMDesktopCopy::HosterStart() {
  // The original's pipeline is started before this copy's own pipeline.
  if (m_bInitializer && m_pOriginal)
    m_pOriginal->Start();
  StartPipeline();
}

bool PMDesktopCopy::JoinerInit() {
  return DesktopJoinerInit();
}

void PMDesktopCopy::JoinerStart() {
  StartPipeline();
}
