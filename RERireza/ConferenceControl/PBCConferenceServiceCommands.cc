// The local command table: what each "PM_PBC_CMD_" command reads on the caller's thread and which
// message it posts to the service thread, where its exec function does the work and replies.
#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/ConferenceControl/PBCPeerArguments.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"

namespace {

// Turns each local "PM_PBC_CMD_" command into a message for the service thread. Each handler reads
// and checks its arguments on the caller's thread, then posts a payload that the service thread's
// exec procedure consumes. The readers in the anonymous namespace refuse a value of another kind,
// and an absent required key. A refused command is logged by Refuse and returns false, with
// nothing posted. PrepareCommandHandlers fills the name table that dispatch looks up, and
// ReplyToIssuer is how the exec procedures answer the issuer later. Every handler returns true
// once its message is posted, and none waits for the work.
typedef MessageArg4<int, std::string, std::string, PMCommandHandler*> AttributesArgs;
typedef MessageArg3<std::string, PBCConferenceService::StartFeatureInfo, PMCommandHandler*>
    StartFeatureArgs;
typedef MessageArg2<std::string, PMCommandHandler*> FeatureNameArgs;

// The device properties a feature start hands to the features that open those devices.
const char* const kDeviceProperties[] = {"PM_UVC_Device", "PM_UAC_Device",
                                         "PM_Mirror_Audio_Device"};

// The readers below leave |out| as it is for an absent key and give false for a present value
// of a kind the command does not take, so that the handler refuses instead of throwing out of
// the caller. A required key is also refused when absent.
bool ReadInt(const PMDictionary& args, const char* key, bool required, int* out) {
  // |present| tells an absent key from a present one. For example, an absent optional "RoleType"
  // gives true with |out| still 0, while an absent required "Enable" gives false.
  bool present = false;
  return peerargs::Int(args, key, &present, out) && (present || !required);
}

// The same rule as ReadInt, through peerargs::Bits, for the unsigned fields such as the feature
// id, the position and size values and the requirement.
bool ReadU32(const PMDictionary& args, const char* key, bool required, uint32_t* out) {
  bool present = false;
  return peerargs::Bits(args, key, &present, out) && (present || !required);
}

bool ReadBool(const PMDictionary& args, const char* key, bool required, bool* out) {
  bool present = false;
  return peerargs::Flag(args, key, &present, out) && (present || !required);
}

// This reader has no required flag, so an absent "UserName" or "Password" travels as the empty
// string the caller declared.
bool ReadString(const PMDictionary& args, const char* key, std::string* out) {
  return peerargs::Text(args, key, out);
}

// "FeatureName" when present (even empty), else the name of the required "FeatureID".
bool ResolveFeatureName(const PMDictionary& args, std::string* name) {
  // A present "FeatureName" wins over "FeatureID" even when both are given. A "FeatureName" of
  // another kind is refused rather than falling back to the id, and an empty one is accepted as it
  // is.
  if (const PMObj* given = peerargs::Find(args, "FeatureName")) {
    if (given->GetType() != OT_STR)
      return false;
    *name = given->GetStr();
    return true;
  }
  uint32_t id = 0;
  // Without "FeatureName" the id is required. For example, "FeatureID" 0x2 resolves to
  // "PM_Feature_Cam", while 0x10 or a combination such as 0x3 maps to empty and is refused by the
  // return below.
  if (!ReadU32(args, "FeatureID", true, &id))
    return false;
  *name = PBCConferenceService::FeatureID2Name(id);
  return !name->empty();
}

// Logs the refusal and gives false, which the handlers return as the command's result so the
// caller learns that nothing was posted.
bool Refuse(const std::string& command) {
  LOG(LS_WARNING) << "PBC local command " << command
                  << " refused: no known feature, or an argument missing or of another kind";
  return false;
}

}  // namespace

