// Feeds a peer's command document to the conference service where it takes it from the peer: the
// session's command channel, served by the service thread (this thread) on a socket manager's
// LAN streams, with the service's command dispatcher registered for the peer's command names, a
// recording feature registered by name beside the real desktop feature, and the conference host.
//
// The channel and the peer are the shared harness (tests/support/conference/PeerCommandHarness.h).
// The first byte chooses the controller and one of its peer command names: 0xF0 and above the
// multi-mode controller, its bit 0 "SetStreamModeBegin" or "SetStreamModeDone"; below, one of
// the conference service's names (its table, in the dispatcher's order). The rest is the body of a
// command packet, each "$N" in it replaced by that name. The peer then sends a well-formed sentinel
// command that no handler serves and reads the returns until the sentinel's has come (the channel
// is served in order, but a handler that pumps the thread may let the sentinel overtake). Checked
// on every input:
//   - a document that asks for a return with an "EventCallName" gets exactly one;
//   - each of the fourteen names is answered with an integer "ErrorCode" of its command's set;
//     any other name gets the command service's 20;
//   - a suspend or resume answered 0 handed its operation to the service thread, -1 nothing; a
//     stream-mode command is answered -1 or -5 (a done always -1: no change is pending) and
//     hands nothing on;
//   - a start answered 0 carries its settled values, has entered its feature and handed its
//     channel set-up (message 5 or 6) to the service thread with that very feature; a start
//     answered -1 carries nothing else and leaves the table and the queue as they were; a stop
//     answered 0 ran its message 3 on the service thread, -1 none;
//   - the multi-mode controller answers -1 or 0 and nothing else: a begin answered 0 leaves its
//     transaction alarm running, -1 none; a done is always -1 (no transaction is pending);
//   - an exchange command (no joiner is registered, so none can come online) answers -1 with
//     nothing else and lists no exchange, or, for "OpenMultiMsgDataExchange", 0 with "Count" and
//     a pair of ids for each joiner counted (-1 with "Count" 0 when refused);
//   - nothing throws, and the features the commands entered are released after the run.
// The channel set-up and the stop are recorded instead of run: they are other procedures, with
// their own peers and waits.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PMDesktop/PMDesktopFactory.h"
#include "common/FacilityManager.h"
#include "common/MessageArg.h"
#include "fuzz/FuzzSupport.h"
#include "session-control/ConferenceControl/PBCConferenceService.h"
#include "session-control/ConferenceControl/PBCPeerCommandNames.h"
#include "session-control/ConferenceControl/PBCSessionExchanges.h"
#include "session-control/ConferenceControl/PMConferenceHost.h"
#include "session-control/MultiModeController/PBCMultiMode.h"
#include "tests/support/conference/PeerCommandHarness.h"
#include "tests/support/rerireza/FeatureTestSupport.h"

