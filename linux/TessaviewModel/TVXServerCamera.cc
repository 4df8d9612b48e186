// The receiver's camera (whether it has one and a speakerphone, acquiring and releasing it) and
// the start and stop of the USB-audio input and output feature.
//
// The camera token is a credential the receiver hands out: log lines name its length, never
// the token itself.
#include <string>

#include "RERireza/PBCCommandAssistant.h"
#include "RERireza/PMPlaybackController.h"
#include "base/logging.h"
#include "common/NotificationManager.h"
#include "common/PMPeerArguments.h"
#include "linux/TessaviewModel/TVXServer.h"

namespace {

// Id of the audio input and output feature.
const unsigned int kAudioFeatureID = 0x1000;

// The text of a value as a log line may show it.
std::string Shown(const std::string& key, const PMObj& value) {
  // Only the "Token" key is masked, and its value is replaced by its length: a 32-character token
  // logs as "<token of 32 characters>". Every other key logs the text that ToStr gives.
  if (key == "Token")
    return "<token of " + std::to_string(value.ToStr().size()) + " characters>";
  return value.ToStr();
}

// Writes one log line per entry (the key, the value's type and its shown text), each prefixed by
// |where|. A token entry goes through Shown like any other, so only its length appears.
void LogEntries(const char* where, const PMDictionary& values) {
  for (const auto& entry : values) {
    LOG(LS_INFO) << where << ": Token = " << entry.first << " , " << entry.second.GetType() << " , "
                 << Shown(entry.first, entry.second);
  }
}

}  // namespace

// The return of |name| reaches |onReturn| through the stack handler while this call waits. The
// camera fields are therefore already updated when it returns, and execSendCmd treats any non-zero
// result as a failed issue.
int TVXServer::IssueCameraCommand(const std::string& name, PMDictionary& args, ReturnFn onReturn) {
  // No return reaches a waiting call's handler once the call has returned, so it lives here:
  // one that no return reaches (refused, cancelled) is not left behind.
  TVXServerCommandHandler handler(this, onReturn, false, nullptr);
  return m_pAssistant->IssueTo(m_pPBC, name, args, &handler, 0, true);
}

// Only three names are served, and each builds its own arguments and return function. Any other
// name returns -1 without issuing anything. GetCameraList sends no arguments. Acquire and release
// name this device by the login record's LocalName, and release also hands back the token kept
// from the acquire return.
int TVXServer::execSendCmd(const std::string& name) {
  static const char kWhere[] = "int TVXServer::execSendCmd(const std::string&)";
  // This is the same LocalName the return handlers compare JoinerID against, so what is sent and
  // what is recognised as ours agree.
  const std::string& own = m_CurrentLoginRecord.LocalName;
  int result;
  PMDictionary args;
  if (name == "GetCameraList") {
    result = IssueCameraCommand(name, args, &TVXServer::OnReturnGetCameraList);
  } else if (name == "AcquireCamera") {
    LOG(LS_INFO) << kWhere << ": QAL: Send Cmd , " << name;
    LOG(LS_INFO) << kWhere << ": QAL: " << own << " , " << m_CurrentLoginRecord.IP << " , "
                 << m_CurrentLoginRecord.PeerName;
    args["JoinerID"] = PMObj(own.c_str());
    result = IssueCameraCommand(name, args, &TVXServer::OnReturnAcquireCamera);
  } else if (name == "ReleaseCamera") {
    LOG(LS_INFO) << kWhere << ": QAL: Send Cmd , " << name;
    // The token is logged only through Shown, so the log shows its length and never its text.
    LOG(LS_INFO) << kWhere << ": QAL: " << own << " , "
                 << Shown("Token", PMObj(m_CameraToken.c_str()));
    args["JoinerID"] = PMObj(own.c_str());
    // The token stored by OnReturnAcquireCamera goes back with the release.
    args["Token"] = PMObj(m_CameraToken.c_str());
    result = IssueCameraCommand(name, args, &TVXServer::OnReturnReleaseCamera);
  } else {
    LOG(LS_INFO) << kWhere << ": QAL: Cmd is not support , " << name;
    result = -1;
  }
  // An unsupported name (-1) and an assistant failure both produce this same log line.
  if (result != 0)
    LOG(LS_INFO) << kWhere << ": QAL: issue command failed!!!";
  return result;
}

