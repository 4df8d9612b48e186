// The names of the commands one session controller sends its peer and serves for it over the
// session's command service. The peer matches them to the letter: they never change. The
// controllers' tables (PBCConferenceService::kPeerCommands, PBCMultiMode::kPeerCommands) pair
// each with its procedure; registration, dispatch, the awaited returns and the fuzzer read
// those tables.
#ifndef RERIREZA_CONFERENCECONTROL_PBCPEERCOMMANDNAMES_H_
#define RERIREZA_CONFERENCECONTROL_PBCPEERCOMMANDNAMES_H_

// A joiner's role and user name.
const char kPBCPeerSetAttributes[] = "SetAttributes";
// A feature the peer joins, hosts or ends.
const char kPBCPeerStartFeature[] = "StartFeature";
const char kPBCPeerHostStartFeature[] = "HostStartFeature";
const char kPBCPeerStopFeature[] = "StopFeature";
// A hosted feature's suspend and resume, whole or of its audio only.
const char kPBCPeerHostSuspendFeature[] = "HostSuspendFeature";
const char kPBCPeerHostResumeFeature[] = "HostResumeFeature";
const char kPBCPeerHostSuspendFeatureAudio[] = "HostSuspendFeatureAudio";
const char kPBCPeerHostResumeFeatureAudio[] = "HostResumeFeatureAudio";
// The two halves of a stream-mode change (both controllers).
const char kPBCPeerSetStreamModeBegin[] = "SetStreamModeBegin";
const char kPBCPeerSetStreamModeDone[] = "SetStreamModeDone";
// The exchanges the peer opens.
const char kPBCPeerOpenExchange[] = "OpenExchange";
const char kPBCPeerOpenMsgDataExchange[] = "OpenMsgDataExchange";
const char kPBCPeerOpenMsgDataExchangeExistFirst[] = "OpenMsgDataExchange_ExistFirst";
const char kPBCPeerOpenMultiMsgDataExchange[] = "OpenMultiMsgDataExchange";

#endif  // RERIREZA_CONFERENCECONTROL_PBCPEERCOMMANDNAMES_H_
