// The names under which a session's services are handed to a feature, its playback controller
// and its streamer (SetServiceProvider, SetCommunicationServiceProvider), and the names of the
// main thread's executor and of the operations run on it. Every file that hands over or accepts
// a service, or runs or serves an operation, by name includes this header.
#ifndef RERIREZA_PMSERVICENAMES_H_
#define RERIREZA_PMSERVICENAMES_H_

const char kRERirezaCommandServiceName[] = "PMCom_CommandService";  // a CommandService*
const char kRERirezaDataServiceName[] = "PMCom_DataService";        // a DataService*

// The executor that runs named operations on the main thread (PMSystem registers it).
const char kPMGUIThreadExecutorName[] = "GUIThreadExecutor";

// The operations the playback controllers run on it for a feature. The conference service's
// restarts, suspends and resumes, each for the side that hosts and the side that joins, and the
// restarts of a stream-mode change:
const char kPMRestartFeatureHoster[] = "Restart_Feature_Hoster";
const char kPMRestartFeatureJoiner[] = "Restart_Feature_Joiner";
const char kPMSuspendFeatureHoster[] = "Suspend_Feature_Hoster";
const char kPMSuspendFeatureJoiner[] = "Suspend_Feature_Joiner";
const char kPMResumeFeatureHoster[] = "Resume_Feature_Hoster";
const char kPMResumeFeatureJoiner[] = "Resume_Feature_Joiner";
const char kPMSetModeRestartFeatureHoster[] = "SetMode_Restart_Feature_Hoster";
const char kPMSetModeRestartFeatureJoiner[] = "SetMode_Restart_Feature_Joiner";
// The multi-mode controller's restart of a stream-mode change.
const char kPMRestartFeatureOperation[] = "Restart_Feature";
// A media feature's initialisation and start.
const char kPMFeatureInitOperation[] = "FeatureInit";
const char kPMFeatureStartOperation[] = "FeatureStart";

#endif  // RERIREZA_PMSERVICENAMES_H_
