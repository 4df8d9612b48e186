/*
 * Maps each local command name to a handler through the fixed table kCommands, which Run scans for
 * an exact match. Each handler reads its arguments with the peerargs helpers on the caller's
 * thread, builds a new payload and posts it to the service under one message id. Commands that
 * name a feature resolve it from "FeatureName" or, failing that, from the bit id in "FeatureID".
 * StartFeature also copies device properties into the bulletin board's property sheet before
 * posting, so they are in place when the feature reads them. Any argument that fails to read ends
 * the command through Refuse, with nothing posted.
 */
#include "RERireza/ConferenceControl/PBCLocalCommands.h"

#include <string>

#include "RERireza/ConferenceControl/PBCConferenceService.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPeerArguments.h"
#include "common/PMPropertySheet.h"

namespace {

// The messages the commands post, and their payloads.
typedef PBCConferenceMessages Messages;

// The device properties a feature start hands to the features that open those devices.
const char* const kDeviceProperties[] = {"PM_UVC_Device", "PM_UAC_Device",
                                         "PM_Mirror_Audio_Device"};

// "FeatureName" when present (even empty), else the name of the required "FeatureID".
bool ResolveFeatureName(const PMDictionary& args, std::string* name) {
  // A "FeatureName" that is present but not a string refuses at once; there is no fallback to
  // "FeatureID" in that case.
  if (const PMObj* given = peerargs::Find(args, "FeatureName")) {
    if (given->GetType() != OT_STR)
      return false;
    *name = given->GetStr();
    return true;
  }
  uint32_t id = 0;
  // Only reached when "FeatureName" is absent; then the id is required, so a missing or unreadable
  // "FeatureID" refuses.
  if (!peerargs::required::Bits(args, "FeatureID", &id))
    return false;
  *name = PBCLocalCommands::FeatureID2Name(id);
  // An id with no known name refuses: for example 0x2 gives "PM_Feature_Cam" and passes, while 0x3
  // gives an empty name and returns false.
  return !name->empty();
}

// Returns false so that every handler can end with `return Refuse(name)`; the log line does not
// say which of the causes applied.
bool Refuse(const std::string& command) {
  LOG(LS_WARNING) << "PBC local command " << command
                  << " refused: no known feature, or an argument missing or of another kind";
  return false;
}

}  // namespace

// Names are matched exactly and the first match wins. A new command needs an entry here and a
// handler declared in the header with the same signature.
const PBCLocalCommands::Entry PBCLocalCommands::kCommands[] = {
    {"PM_PBC_CMD_Set_Attributes", &PBCLocalCommands::SetAttributes},
    {"PM_PBC_CMD_StartFeature", &PBCLocalCommands::StartFeature},
    {"PM_PBC_CMD_StopFeature", &PBCLocalCommands::StopFeature},
    {"PM_PBC_CMD_SuspendFeature", &PBCLocalCommands::SuspendFeature},
    {"PM_PBC_CMD_ResumeFeature", &PBCLocalCommands::ResumeFeature},
    {"PM_PBC_CMD_Set_StreamMode", &PBCLocalCommands::SetStreamMode},
    {"PM_PBC_CMD_EnableBlankDesktop", &PBCLocalCommands::EnableBlankDesktop},
    {"PM_PBC_CMD_SetFPS", &PBCLocalCommands::SetFPS},
    {"PM_PBC_CMD_SetBitrate", &PBCLocalCommands::SetBitrate},
    {"PM_PBC_CMD_OpenExchange", &PBCLocalCommands::OpenExchange},
    {"PM_PBC_CMD_OpenMsgDataExchange", &PBCLocalCommands::OpenMsgDataExchange},
    {"PM_PBC_CMD_OpenMultiMsgDataExchange", &PBCLocalCommands::OpenMultiMsgDataExchange},
    {"PM_PBC_CMD_StartDocumentShare", &PBCLocalCommands::StartDocumentShare},
    {"PM_PBC_CMD_StopDocumentShare", &PBCLocalCommands::StopDocumentShare},
    {"PM_PBC_CMD_SuspendFeatureAudio", &PBCLocalCommands::SuspendFeatureAudio},
    {"PM_PBC_CMD_ResumeFeatureAudio", &PBCLocalCommands::ResumeFeatureAudio},
};

PBCLocalCommands::PBCLocalCommands(PBCConferenceService* service) : service_(service) {}

bool PBCLocalCommands::Run(const std::string& name,
                           PMDictionary& args,
                           PMCommandHandler* handler,
                           bool* known) {
  // A linear scan over the entries; a name that matches no entry falls through to the unknown
  // case.
  for (const Entry& entry : kCommands) {
    if (name == entry.name) {
      *known = true;
      // Calls the member handler on this object; the command's result is the handler's result
      // unchanged.
      return (this->*entry.handler)(name, args, handler);
    }
  }
  *known = false;
  return false;
}

