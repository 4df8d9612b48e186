/*
 * Builds the multi-mode controller on PBCSessionController. A static profile hands the base its
 * peer command table, its feature-status message id and its settings. Command checks a stream-mode
 * request and posts it to the controller's thread, where OnMessage unpacks it into
 * execSetStreamMode. Run serves the thread and then tears down in a fixed order.
 */
#include "RERireza/MultiModeController/PBCMultiMode.h"

#include <memory>

#include "RERireza/ConferenceControl/PBCPeerCommandNames.h"
#include "RERireza/MultiModeController/PBCMultiModeFactory.h"
#include "RERireza/MultiModeController/TransactionAlarm.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/PMPBCGUIDelegate.h"
#include "RERireza/RERirezaFeature.h"
#include "base/logging.h"

namespace {

// The only local command name that Command accepts.
const char kSetStreamMode[] = "PM_PBC_CMD_Set_StreamMode";
// The bit-rate-report stream that the feature is asked to take.
const unsigned int kBitRateRequirement = 0x2000;

}  // namespace

// Maps each peer command name to its handler method; the table and its count go into kProfile.
const PBCPeerCommand PBCMultiMode::kPeerCommands[] = {
    {kPBCPeerSetStreamModeBegin, PeerProcedure(&PBCMultiMode::CMD_SetStreamModeBegin), true},
    {kPBCPeerSetStreamModeDone, PeerProcedure(&PBCMultiMode::CMD_SetStreamModeDone), true},
};
// Derived from the array size, so it follows the table: 2 entries here.
const size_t PBCMultiMode::kPeerCommandCount =
    sizeof(PBCMultiMode::kPeerCommands) / sizeof(PBCMultiMode::kPeerCommands[0]);

namespace {

// What the multi-mode controller writes in its own way: presentation mode names "Default" as
// the main transmitter and drops the silence packets; its data service keeps its own thread; its
// waits do not log.
const PBCSessionProfile kProfile = {
    "VS_Transmitter_VR_Adapter",
    "Default",
    false,
    PBCMultiMode::kPeerCommands,
    PBCMultiMode::kPeerCommandCount,
    PBCMultiMode::MSG_FEATURE_STATUS_CHANGED,
    false,
    false,
};

}  // namespace

// ---- Life.

PBCMultiMode::PBCMultiMode() : PBCSessionController(kProfile) {}

// The thread stops before the session controller's part of the object is destroyed.
PBCMultiMode::~PBCMultiMode() {
  EndThread();
}

// Registration is held in the global factory, not in this object.
void PBCMultiMode::MarkCurrent(bool current) {
  PBCMultiModeFactory::g_MultiModeFactory.MarkCurrent(this, current);
}

CSTransactionAlarm* PBCMultiMode::NewTransactionAlarm(int timeOutMs) {
  return new TransactionAlarm(timeOutMs);
}

// The mode is set and the video settings are posted even when there is no Feature, in which case
// the call still returns false.
bool PBCMultiMode::SetupFeature(BelongingsRecord*, RERirezaFeature* feature) {
  m_StreamMode = MODE_VIDEO_SETUP;
  PostVideoModeConfig();
  if (!Feature)
    return false;
  // The earlier requirement is read from |feature| when one is given, otherwise from Feature
  // itself.
  const unsigned int before = (feature ? feature : Feature)->GetRequirement();
  unsigned int after = 0;
  if (!Feature->SetRequirement(kBitRateRequirement, after)) {
    LOG(LS_ERROR) << "Feature - Set requirement failed!";
    return false;
  }
  // The delegate hears only of a real change: if SetRequirement reports the value it had before,
  // nothing is sent.
  if (after != before && GUIDelegate)
    GUIDelegate->OnFeatureRequirementChanged(Feature->GetName(), before, after);
  unsigned int width = 0;
  unsigned int height = 0;
  // The size starts at 0 by 0 and is applied as it stands after matching.
  Feature->MatchVideoDimension(true, &width, &height);
  Feature->SetVideoDimension(width, height);
  Feature->SetOptions(Feature->GetDefaultOptions());
  return true;
}

bool PBCMultiMode::Command(const std::string& name, PMDictionary& args, PMCommandHandler* handler) {
  if (name != kSetStreamMode)
    return false;
  // The mode is converted on the controller's thread: a request without a numeric one is
  // refused here instead.
  PMDictionary::const_iterator mode = args.find("Mode");
  // A request without a numeric Mode is refused here, so nothing is queued for it.
  if (mode == args.end() || !PMObjIsNumeric(mode->second)) {
    LOG(LS_ERROR) << "Command, SetStreamMode; no numeric Mode, refused";
    return false;
  }
  // The arguments are copied into a new map owned by the message; |handler| is not owned.
  Post(this, MSG_SET_STREAM_MODE, new SetStreamModeArgs(name, new PMDictionary(args), handler));
  return true;
}

// ---- The thread.

void PBCMultiMode::OnMessage(talk_base::Message* msg) {
  // Messages that belong to the base are handled first and are not touched here.
  if (DispatchSessionMessage(msg))
    return;
  // This takes ownership of the payload, so it is freed after handling whatever the id; clearing
  // pdata stops a second free.
  std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
  msg->pdata = nullptr;
  if (msg->message_id == MSG_SET_STREAM_MODE) {
    if (SetStreamModeArgs* args = static_cast<SetStreamModeArgs*>(payload.get()))
      execSetStreamMode(args->arg1, args->arg2, args->arg3, std::string());
  } else if (msg->message_id == MSG_TRANSACTION_TIME_OUT) {
    LOG(LS_ERROR) << "Transaction time out. Something wrong!!! Stop PBC!!!";
    // Held streams are resumed before the thread quits on a time-out.
    ContinueStreams();
    Quit();
  }
}

void PBCMultiMode::DiscardMessage(talk_base::Message* msg) {
  // Only this controller's own message 1 has its copied map deleted; the base then releases the
  // message itself.
  if (msg->phandler == this && msg->message_id == MSG_SET_STREAM_MODE) {
    if (SetStreamModeArgs* args = static_cast<SetStreamModeArgs*>(msg->pdata))
      delete args->arg2;
  }
  PBCSessionController::DiscardMessage(msg);
}

void PBCMultiMode::Run() {
  // Serving runs only if startup succeeds; the teardown below runs either way.
  if (StartServing()) {
    LOG(LS_INFO) << "PBC process msgs start";
    Serve();
    LOG(LS_INFO) << "PBC process msgs end";
  }
  // Teardown. Messages left in the queue are released without action.
  DiscardQueued();
  StopServing();
  RemovePeerCommands();
  ReleaseSession();
  EndRun("PBCMultiMode exited!!!");
}
