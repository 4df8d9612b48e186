/*
 * Runs the shared capture pipeline. The copy that made it, through the holder, sets its board, hub
 * and initializer, then calls Init and Start. Init starts a thread of the original's own and
 * builds the platform desktop and the producer under it; Start starts them. Every status change is
 * re-emitted on SignalOriginalStatus for the listening copies. A board or hub is owned only if
 * MarkMadeByHolder was called before it was given.
 */
#include "PMDesktop/PMDesktopOriginal.h"

#include "PMDesktop/PMDesktopConfiguration.h"
#include "PMFeature/Desktop.h"
#include "PMFeature/PMFeatureScopes.h"
#include "PMVideoStream/VideoStreamCommon/PMVideoStreamer.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "RERireza/PMServiceNames.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"

const char kPMFeatureDesktopOriginalName[] = "PM_Feature_DesktopOriginal";

namespace {
const char kInitFailed[] = "Desktop original init failed!!!";
}  // namespace

PMDesktopOriginal::Configuration PMDesktopOriginal::Configuration::g_Config;
PMDesktopOriginal::Factory PMDesktopOriginal::Factory::g_Factory;

PMDesktopOriginal::Configuration::Configuration() : PMSharedCaptureConfiguration(2359) {}

PMDesktopOriginal::Factory::Factory()
    : PMFeatureFactory<PMDesktopOriginal>(kPMFeatureDesktopOriginalName) {}

PMDesktopOriginal::PMDesktopOriginal()
    : PMMediaFeature("PMDesktopOriginal", "Feature DT exited!"),
      m_pOwnThread(nullptr),
      m_pInitializer(nullptr),
      m_bMadeByHolder(false),
      m_pOwnedBoard(nullptr),
      m_pOwnedHub(nullptr) {
  // Relays each status change to SignalOriginalStatus, the locked signal copies connect to.
  SignalStatusChanged.connect(this, &PMDesktopOriginal::RelayStatus);
  ReadPlatformFacts(true, true, false);
}

PMDesktopOriginal::~PMDesktopOriginal() {
  {
    // Teardown runs with the own thread as the current thread; that thread is stopped only after
    // this scope ends.
    PMCurrentThreadScope current(m_pFeatureThread);
    // Closing the hub first ends the waits of the stages reading its HID channel and token
    // stream before the components stop.
    if (m_State == PMFEATURE_STATE_RUNNING) {
      if (StreamHub)
        StreamHub->CloseAll();
      Stop();
    }
    ReleaseDisplayView();
    DropPipeline();
    // m_pOwnedHub is non-null only for a holder-made original, so other hubs are left to their
    // owners. StreamHub is cleared so nothing later sees the deleted hub.
    delete m_pOwnedHub;
    m_pOwnedHub = nullptr;
    StreamHub = nullptr;
    // m_pOwnedBoard is non-null only for a holder-made original, so other boards are not deleted
    // here.
    delete m_pOwnedBoard;
    m_pOwnedBoard = nullptr;
    BulletinBoard.PlayerBoard = nullptr;
  }
  if (m_pOwnThread) {
    m_pOwnThread->Stop();
    delete m_pOwnThread;
  }
}

void PMDesktopOriginal::RelayStatus(void* sender, int state) {
  SignalOriginalStatus(sender, state);
}

PMFeatureConfiguration& PMDesktopOriginal::FeatureConfig() {
  return Configuration::g_Config;
}

void PMDesktopOriginal::MarkMadeByHolder() {
  m_bMadeByHolder = true;
}

bool PMDesktopOriginal::Init(talk_base::Thread*, bool host) {
  // The thread argument is ignored: the own thread is made once and reused by any later Init.
  if (!m_pOwnThread) {
    m_pOwnThread = new talk_base::Thread();
    m_pOwnThread->SetName("PMDesktopOriginal", this);
    m_pOwnThread->Start();
  }
  m_pFeatureThread = m_pOwnThread;
  // Command handlers from any earlier set-up are dropped before the rebuild.
  m_CommandHandlers.clear();
  m_bHost = host;
  if (!HosterInit()) {
    LOG(LS_ERROR) << kInitFailed;
    return false;
  }
  // A hub given before Init is registered with both the producer and the platform; one given later
  // is not registered here.
  if (StreamHub) {
    m_pStreamer->AddStreamHub(StreamHub);
    m_pDesktop->AddStreamHub(StreamHub);
  }
  return true;
}

bool PMDesktopOriginal::Start() {
  // The capturing pipeline starts in either role.
  HosterStart();
  return true;
}

