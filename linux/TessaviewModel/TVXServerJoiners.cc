// Conference-control mode: becoming the administrator, the joiners the receiver reports, and
// the feature and full-screen requests for them.
//
// What the receiver sends is read with checked look-ups: a notification or return that lacks a
// value or holds one of another kind is logged and ignored, never converted.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "RERireza/CommandManager.h"
#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMPlaybackController.h"
#include "RERireza/PMSystem.h"
#include "RERireza/RERirezaLinuxTranslator.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/MessageArg.h"
#include "common/PMPeerArguments.h"
#include "linux/TessaviewModel/TVXJoiner.h"
#include "linux/TessaviewModel/TVXServer.h"

namespace {

// The commands this server handles only while it is the administrator; RegisterAdminCommands adds
// this server as the handler of each name, or removes it.
const char* const kAdminCommands[] = {"AddJoiner", "RemoveJoiner", "UpdateAdmUIPlay",
                                      "UpdateAdmUIStop", "UpdateAdmUIFullScreen"};

// The signed 32-bit value under |key|: the receiver sends it as either 32-bit kind, a -1 as
// an unsigned 0xFFFFFFFF. False when it is absent or of another kind.
bool ReadInt(const PMDictionary& args, const char* key, int* out) {
  uint32_t word = 0;
  if (!peerargs::required::Word(args, key, &word))
    return false;
  *out = static_cast<int32_t>(word);
  return true;
}

// Runs a call on the thread it is sent to.
class JoinerCall : public talk_base::MessageHandler {
 public:
  explicit JoinerCall(std::function<void()> call) : call_(std::move(call)) {}
  // Runs the stored call on whichever thread dispatches the message.
  void OnMessage(talk_base::Message*) override { call_(); }

 private:
  std::function<void()> call_;
};

}  // namespace

void TVXServer::RegisterAdminCommands(bool add) {
  PMSystem* system = GetPMSystem();
  PMCommandManager* manager =
      system && system->Translator ? system->Translator->GetCommandManager() : nullptr;
  // Nothing is registered or removed when the system, its translator or the command manager is
  // missing.
  if (!manager)
    return;
  for (const char* name : kAdminCommands) {
    if (add)
      manager->AddCommandHandler(name, this);
    else
      manager->RemoveCommandHandler(name, this);
  }
}

void TVXServer::DeleteJoiners() {
  std::map<std::string, TVXJoiner*> joiners;
  // The map is swapped out first, so m_mapJoiners is already empty and the self and operating
  // pointers are null while each joiner is retired.
  joiners.swap(m_mapJoiners);
  m_pSelfJoiner = nullptr;
  m_pOperatingJoiner = nullptr;
  for (auto& entry : joiners)
    RetireJoiner(entry.second);
}

void TVXServer::RetireJoiner(TVXJoiner* joiner) {
  // Deleting the joiner a request is running on would free it under that request. So it is only
  // flagged and its wait cancelled, and RunJoinerRequest deletes it when the request returns. Any
  // other joiner, or null, is deleted at once.
  if (joiner && joiner == busy_joiner_) {
    busy_joiner_retired_ = true;
    joiner->CancelWait();
    return;
  }
  delete joiner;
}

int TVXServer::RunJoinerRequest(TVXJoiner* joiner,
                                bool operating,
                                int (*request)(TVXJoiner*, void*),
                                void* context) {
  // Only one request runs at a time. The result is -1 when another request is running, when the
  // joiner is null, or when its id no longer maps to a joiner.
  if (!joiner || busy_joiner_)
    return -1;
  // The joiner is looked up again by id, so a pointer to a joiner already removed from the map is
  // refused.
  auto it = m_mapJoiners.find(joiner->getJoinerID());
  if (it == m_mapJoiners.end() || !it->second)
    return -1;
  TVXJoiner* found = it->second;
  // While it is marked busy, a removal only flags the joiner. Operating requests also expose it as
  // m_pOperatingJoiner for the length of the call.
  busy_joiner_ = found;
  busy_joiner_retired_ = false;
  if (operating)
    m_pOperatingJoiner = found;
  const int result = request(found, context);
  if (operating)
    m_pOperatingJoiner = nullptr;
  busy_joiner_ = nullptr;
  // The joiner was retired during the request and is no longer in the map, so it is deleted here,
  // after the request has returned.
  if (busy_joiner_retired_) {
    busy_joiner_retired_ = false;
    delete found;
  }
  return result;
}

