// The names under which a session's services are handed to a feature, its playback controller
// and its streamer (SetServiceProvider, SetCommunicationServiceProvider). Every file that hands
// over or accepts a service by name includes this header.
#ifndef RERIREZA_PMSERVICENAMES_H_
#define RERIREZA_PMSERVICENAMES_H_

const char kRERirezaCommandServiceName[] = "PMCom_CommandService";  // a CommandService*
const char kRERirezaDataServiceName[] = "PMCom_DataService";        // a DataService*

#endif  // RERIREZA_PMSERVICENAMES_H_