bool PMDesktopOriginal::Stop() {
  StopInAnyState();
  return true;
}

void PMDesktopOriginal::Suspend() {
  LOG(LS_INFO) << "PMDesktopOriginal::Suspend()";
  // Unlike the copy, it has no HID processing to pause.
  HoldStreamer();
  SignalStatusChanged(this, PMFEATURE_STATE_SUSPENDED);
}

void PMDesktopOriginal::Resume() {
  LOG(LS_INFO) << "PMDesktopOriginal::Resume()";
  ResumeStreamer();
  SignalStatusChanged(this, PMFEATURE_STATE_RUNNING);
}

void PMDesktopOriginal::SetBulletinBoard(RERirezaBulletinBoard* board) {
  // A previously owned board is deleted when replaced; passing the same board again keeps it.
  if (m_bMadeByHolder && board != m_pOwnedBoard) {
    delete m_pOwnedBoard;
    m_pOwnedBoard = board;
  }
  RERirezaFeature::SetBulletinBoard(board);
  NegotiateOwnRequirement();
}

void PMDesktopOriginal::SetStreamHub(PMStreamHub* hub) {
  // Same ownership rule as the board: an owned hub is deleted only when a different one replaces
  // it.
  if (m_bMadeByHolder && hub != m_pOwnedHub) {
    delete m_pOwnedHub;
    m_pOwnedHub = hub;
  }
  PMMediaFeature::SetStreamHub(hub);
}

uint32_t PMDesktopOriginal::GetSupportOptions() {
  return FeatureConfig().GetUInt(kPMDesktopSupportOptions);
}

uint32_t PMDesktopOriginal::GetDefaultOptions() {
  return 2;
}

void PMDesktopOriginal::SetOptions(unsigned int options) {
  RERirezaFeature::SetOptions(options);
  ApplyDisplayOptions(options, "Feature DT");
}

uint32_t PMDesktopOriginal::GetRequirement() {
  return Requirement;
}

bool PMDesktopOriginal::MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) {
  return MatchPresetResolution(useTx, width, height);
}

void* PMDesktopOriginal::GetVideoStreamerComponent(std::string name) {
  return m_pStreamer ? m_pStreamer->GetComponent(name) : nullptr;
}

void PMDesktopOriginal::SetInitializer(void* copy) {
  // Takes void* because the holder passes the initializer untyped.
  m_pInitializer = static_cast<PMDesktopCopy*>(copy);
}

PMDesktopCopy* PMDesktopOriginal::GetInitializer() const {
  return m_pInitializer;
}

Desktop* PMDesktopOriginal::GetPlatformDesktop() const {
  return m_pDesktop;
}

bool PMDesktopOriginal::HosterInit() {
  PMFeatureBoardScope board(&BulletinBoard);
  // Fails at once when no platform desktop can be made.
  if (!RenewPlatformDesktop())
    return false;
  ReadSourceResolution();
  // A video frame reader is required; a missing audio reader is only logged.
  bool ok = m_pDesktop->Init(false) && m_pDesktop->GetVideoFrameReader();
  if (ok) {
    if (BulletinBoard.Audio && !m_pDesktop->GetAudioReader())
      LogNoAudioReader();
    WatchComponent(&m_pDesktop->SignalComponentStatus);
    PMCurrentThreadScope current(m_pFeatureThread);
    m_pStreamer = CreateStreamer("VideoStreamer_Producer");
    ok = m_pStreamer != nullptr;
    if (ok) {
      // The command service is optional for the original.
      if (m_pCommandService)
        m_pStreamer->SetCommunicationServiceProvider(kRERirezaCommandServiceName,
                                                     m_pCommandService);
      PMPropertySheet* sheet = Sheet();
      if (sheet)
        sheet->SetProperty(kVSPMainTransmitterName, PMObj("VS_Transmitter_FramePool"));
      ok = m_pStreamer->Init(m_pDesktop->GetVideoFrameReader(), m_pDesktop->GetAudioReader());
      WatchComponent(&m_pStreamer->SignalComponentStatus);
    }
  }
  // The board scope is closed before any failure drops the pipeline.
  board.End();
  if (!ok)
    DropPipeline();
  return ok;
}

void PMDesktopOriginal::HosterStart() {
  StartPipeline();
}

bool PMDesktopOriginal::JoinerInit() {
  return DesktopJoinerInit();
}

void PMDesktopOriginal::JoinerStart() {
  StartPipeline();
}