std::string PBCLocalCommands::FeatureID2Name(uint32_t featureId) {
  // Only these seven single-bit ids have names. Combined bits such as 0x3 and unlisted bits such
  // as 0x10 give an empty string, which every caller treats as a refusal.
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

bool PBCLocalCommands::PostFeatureCommand(const std::string& name,
                                          PMDictionary& args,
                                          PMCommandHandler* handler,
                                          uint32_t messageId) {
  std::string feature;
  if (!ResolveFeatureName(args, &feature))
    return Refuse(name);
  // The resolved name and the caller's handler are the payload's only contents; nothing else from
  // the arguments reaches the service thread.
  service_->Post(service_, messageId, new Messages::FeatureNameArgs(feature, handler));
  return true;
}

bool PBCLocalCommands::PostDocumentShare(const std::string& name,
                                         PMDictionary& args,
                                         PMCommandHandler* handler,
                                         uint32_t messageId) {
  int type = 0;
  if (!peerargs::Int(args, "Type", &type))
    return Refuse(name);
  // Start and stop share this reader; the payload carries only "Type" and the handler.
  service_->Post(service_, messageId, new Messages::DocumentShareArgs(type, handler));
  return true;
}

bool PBCLocalCommands::SetAttributes(const std::string& name,
                                     PMDictionary& args,
                                     PMCommandHandler* handler) {
  int role = 0;
  std::string userName;
  std::string password;
  // The checks short-circuit in order, so after the first failure the later fields are not read.
  // The partly filled locals are then dropped with nothing posted.
  if (!peerargs::Int(args, "RoleType", &role) || !peerargs::Text(args, "UserName", &userName) ||
      !peerargs::Text(args, "Password", &password))
    return Refuse(name);
  service_->Post(service_, Messages::MSG_SET_ATTRIBUTES,
                 new Messages::AttributesArgs(role, userName, password, handler));
  return true;
}

bool PBCLocalCommands::StartFeature(const std::string& name,
                                    PMDictionary& args,
                                    PMCommandHandler* handler) {
  std::string feature;
  if (!ResolveFeatureName(args, &feature))
    return Refuse(name);
  // Each field is filled by its own key. A failure refuses the command and discards the partly
  // filled info.
  Messages::StartFeatureInfo info;
  if (!peerargs::Bits(args, "DisplayID", &info.m_DisplayViewID) ||
      !peerargs::Bits(args, "DisplayMode", &info.m_DisplayMode) ||
      !peerargs::Flag(args, "UseTxResolution", &info.m_UseTxResolution) ||
      !peerargs::Flag(args, "UseHostResolution", &info.m_UseHostResolution) ||
      !peerargs::Bits(args, "Left", &info.m_Left) || !peerargs::Bits(args, "Top", &info.m_Top) ||
      !peerargs::Bits(args, "Width", &info.m_Width) ||
      !peerargs::Bits(args, "Height", &info.m_Height) ||
      !peerargs::Bits(args, "Requirement", &info.m_Requirement) ||
      !peerargs::Int(args, "RTD1185_ResIndex", &info.m_RTD1185ResIndex) ||
      !peerargs::Flag(args, "InitAudioSuspend", &info.m_InitAudioSuspend))
    return Refuse(name);
  // The features that open these devices read them when they start, on the service thread:
  // they are in place before the start is posted.
  RERirezaBulletinBoard* board = service_->GetBulletinBoard();
  // Without a board or sheet the device properties are silently skipped, but the start is still
  // posted.
  PMPropertySheet* sheet = board ? board->PropertySheet : nullptr;
  for (const char* key : kDeviceProperties) {
    const PMObj* value = peerargs::Find(args, key);
    // A device key absent from the arguments leaves whatever the sheet already holds for that key;
    // it is not cleared.
    if (value && sheet)
      sheet->SetProperty(key, *value);
  }
  // The message depends on the service's role: a hoster gets the host start message, any other
  // role the plain start.
  service_->Post(
      service_,
      service_->isHoster() ? Messages::MSG_HOST_START_FEATURE : Messages::MSG_START_FEATURE,
      new Messages::StartFeatureArgs(feature, info, handler));
  return true;
}

bool PBCLocalCommands::StopFeature(const std::string& name,
                                   PMDictionary& args,
                                   PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, Messages::MSG_STOP_FEATURE);
}

bool PBCLocalCommands::SuspendFeature(const std::string& name,
                                      PMDictionary& args,
                                      PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, Messages::MSG_HOST_SUSPEND_FEATURE);
}

bool PBCLocalCommands::ResumeFeature(const std::string& name,
                                     PMDictionary& args,
                                     PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, Messages::MSG_HOST_RESUME_FEATURE);
}