TVXJoiner* TVXServer::AddJoiner(const std::string& id) {
  // A repeated id gets nullptr, so a duplicate add notification or list entry makes no second
  // joiner. The joiner whose id is the local login name becomes the self joiner.
  if (m_mapJoiners.count(id))
    return nullptr;
  TVXJoiner* joiner = new TVXJoiner(id, m_pPBC, this, m_pThread);
  m_mapJoiners[id] = joiner;
  joiner->SignalFeatureIncoming.connect(this, &TVXServer::OnJoinersFeatureIncoming);
  if (id == m_CurrentLoginRecord.LocalName)
    m_pSelfJoiner = joiner;
  return joiner;
}

int TVXServer::SetAttributes(PMDictionary& args) {
  // The result and event are reset first, so a result left from an earlier call is never returned.
  m_nSetAttrResult = -1;
  m_SetAttrEvent.Reset();
  TVXServerCommandHandler* handler =
      new TVXServerCommandHandler(this, &TVXServer::OnSetAttrReturn, true, nullptr);
  // Refused at once: -1 with no wait. Otherwise the result is the code OnSetAttrReturn stored:
  // negative on failure, 1 on a first authentication, and another non-negative value on success.
  if (!m_pPBC || !m_pPBC->Command("PM_PBC_CMD_Set_Attributes", args, handler)) {
    // Refused at once: no return will come, neither to free the handler nor to end a wait.
    delete handler;
    return -1;
  }
  // The controller answers once, within its own bound on the receiver's reply.
  m_SetAttrEvent.Wait(-1);
  return m_nSetAttrResult;
}

int TVXServer::EnableConferenceControl(const std::string& userName, const std::string& password) {
  // In a control mode already, the result is 0 for an administrator and -1 otherwise. Otherwise
  // the code asks for role 2 with the credentials, becomes administrator and requests the joiner
  // list.
  if (m_bConfCtrlDisabled)
    return -1;
  if (m_nControlMode != 0)
    return m_bIsAdm ? 0 : -1;
  PMDictionary args;
  args["RoleType"] = PMObj(2);
  args["UserName"] = PMObj(userName.c_str());
  args["Password"] = PMObj(password.c_str());
  // attr may be 1 on a first authentication; a successful enable returns that value.
  const int attr = SetAttributes(args);
  if (attr < 0)
    return attr;
  RegisterAdminCommands(true);
  setisAdm(true);
  // Joiners from an earlier session are cleared before the list's return fills the map.
  DeleteJoiners();
  PMDictionary none;
  // No return reaches a waiting call's handler once the call has returned, so it lives here:
  // one that no return reaches (refused, cancelled) is not left behind.
  TVXServerCommandHandler handler(this, &TVXServer::OnReturnGetJoinerList, false, nullptr);
  const int listed = m_pAssistant->IssueTo(m_pPBC, "GetJoinerList", none, &handler, 0, true);
  if (listed != 0) {
    LOG(LS_ERROR) << "issue command failed!!!";
    PMDictionary back;
    back["RoleType"] = PMObj(1);
    const int rolledBack = SetAttributes(back);
    // When the rollback to role 1 itself fails, its code is returned and the administrator state
    // stays as it is.
    if (rolledBack < 0)
      return rolledBack;
    RegisterAdminCommands(false);
    DeleteJoiners();
    setisAdm(false);
    return -1;
  }
  setCurrentControlMode(1);
  return attr;
}