namespace {

using pmfuzz::Check;

const char kRecordingName[] = "PM_Feature_FuzzRecording";

// The desktop factory registers itself when it is linked in.
void* volatile g_desktopFactory = &PMDesktopFactory::g_DesktopFactory;

// The conference service's table in the dispatcher's order, in which the stored inputs choose
// their command: entry i of this list is entry kCorpusOrder[i] of the table (its registration
// order). Checked at start to be a permutation of the whole table.
const size_t kCorpusOrder[] = {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 2};
const size_t kNameCount = sizeof(kCorpusOrder) / sizeof(kCorpusOrder[0]);

const char* ServedName(size_t i) {
  return PBCConferenceService::kPeerCommands[kCorpusOrder[i]].name;
}

bool CorpusOrderCoversTable() {
  if (kNameCount != PBCConferenceService::kPeerCommandCount)
    return false;
  std::vector<bool> seen(kNameCount, false);
  for (size_t index : kCorpusOrder) {
    if (index >= kNameCount || seen[index])
      return false;
    seen[index] = true;
  }
  return true;
}

bool IsServed(const std::string& name) {
  for (size_t i = 0; i < PBCConferenceService::kPeerCommandCount; ++i) {
    if (name == PBCConferenceService::kPeerCommands[i].name)
      return true;
  }
  return false;
}

bool IsMultiModeCommand(const std::string& name) {
  for (size_t i = 0; i < PBCMultiMode::kPeerCommandCount; ++i) {
    if (name == PBCMultiMode::kPeerCommands[i].name)
      return true;
  }
  return false;
}

// A feature made by name that supports a few options and takes any requirement.
class FuzzFeature : public featuretest::RecordingFeature {
 public:
  FuzzFeature() : RecordingFeature(nullptr, kRecordingName) { support_options = 0x0F; }
};

class FuzzFeatureFactory : public FacilityFactory {
 public:
  FuzzFeatureFactory() {
    FacilityManager::GetFacilityManager()->RegisterFactory(kRecordingName, this);
  }
  void* CreateFacility(const std::string& name) override {
    if (name != kRecordingName)
      return nullptr;
    return static_cast<RERirezaFeature*>(new FuzzFeature());
  }
};

// The service, with messages 3, 5 and 6 recorded instead of run, and the features its commands
// entered released when it goes (its thread's end procedure never runs here).
class FuzzService : public PBCConferenceService {
 public:
  struct Handed {
    uint32_t id;
    std::string name;
    void* what;  // the feature (5, 6) or the reply handler (3)
    bool here;   // dispatched on the service thread
  };

  FuzzService() {
    featuretest::RecordingFeature* session =
        new featuretest::RecordingFeature(nullptr, "PM_Feature_ConferenceInfo");
    session->concurrent = true;
    Check(Init(nullptr, session, 0x80, nullptr, true));
  }
  ~FuzzService() override {
    for (auto& entry : Features.TakeAll())
      ReleaseFeature(entry.second);
  }
  void OnMessage(talk_base::Message* msg) override {
    const uint32_t id = msg->message_id;
    if (id != MSG_STOP_FEATURE && id != MSG_HOST_CHANNEL_START_FEATURE &&
        id != MSG_SETUP_CHANNEL_START_FEATURE && !IsSuspendOrResume(id)) {
      PBCConferenceService::OnMessage(msg);
      return;
    }
    std::unique_ptr<talk_base::MessageData> payload(msg->pdata);
    msg->pdata = nullptr;
    Check(payload != nullptr);
    Handed handed;
    handed.id = id;
    handed.here = IsCurrent();
    if (IsSuspendOrResume(id)) {
      handed.name = static_cast<MessageArg1<std::string>*>(payload.get())->arg1;
      handed.what = nullptr;
    } else if (id == MSG_STOP_FEATURE) {
      auto* args = static_cast<MessageArg2<std::string, PMCommandHandler*>*>(payload.get());
      handed.name = args->arg1;
      handed.what = args->arg2;
    } else {
      auto* args = static_cast<MessageArg2<std::string, RERirezaFeature*>*>(payload.get());
      handed.name = args->arg1;
      handed.what = args->arg2;
    }
    handed_.push_back(handed);
  }
  static bool IsSuspendOrResume(uint32_t id) {
    return id == MSG_SETUP_CHANNEL_SUSPEND_FEATURE || id == MSG_SETUP_CHANNEL_RESUME_FEATURE ||
           id == MSG_SUSPEND_FEATURE_AUDIO || id == MSG_RESUME_FEATURE_AUDIO;
  }
  size_t FeatureCount() { return Features.Size(); }
  const std::vector<Handed>& handed() const { return handed_; }
  size_t ListedExchanges() const {
    return m_Exchanges->MessageExchanges().size() + m_Exchanges->DataExchanges().size();
  }