// Clearing first leaves exactly these sixteen entries, even when the table held others before.
void PBCConferenceService::PrepareCommandHandlers() {
  m_CommandHandlers.clear();
  m_CommandHandlers["PM_PBC_CMD_Set_Attributes"] = &PBCConferenceService::CMD_SetAttributes;
  m_CommandHandlers["PM_PBC_CMD_StartFeature"] = &PBCConferenceService::CMD_StartFeature;
  m_CommandHandlers["PM_PBC_CMD_StopFeature"] = &PBCConferenceService::CMD_StopFeature;
  // The local suspend and resume post the host procedures, which ask the peer first and only then
  // act on the main thread.
  m_CommandHandlers["PM_PBC_CMD_SuspendFeature"] = &PBCConferenceService::CMD_SuspendFeature;
  m_CommandHandlers["PM_PBC_CMD_ResumeFeature"] = &PBCConferenceService::CMD_ResumeFeature;
  m_CommandHandlers["PM_PBC_CMD_Set_StreamMode"] = &PBCConferenceService::CMD_SetStreamMode;
  m_CommandHandlers["PM_PBC_CMD_EnableBlankDesktop"] =
      &PBCConferenceService::CMD_EnableBlankDesktop;
  m_CommandHandlers["PM_PBC_CMD_SetFPS"] = &PBCConferenceService::CMD_SetFPS;
  m_CommandHandlers["PM_PBC_CMD_SetBitrate"] = &PBCConferenceService::CMD_SetBitrate;
  m_CommandHandlers["PM_PBC_CMD_OpenExchange"] = &PBCConferenceService::CMD_OpenExchange;
  m_CommandHandlers["PM_PBC_CMD_OpenMsgDataExchange"] =
      &PBCConferenceService::CMD_OpenMsgDataExchange;
  m_CommandHandlers["PM_PBC_CMD_OpenMultiMsgDataExchange"] =
      &PBCConferenceService::CMD_OpenMultiMsgDataExchange;
  m_CommandHandlers["PM_PBC_CMD_StartDocumentShare"] =
      &PBCConferenceService::CMD_StartDocumentShare;
  m_CommandHandlers["PM_PBC_CMD_StopDocumentShare"] = &PBCConferenceService::CMD_StopDocumentShare;
  m_CommandHandlers["PM_PBC_CMD_SuspendFeatureAudio"] =
      &PBCConferenceService::CMD_SuspendFeatureAudio;
  m_CommandHandlers["PM_PBC_CMD_ResumeFeatureAudio"] =
      &PBCConferenceService::CMD_ResumeFeatureAudio;
}

// Only the seven single-bit ids listed have a name. Any other value, including 0 and any
// combination of bits, gives the empty string that the callers treat as an unknown feature.
std::string PBCConferenceService::FeatureID2Name(uint32_t featureId) {
  switch (featureId) {
    case 0x1:
      return "PM_Feature_Desktop";
    case 0x2:
      return "PM_Feature_Cam";
    case 0x4:
      return "PM_Feature_PushDesktop";
    case 0x8:
      return "PM_Feature_PushCam";
    case 0x40:
      return "PM_Feature_ImageCast";
    case 0x800:
      return "PM_Feature_DesktopCopy";
    case 0x1000:
      return "PM_Feature_AudioInputOutput";
    default:
      return std::string();
  }
}

bool PBCConferenceService::PostFeatureCommand(const std::string& name,
                                              PMDictionary& args,
                                              PMCommandHandler* handler,
                                              uint32_t messageId) {
  // Shared by stop, suspend, resume and their audio forms. Only the resolved name and the handler
  // travel, so any other argument in |args| is dropped here.
  std::string feature;
  if (!ResolveFeatureName(args, &feature))
    return Refuse(name);
  talk_base::Thread::Post(this, messageId, new FeatureNameArgs(feature, handler));
  return true;
}

bool PBCConferenceService::PostDocumentShare(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler,
                                             uint32_t messageId) {
  // An absent "Type" posts 0, and only a present value of another kind refuses.
  int type = 0;
  if (!ReadInt(args, "Type", false, &type))
    return Refuse(name);
  talk_base::Thread::Post(this, messageId, new DocumentShareArgs(type, handler));
  return true;
}