int TVXServer::DisableConferenceControl() {
  // Leaving is allowed only from mode 1. The local state is undone only when the controller
  // accepts role 1; on failure its code is returned and nothing changes.
  if (m_nControlMode != 1)
    return -1;
  PMDictionary args;
  args["RoleType"] = PMObj(1);
  const int result = SetAttributes(args);
  if (result >= 0) {
    RegisterAdminCommands(false);
    DeleteJoiners();
    setisAdm(false);
    setCurrentControlMode(0);
  }
  return result;
}

int TVXServer::ChangeAdminPassword(const std::string&, const std::string& newPassword) {
  PMDictionary args;
  args["Password"] = PMObj(newPassword.c_str());
  return m_pAssistant->IssueTo(m_pPBC, "SetAdminPassword", args, 0, false) == 0 ? 0 : -1;
}

int TVXServer::ResetAdminPassword() {
  PMDictionary args;
  return m_pAssistant->IssueTo(m_pPBC, "ResetAdminPassword", args, 0, false) == 0 ? 0 : -1;
}

void TVXServer::OnSetAttrReturn(TVXServerCommandHandler*,
                                const std::string&,
                                PMDictionary* args,
                                PMDictionary*,
                                PMCommandHandler*) {
  LOG(LS_INFO) << "Set Attribute return";
  int code = -1;
  // A missing return or error code counts as a failure (-1). A non-negative code with FirstAuth
  // true becomes 1: code 0 with FirstAuth true gives 1.
  if (!args || !ReadInt(*args, "ErrorCode", &code)) {
    LOG(LS_WARNING) << "TVXServer - attribute return without an error code; taken as failed";
    code = -1;
  } else if (code >= 0) {
    bool first = false;
    if (peerargs::Boolean(*args, "FirstAuth", &first) && first)
      code = 1;
  }
  // The result is stored before the event is set, so the woken SetAttributes reads this result.
  m_nSetAttrResult = code;
  m_SetAttrEvent.Set();
}

void TVXServer::OnReturnGetJoinerList(TVXServerCommandHandler*,
                                      const std::string&,
                                      PMDictionary* args,
                                      PMDictionary*,
                                      PMCommandHandler*) {
  if (!args)
    return;
  // The joiners are the application thread's; it dispatches messages while it waits for this.
  if (!m_pThread->IsCurrent()) {
    JoinerCall call([&] { OnReturnGetJoinerList(nullptr, std::string(), args, nullptr, nullptr); });
    // Send blocks until the call has run on m_pThread, so the call and args, captured by reference
    // on this stack, stay valid.
    m_pThread->Send(&call);
    return;
  }
  // Each key of the return is a joiner id, and the values are not read. AddJoiner skips ids that
  // are already present.
  for (const auto& entry : *args) {
    if (entry.first.empty()) {
      LOG(LS_WARNING) << "TVXServer - joiner list holds an empty id; ignored";
      continue;
    }
    AddJoiner(entry.first);
  }
}

void TVXServer::OnJoinersFeatureIncoming(void* sender, int featureId, TVXFeature** slot) {
  SignalFeatureIncoming(sender, featureId, slot);
}