bool PBCLocalCommands::SetStreamMode(const std::string& name,
                                     PMDictionary& args,
                                     PMCommandHandler* handler) {
  // The feature is named by its id only; "Mode" (and "Width", "Height") travel in the copy.
  uint32_t id = 0;
  // Unlike the other feature commands, this one ignores "FeatureName"; only the required id can
  // name the feature here.
  if (!peerargs::required::Bits(args, "FeatureID", &id))
    return Refuse(name);
  const std::string feature = FeatureID2Name(id);
  if (feature.empty())
    return Refuse(name);
  // The whole argument dictionary is copied onto the heap, so "Mode", "Width" and "Height" are
  // read later from the copy and the caller's dictionary need not outlive this call.
  service_->Post(service_, Messages::MSG_SET_STREAM_MODE,
                 new Messages::StreamModeArgs(name, new PMDictionary(args), handler, feature));
  return true;
}

bool PBCLocalCommands::EnableBlankDesktop(const std::string& name,
                                          PMDictionary& args,
                                          PMCommandHandler*) {
  bool enable = false;
  if (!peerargs::required::Flag(args, "Enable", &enable))
    return Refuse(name);
  // The handler is not passed on, so nothing in this payload can reply to the caller.
  service_->Post(service_, Messages::MSG_ENABLE_BLANK_DESKTOP, new MessageArg1<bool>(enable));
  return true;
}

bool PBCLocalCommands::SetFPS(const std::string& name, PMDictionary& args, PMCommandHandler*) {
  // The rate travels under the command's own name.
  int fps = 0;
  if (!peerargs::required::Int(args, "PM_PBC_CMD_SetFPS", &fps))
    return Refuse(name);
  // The rate goes out without a handler, as does the bitrate below.
  service_->Post(service_, Messages::MSG_SET_FPS, new MessageArg1<int>(fps));
  return true;
}

bool PBCLocalCommands::SetBitrate(const std::string& name, PMDictionary& args, PMCommandHandler*) {
  int bitrate = 0;
  // As with SetFPS, the value is keyed by the command's own name.
  if (!peerargs::required::Int(args, "PM_PBC_CMD_SetBitrate", &bitrate))
    return Refuse(name);
  service_->Post(service_, Messages::MSG_SET_BITRATE, new MessageArg1<int>(bitrate));
  return true;
}

bool PBCLocalCommands::OpenExchange(const std::string& name,
                                    PMDictionary& args,
                                    PMCommandHandler* handler) {
  return PostExchangeCommand(name, args, handler, Messages::MSG_OPEN_EXCHANGE);
}

bool PBCLocalCommands::OpenMsgDataExchange(const std::string& name,
                                           PMDictionary& args,
                                           PMCommandHandler* handler) {
  return PostExchangeCommand(name, args, handler, Messages::MSG_OPEN_MSG_DATA_EXCHANGE);
}

bool PBCLocalCommands::OpenMultiMsgDataExchange(const std::string& name,
                                                PMDictionary& args,
                                                PMCommandHandler* handler) {
  return PostExchangeCommand(name, args, handler, Messages::MSG_OPEN_MULTI_MSG_DATA_EXCHANGE);
}

bool PBCLocalCommands::PostExchangeCommand(const std::string& name,
                                           PMDictionary& args,
                                           PMCommandHandler* handler,
                                           uint32_t messageId) {
  // This never refuses: nothing is read here, and the command name goes with the copied arguments
  // so the exec procedure knows which of the three exchanges it is handling.
  service_->Post(service_, messageId,
                 new Messages::ExchangeCommandArgs(name, new PMDictionary(args), handler));
  return true;
}

bool PBCLocalCommands::StartDocumentShare(const std::string& name,
                                          PMDictionary& args,
                                          PMCommandHandler* handler) {
  return PostDocumentShare(name, args, handler, Messages::MSG_START_DOCUMENT_SHARE);
}

bool PBCLocalCommands::StopDocumentShare(const std::string& name,
                                         PMDictionary& args,
                                         PMCommandHandler* handler) {
  return PostDocumentShare(name, args, handler, Messages::MSG_STOP_DOCUMENT_SHARE);
}

bool PBCLocalCommands::SuspendFeatureAudio(const std::string& name,
                                           PMDictionary& args,
                                           PMCommandHandler* handler) {
  // The audio variants resolve the feature the same way as suspend and resume and differ only in
  // the message id.
  return PostFeatureCommand(name, args, handler, Messages::MSG_HOST_SUSPEND_FEATURE_AUDIO);
}

bool PBCLocalCommands::ResumeFeatureAudio(const std::string& name,
                                          PMDictionary& args,
                                          PMCommandHandler* handler) {
  return PostFeatureCommand(name, args, handler, Messages::MSG_HOST_RESUME_FEATURE_AUDIO);
}