bool PBCConferenceService::CMD_SetAttributes(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler) {
  // All three fields are optional, so an empty dictionary posts role 0 with an empty name and
  // password. The exec procedure then decides whether anything changed.
  int role = 0;
  std::string userName;
  std::string password;
  if (!ReadInt(args, "RoleType", false, &role) || !ReadString(args, "UserName", &userName) ||
      !ReadString(args, "Password", &password))
    return Refuse(name);
  talk_base::Thread::Post(this, MSG_SET_ATTRIBUTES,
                          new AttributesArgs(role, userName, password, handler));
  return true;
}

bool PBCConferenceService::CMD_StartFeature(const std::string& name,
                                            PMDictionary& args,
                                            PMCommandHandler* handler) {
  std::string feature;
  if (!ResolveFeatureName(args, &feature))
    return Refuse(name);
  StartFeatureInfo info;
  // Every field is optional and keeps StartFeatureInfo's default when absent. The first value of
  // another kind refuses the whole start, before anything is written to the property sheet.
  if (!ReadU32(args, "DisplayID", false, &info.m_DisplayViewID) ||
      !ReadU32(args, "DisplayMode", false, &info.m_DisplayMode) ||
      !ReadBool(args, "UseTxResolution", false, &info.m_UseTxResolution) ||
      !ReadBool(args, "UseHostResolution", false, &info.m_UseHostResolution) ||
      !ReadU32(args, "Left", false, &info.m_Left) || !ReadU32(args, "Top", false, &info.m_Top) ||
      !ReadU32(args, "Width", false, &info.m_Width) ||
      !ReadU32(args, "Height", false, &info.m_Height) ||
      !ReadU32(args, "Requirement", false, &info.m_Requirement) ||
      !ReadInt(args, "RTD1185_ResIndex", false, &info.m_RTD1185ResIndex) ||
      !ReadBool(args, "InitAudioSuspend", false, &info.m_InitAudioSuspend))
    return Refuse(name);
  // The features that open these devices read them when they start, on the service thread:
  // they are in place before the start is posted.
  PMPropertySheet* sheet = m_pBulletinBoard ? m_pBulletinBoard->PropertySheet : nullptr;
  // Only present keys are copied. Without a bulletin board the devices are skipped, but the start
  // is still posted.
  for (const char* key : kDeviceProperties) {
    const PMObj* value = peerargs::Find(args, key);
    if (value && sheet)
      sheet->SetProperty(key, *value);
  }
  // The session's role picks the procedure: a hoster posts the host start, and any other role
  // posts the plain start.
  talk_base::Thread::Post(this, isHoster() ? MSG_HOST_START_FEATURE : MSG_START_FEATURE,
                          new StartFeatureArgs(feature, info, handler));
  return true;
}

bool PBCConferenceService::CMD_StopFeature(const std::string& name,
                                           PMDictionary& args,
                                           PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, MSG_STOP_FEATURE);
}

bool PBCConferenceService::CMD_SuspendFeature(const std::string& name,
                                              PMDictionary& args,
                                              PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, MSG_HOST_SUSPEND_FEATURE);
}

bool PBCConferenceService::CMD_ResumeFeature(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, MSG_HOST_RESUME_FEATURE);
}

bool PBCConferenceService::CMD_SetStreamMode(const std::string& name,
                                             PMDictionary& args,
                                             PMCommandHandler* handler) {
  // The feature is named by its id only; "Mode" (and "Width", "Height") travel in the copy.
  uint32_t id = 0;
  // Unlike the other feature commands, a "FeatureName" is ignored here, so the id must be present
  // and must be one of the seven named bits.
  if (!ReadU32(args, "FeatureID", true, &id))
    return Refuse(name);
  const std::string feature = FeatureID2Name(id);
  if (feature.empty())
    return Refuse(name);
  // The payload owns the copy, so the caller's |args| need not outlive this call. The command name
  // travels too, for the reply.
  talk_base::Thread::Post(this, MSG_SET_STREAM_MODE,
                          new StreamModeArgs(name, new PMDictionary(args), handler, feature));
  return true;
}