void TVXServer::ApplyAdminNotification(uint32_t id, const PMDictionary& args) {
  std::string joinerId;
  if (id == MSG_ADD_JOINER || id == MSG_REMOVE_JOINER) {
    if (!peerargs::required::Text(args, "JoinerID", &joinerId) || joinerId.empty()) {
      LOG(LS_WARNING) << "TVXServer - joiner notification without a valid \"JoinerID\"; ignored";
      return;
    }
    PMDictionary changed;
    if (id == MSG_ADD_JOINER) {
      // A duplicate add gets null and announces nothing. A new joiner is announced with kind 0,
      // its pointer under its id.
      TVXJoiner* joiner = AddJoiner(joinerId);
      if (!joiner)
        return;
      changed[joinerId] = PMObj(static_cast<void*>(joiner));
      SignalJoinersChanged(this, 0, &changed);
      return;
    }
    auto it = m_mapJoiners.find(joinerId);
    if (it == m_mapJoiners.end())
      return;
    TVXJoiner* joiner = it->second;
    // The joiner is disconnected and erased before kind 1 is announced. Its self and operating
    // pointers are cleared before RetireJoiner, so neither is left pointing at a deleted joiner.
    joiner->SignalFeatureIncoming.disconnect(this);
    m_mapJoiners.erase(it);
    changed[joinerId] = PMObj(static_cast<void*>(joiner));
    SignalJoinersChanged(this, 1, &changed);
    if (m_pSelfJoiner == joiner)
      m_pSelfJoiner = nullptr;
    if (m_pOperatingJoiner == joiner)
      m_pOperatingJoiner = nullptr;
    RetireJoiner(joiner);
    return;
  }
  // Every other notification names its joiner by "Presenter"; one about an unknown joiner is
  // ignored.
  if (!peerargs::required::Text(args, "Presenter", &joinerId)) {
    LOG(LS_WARNING) << "TVXServer - presenter notification without a valid \"Presenter\"; ignored";
    return;
  }
  auto it = m_mapJoiners.find(joinerId);
  if (it == m_mapJoiners.end() || !it->second)
    return;
  TVXJoiner* joiner = it->second;
  if (id == MSG_ADM_FULLSCREEN) {
    int status = 0;
    if (!ReadInt(args, "Status", &status)) {
      LOG(LS_WARNING) << "TVXServer - full-screen notification without a valid \"Status\"; ignored";
      return;
    }
    // Only a status of 0 or 1 is applied. The self joiner's status goes to the server's own
    // handler, and any other joiner's to that joiner.
    if (status != 0 && status != 1)
      return;
    if (joiner == m_pSelfJoiner)
      OnFullScreenStatusChanged(status);
    else
      joiner->OnFullScreenStatusChanged(status);
    return;
  }
  // Feature notifications about the self joiner are ignored.
  if (joiner == m_pSelfJoiner)
    return;
  std::string featureName;
  if (!peerargs::Text(args, "FeatureName", &featureName)) {
    LOG(LS_WARNING) << "TVXServer - presenter notification with a mistyped \"FeatureName\"; "
                       "ignored";
    return;
  }
  // The feature status is 2 for MSG_ADM_PLAY and 5 for any other id that gets this far.
  joiner->OnFeatureStatusChanged(featureName, id == MSG_ADM_PLAY ? 2 : 5);
}

int TVXServer::StartJoinerFeature(TVXJoiner* joiner, TVXFeature* feature) {
  return StartJoinerFeature(joiner, feature, nullptr);
}

int TVXServer::StartJoinerFeature(TVXJoiner* joiner, TVXFeature* feature, PMDictionary* params) {
  // Feature requests need the controller, control mode 1 and the administrator role. The stack
  // struct passed as context stays valid because RunJoinerRequest calls the request before it
  // returns.
  if (!m_pPBC || m_nControlMode != 1 || !m_bIsAdm)
    return -1;
  struct Start {
    TVXFeature* feature;
    PMDictionary* params;
  } start = {feature, params};
  return RunJoinerRequest(
      joiner, true,
      [](TVXJoiner* j, void* c) {
        Start* s = static_cast<Start*>(c);
        return j->StartFeature(s->feature, s->params);
      },
      &start);
}

int TVXServer::StopJoinerFeature(TVXJoiner* joiner, TVXFeature* feature) {
  if (!m_pPBC || m_nControlMode != 1 || !m_bIsAdm)
    return -1;
  return RunJoinerRequest(
      joiner, true,
      [](TVXJoiner* j, void* c) { return j->StopFeature(static_cast<TVXFeature*>(c)); }, feature);
}

int TVXServer::StartJoinerFullScreen(TVXJoiner* joiner) {
  // Full-screen requests skip the mode and administrator checks and leave m_pOperatingJoiner
  // unset.
  return RunJoinerRequest(
      joiner, false, [](TVXJoiner* j, void*) { return j->StartFullScreen(); }, nullptr);
}

int TVXServer::StopJoinerFullScreen(TVXJoiner* joiner) {
  return RunJoinerRequest(
      joiner, false, [](TVXJoiner* j, void*) { return j->StopFullScreen(); }, nullptr);
}