 private:
  std::vector<Handed> handed_;  // service thread only
};

// The multi-mode controller on the fuzzing thread, its two peer commands served; the alarm a
// begin started is dropped after each input.
class FuzzMultiMode : public PBCMultiMode {
 public:
  FuzzMultiMode() {
    featuretest::RecordingFeature* feature =
        new featuretest::RecordingFeature(nullptr, kRecordingName);
    feature->concurrent = true;
    Check(Init(nullptr, feature, 0x1, nullptr, false));
  }
  bool EndTransaction() { return m_Transaction.Drop(nullptr); }
};

int CodeOf(const PMDictionary& values) {
  PMDictionary::const_iterator code = values.find("ErrorCode");
  Check(code != values.end() && code->second.GetType() == OT_S32);
  return static_cast<int>(code->second);
}

bool HasKind(const PMDictionary& values, const char* key, int kind) {
  PMDictionary::const_iterator it = values.find(key);
  return it != values.end() && it->second.GetType() == kind;
}

// The checks of one answered command against what the service kept and was handed.
void CheckAnswer(const std::string& name, const PMDictionary& values, FuzzService& service) {
  if (!IsServed(name)) {
    Check(CodeOf(values) == 20);
    return;
  }
  const int code = CodeOf(values);
  std::vector<FuzzService::Handed> handed = service.handed();
  if (name == kPBCPeerSetAttributes) {
    Check(code == 0 || code == -1 || code == -2 || code == -3);
    Check(code != 0 || HasKind(values, "FirstAuth", OT_BLN));
    Check(code == 0 || values.size() == 1);
    Check(handed.empty());
  } else if (name.compare(0, 4, "Host") == 0 && name.find("Start") == std::string::npos) {
    // A suspend or resume: 0 hands its operation (messages 10, 11, 31, 32) to the service
    // thread with the name, -1 hands nothing.
    Check(code == 0 || code == -1);
    Check(values.size() == 1);
    Check(handed.size() == (code == 0 ? 1u : 0u));
    if (code == 0)
      Check(FuzzService::IsSuspendOrResume(handed[0].id) && handed[0].here);
  } else if (name == kPBCPeerSetStreamModeBegin || name == kPBCPeerSetStreamModeDone) {
    // No change is pending between inputs, so a done finds none; nothing is handed on.
    Check(code == -1 || code == -5 || (name == kPBCPeerSetStreamModeBegin && code == 0));
    Check(name != kPBCPeerSetStreamModeDone || code == -1);
    Check(values.size() == 1);
    Check(handed.empty());
    Check(!service.HasTransactionAlarm() || code == 0);
  } else if (name == kPBCPeerOpenMultiMsgDataExchange) {
    Check(handed.empty() && service.ListedExchanges() == 0);
    Check(HasKind(values, "Count", OT_S32));
    const int count = static_cast<int>(values.find("Count")->second);
    Check(code == 0 || (code == -1 && count == 0 && values.size() == 2));
    Check(count >= 0 && count <= static_cast<int>(PBCSessionExchanges::kMaxExchangeJoiners));
    Check(values.size() == 2 + 2 * static_cast<size_t>(count));
    for (int m = 0; m < count; ++m) {
      const std::string index = std::to_string(m);
      Check(HasKind(values, ("MsgExchangeID_" + index).c_str(), OT_S32) &&
            HasKind(values, ("DataExchangeID_" + index).c_str(), OT_S32));
    }
  } else if (name.compare(0, 4, "Open") == 0) {
    Check(code == -1 && values.size() == 1);
    Check(handed.empty() && service.ListedExchanges() == 0);
  } else if (name == kPBCPeerStopFeature) {
    Check(code == 0 || code == -1);
    Check(values.size() == 1);
    Check(handed.size() == (code == 0 ? 1u : 0u));
    if (code == 0)
      Check(handed[0].id == PBCConferenceService::MSG_STOP_FEATURE && handed[0].here &&
            handed[0].what == nullptr);
  } else {
    const bool host = name == kPBCPeerHostStartFeature;
    Check(code == 0 || code == -1);
    if (code != 0) {
      Check(values.size() == 1);
      Check(handed.empty());
      Check(service.FeatureCount() == 0);
      return;
    }
    Check(values.size() == 6);
    Check(HasKind(values, "Requirement", OT_U32) && HasKind(values, "Options", OT_U32) &&
          HasKind(values, "VideoWidth", OT_U32) && HasKind(values, "VideoHeight", OT_U32));
    Check(HasKind(values, "TxResolution", OT_BLN) ||
          (host && HasKind(values, "HostResolution", OT_BLN)));
    // The audio-suspend bit never goes back to the peer.
    Check((static_cast<unsigned int>(values.find("Options")->second) & 0x01000000u) == 0);
    Check(handed.size() == 1);
    Check(handed[0].id == (host ? PBCConferenceService::MSG_SETUP_CHANNEL_START_FEATURE
                                : PBCConferenceService::MSG_HOST_CHANNEL_START_FEATURE));
    Check(handed[0].here && handed[0].what != nullptr);
    Check(service.FeatureCount() == 1 &&
          static_cast<void*>(service.GetFeature(handed[0].name)) == handed[0].what);
  }
}

void OneCommand(const std::string& name, const uint8_t* data, size_t size) {
  PMConferenceHost::GetConferenceHost()->ResetForTest();
  peercommands::Exchange exchange;
  exchange.SetDocument(std::string(reinterpret_cast<const char*>(data), size), name);
  peercommands::CommandChannel channel;
  if (!channel.ok())
    return;
  FuzzService service;
  Check(channel.Attach(service));
  Check(channel.Play(service, &exchange, [&] {
    // What the commands posted is dispatched (and recorded) before the checks.
    service.ProcessMessages(0);
    if (const PMDictionary* answer = exchange.Answer())
      CheckAnswer(exchange.name, *answer, service);
    else
      Check(exchange.returnName.empty() || exchange.returnName == peercommands::kSentinelReturn);
  }));
  channel.Detach(service);
}

// The checks of the multi-mode controller's answer.
void CheckMultiModeAnswer(const std::string& name, const PMDictionary& values, bool alarm) {
  const int code = CodeOf(values);
  Check(values.size() == 1);
  Check(code == 0 || code == -1);
  if (name == kPBCPeerSetStreamModeDone) {
    Check(code == -1);
    Check(!alarm);
    return;
  }
  Check(alarm == (code == 0));
}

void OneMultiModeCommand(const std::string& name, const uint8_t* data, size_t size) {
  peercommands::Exchange exchange;
  exchange.SetDocument(std::string(reinterpret_cast<const char*>(data), size), name);
  peercommands::CommandChannel channel;
  if (!channel.ok())
    return;
  FuzzMultiMode controller;
  Check(channel.Attach(controller));
  Check(channel.Play(controller, &exchange, [&] {
    const bool alarm = controller.HasTransactionAlarm();
    if (const PMDictionary* answer = exchange.Answer()) {
      if (IsMultiModeCommand(exchange.name))
        CheckMultiModeAnswer(exchange.name, *answer, alarm);
      else
        Check(CodeOf(*answer) == 20);
    } else {
      Check(exchange.returnName.empty() || exchange.returnName == peercommands::kSentinelReturn);
    }
  }));
  controller.EndTransaction();
  channel.Detach(controller);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    // The desktop feature reads its platform's files under the device root.
    pmfuzz::QuietDeviceRoot("conference_peer_commands");
    static FuzzFeatureFactory factory;
    Check(g_desktopFactory != nullptr);
    Check(CorpusOrderCoversTable());
    Check(PBCMultiMode::kPeerCommandCount == 2);
    return true;
  }();
  (void)ready;
  if (size < 1)
    return 0;
  if (data[0] >= 0xF0)
    OneMultiModeCommand(PBCMultiMode::kPeerCommands[data[0] & 1].name, data + 1, size - 1);
  else
    OneCommand(ServedName(data[0] % kNameCount), data + 1, size - 1);
  return 0;
}