// Runs during IssueCameraCommand's wait. Only the keys "GetCameraList" (camera) and
// "GetSpeakphone" (speakerphone) are read; all other keys are skipped.
void TVXServer::OnReturnGetCameraList(TVXServerCommandHandler*,
                                      const std::string&,
                                      PMDictionary* args,
                                      PMDictionary*,
                                      PMCommandHandler*) {
  static const char kWhere[] =
      "void TVXServer::OnReturnGetCameraList(TVXServerCommandHandler*, const std::string&, "
      "PMDictionary*, PMDictionary*, PMCommandHandler*)";
  if (!args)
    return;
  for (const auto& entry : *args) {
    // Maps the key to the flag it sets; null means the entry plays no part.
    bool* field = entry.first == "GetCameraList"   ? &m_bFindCameraDevice
                  : entry.first == "GetSpeakphone" ? &m_bFindSpeakerDevice
                                                   : nullptr;
    if (!field)
      continue;
    // A value that Number cannot read leaves the flag as it was, apart from a warning.
    bool found = false;
    // The receiver sends these as flags or numbers of any kind.
    if (!peerargs::required::Number(*args, entry.first.c_str(), &found)) {
      LOG(LS_WARNING) << kWhere << ": \"" << entry.first << "\" is not a flag; ignored";
      continue;
    }
    // Only a change is stored and logged, so a repeated answer with the same value leaves no log
    // line.
    if (found == *field)
      continue;
    *field = found;
    LOG(LS_INFO) << kWhere << ": Token = " << entry.first << " , " << entry.second.GetType()
                 << " , " << Shown(entry.first, entry.second);
  }
}

// Each key is handled on its own, in whatever order the dictionary iterates. For example,
// {JoinerID: another device, Token: t} clears m_bCameraAcquired but still keeps t as the token.
void TVXServer::OnReturnAcquireCamera(TVXServerCommandHandler*,
                                      const std::string&,
                                      PMDictionary* args,
                                      PMDictionary*,
                                      PMCommandHandler*) {
  static const char kWhere[] =
      "void TVXServer::OnReturnAcquireCamera(TVXServerCommandHandler*, const std::string&, "
      "PMDictionary*, PMDictionary*, PMCommandHandler*)";
  if (!args)
    return;
  for (const auto& entry : *args) {
    LOG(LS_INFO) << kWhere << ": Token = " << entry.first << " , " << entry.second.GetType()
                 << " , " << Shown(entry.first, entry.second);
    // The flag is assigned, not just set, so a later return that names another joiner marks the
    // camera as no longer ours.
    if (entry.first == "JoinerID")
      m_bCameraAcquired = entry.second.ToStr() == m_CurrentLoginRecord.LocalName;
    else if (entry.first == "Token")
      m_CameraToken = entry.second.ToStr();
  }
}

// Only a JoinerID equal to our LocalName clears the flag and the token. A return that names
// another joiner, or has no JoinerID, leaves both unchanged.
void TVXServer::OnReturnReleaseCamera(TVXServerCommandHandler*,
                                      const std::string&,
                                      PMDictionary* args,
                                      PMDictionary*,
                                      PMCommandHandler*) {
  static const char kWhere[] =
      "void TVXServer::OnReturnReleaseCamera(TVXServerCommandHandler*, const std::string&, "
      "PMDictionary*, PMDictionary*, PMCommandHandler*)";
  if (!args)
    return;
  for (const auto& entry : *args) {
    LOG(LS_INFO) << kWhere << ": Token = " << entry.first << " , " << entry.second.GetType()
                 << " , " << Shown(entry.first, entry.second);
    if (entry.first == "JoinerID" && entry.second.ToStr() == m_CurrentLoginRecord.LocalName) {
      m_bCameraAcquired = false;
      m_CameraToken.clear();
    }
  }
}

// Both audio returns only log their entries; no field changes.
void TVXServer::OnStartAudioInputOutputReturn(TVXServerCommandHandler*,
                                              const std::string&,
                                              PMDictionary* args,
                                              PMDictionary*,
                                              PMCommandHandler*) {
  if (args)
    LogEntries(
        "void TVXServer::OnStartAudioInputOutputReturn(TVXServerCommandHandler*, const "
        "std::string&, PMDictionary*, PMDictionary*, PMCommandHandler*)",
        *args);
}

void TVXServer::OnStopAudioInputOutputReturn(TVXServerCommandHandler*,
                                             const std::string&,
                                             PMDictionary* args,
                                             PMDictionary*,
                                             PMCommandHandler*) {
  if (args)
    LogEntries(
        "void TVXServer::OnStopAudioInputOutputReturn(TVXServerCommandHandler*, const "
        "std::string&, PMDictionary*, PMDictionary*, PMCommandHandler*)",
        *args);
}