bool PBCConferenceService::CMD_EnableBlankDesktop(const std::string& name,
                                                  PMDictionary& args,
                                                  PMCommandHandler*) {
  bool enable = false;
  // The flag is required. No handler travels in the payload, so this command is never answered.
  if (!ReadBool(args, "Enable", true, &enable))
    return Refuse(name);
  talk_base::Thread::Post(this, MSG_ENABLE_BLANK_DESKTOP, new MessageArg1<bool>(enable));
  return true;
}

bool PBCConferenceService::CMD_SetFPS(const std::string& name,
                                      PMDictionary& args,
                                      PMCommandHandler*) {
  // The rate travels under the command's own name.
  int fps = 0;
  // Required: an absent rate refuses instead of posting 0.
  if (!ReadInt(args, "PM_PBC_CMD_SetFPS", true, &fps))
    return Refuse(name);
  talk_base::Thread::Post(this, MSG_SET_FPS, new MessageArg1<int>(fps));
  return true;
}

bool PBCConferenceService::CMD_SetBitrate(const std::string& name,
                                          PMDictionary& args,
                                          PMCommandHandler*) {
  int bitrate = 0;
  // Like SetFPS, the bitrate is required, is read under the command's own name and is never
  // answered.
  if (!ReadInt(args, "PM_PBC_CMD_SetBitrate", true, &bitrate))
    return Refuse(name);
  talk_base::Thread::Post(this, MSG_SET_BITRATE, new MessageArg1<int>(bitrate));
  return true;
}

bool PBCConferenceService::CMD_OpenExchange(const std::string& name,
                                            PMDictionary& args,
                                            PMCommandHandler* handler) {
  // The open commands pass their arguments unchecked. The copy belongs to the payload and is
  // deleted by the exec procedure, and |name| becomes the prefix of the reply.
  talk_base::Thread::Post(this, MSG_OPEN_EXCHANGE,
                          new ExchangeCommandArgs(name, new PMDictionary(args), handler));
  return true;
}

bool PBCConferenceService::CMD_OpenMsgDataExchange(const std::string& name,
                                                   PMDictionary& args,
                                                   PMCommandHandler* handler) {
  talk_base::Thread::Post(this, MSG_OPEN_MSG_DATA_EXCHANGE,
                          new ExchangeCommandArgs(name, new PMDictionary(args), handler));
  return true;
}

bool PBCConferenceService::CMD_OpenMultiMsgDataExchange(const std::string& name,
                                                        PMDictionary& args,
                                                        PMCommandHandler* handler) {
  talk_base::Thread::Post(this, MSG_OPEN_MULTI_MSG_DATA_EXCHANGE,
                          new ExchangeCommandArgs(name, new PMDictionary(args), handler));
  return true;
}

bool PBCConferenceService::CMD_StartDocumentShare(const std::string& name,
                                                  PMDictionary& args,
                                                  PMCommandHandler* handler) {
  return PostDocumentShare(name, args, handler, MSG_START_DOCUMENT_SHARE);
}

bool PBCConferenceService::CMD_StopDocumentShare(const std::string& name,
                                                 PMDictionary& args,
                                                 PMCommandHandler* handler) {
  return PostDocumentShare(name, args, handler, MSG_STOP_DOCUMENT_SHARE);
}

bool PBCConferenceService::CMD_SuspendFeatureAudio(const std::string& name,
                                                   PMDictionary& args,
                                                   PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, MSG_HOST_SUSPEND_FEATURE_AUDIO);
}

bool PBCConferenceService::CMD_ResumeFeatureAudio(const std::string& name,
                                                  PMDictionary& args,
                                                  PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, MSG_HOST_RESUME_FEATURE_AUDIO);
}

void PBCConferenceService::ReplyToIssuer(PMCommandHandler* handler,
                                         const std::string& command,
                                         PMDictionary& values) {
  // A null handler is skipped silently, because an issuer may post with none. For example,
  // "PM_PBC_CMD_StartFeature" is answered as "PM_PBC_CMD_StartFeatureReturn".
  if (handler)
    handler->OnCommand(command + "Return", &values, nullptr);
}