// Unlike the camera commands, this does not wait. The handler is heap-made, deletes itself after
// the return, and is handed over with the command. The result is 0 when the controller took the
// command and -10 when it refused it. Callers must check m_pPBC first.
int TVXServer::IssueAudioCommand(const char* name, PMDictionary& args, ReturnFn onReturn) {
  TVXServerCommandHandler* handler = new TVXServerCommandHandler(this, onReturn, true, nullptr);
  if (!m_pPBC->Command(name, args, handler)) {
    // Refused at once: no return will come to free it.
    delete handler;
    return -10;
  }
  return 0;
}

// The audio settings are posted as notifications first, so they go out even when no controller
// exists and -1 is returned. Then the start command goes out for feature 0x1000, which serves as
// both FeatureID and Requirement, naming this device as the joiner. The result is
// IssueAudioCommand's 0 or -10.
int TVXServer::StartFeatureUAC(unsigned int index) {
  static const char kWhere[] = "int TVXServer::StartFeatureUAC(unsigned int)";
  // Pairs of notification name and value, posted in this order, each wrapped in a dictionary under
  // "VALUE".
  static const char* const kConfig[][2] = {
      {"PM_ASC_ASAudioReceiver_Name", "VS_Audio_Receiver_Active"},
      {"PM_ASC_ASAudioDecoder_Name", ""},
      {"PM_ASP_ASAudioEncoder_Name", ""},
      {"PM_AS_Audio_Mode", "PM_VS_Mode_Push"},
      {"PM_AUDIOINPUTOUTPUT_CONFIG_AudioRenderName", "Audio_Render_UAC_Rv1126"},
      {"PM_AUDIOINPUTOUTPUT_CONFIG_AudioReaderName", "Audio_Reader_UAC_Rv1126"},
  };
  NotificationManager* notifications = NotificationManager::GetNotificationManager();
  for (const auto& config : kConfig) {
    PMDictionary value;
    value["VALUE"] = PMObj(config[1]);
    notifications->PostNotification(config[0], &value);
  }
  PMDictionary indexValue;
  indexValue["VALUE"] = PMObj(index);
  // The index is posted last, after the six fixed settings.
  notifications->PostNotification("PM_AUDIOINPUTOUTPUT_CONFIG_UAC_Index", &indexValue);
  LOG(LS_INFO) << kWhere << ": StartAudioInputOutput";
  if (!m_pPBC)
    return -1;
  LOG(LS_INFO) << kWhere << ": Feature to start, feature id:" << kAudioFeatureID;
  PMDictionary args;
  args["FeatureID"] = PMObj(kAudioFeatureID);
  args["UseHostResolution"] = PMObj(true);
  args["DisplayMode"] = PMObj(0);
  args["DisplayID"] = PMObj(0u);
  args["Requirement"] = PMObj(kAudioFeatureID);
  args["JoinerID"] = PMObj(m_CurrentLoginRecord.LocalName.c_str());
  const int result =
      IssueAudioCommand("PM_PBC_CMD_StartFeature", args, &TVXServer::OnStartAudioInputOutputReturn);
  if (result != 0)
    LOG(LS_INFO) << kWhere << ": StartAudioInputOutput End error";
  LOG(LS_INFO) << kWhere << ": StartAudioInputOutput DONE";
  return result;
}

// Sends the stop for feature 0x1000 on behalf of this device without waiting and without posting
// any settings. The result is -1 without a controller, otherwise IssueAudioCommand's 0 or -10.
int TVXServer::StopFeatureUAC(unsigned int) {
  static const char kWhere[] = "int TVXServer::StopFeatureUAC(unsigned int)";
  if (!m_pPBC)
    return -1;
  LOG(LS_INFO) << kWhere << ": Feature to stop, feature id:" << kAudioFeatureID;
  PMDictionary args;
  args["FeatureID"] = PMObj(kAudioFeatureID);
  args["JoinerID"] = PMObj(m_CurrentLoginRecord.LocalName.c_str());
  const int result =
      IssueAudioCommand("PM_PBC_CMD_StopFeature", args, &TVXServer::OnStopAudioInputOutputReturn);
  if (result != 0)
    LOG(LS_INFO) << kWhere << ": StopAudioInputOutput End error";
  LOG(LS_INFO) << kWhere << ": StopAudioInputOutput DONE";
  return result;
}
