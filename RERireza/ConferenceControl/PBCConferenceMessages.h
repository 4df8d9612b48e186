// The messages of the conference service's thread: their ids, each with the payload it carries,
// and what a local feature start asks for. The service takes them as members (it derives from
// PBCConferenceMessages), so they read PBCConferenceService::MSG_START_FEATURE and so on; the
// local command table posts them without the rest of the service.
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONFERENCEMESSAGES_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONFERENCEMESSAGES_H_

#include <cstdint>
#include <string>

#include "base/event.h"
#include "common/MessageArg.h"
#include "common/PMDictionary.h"

class PMCommandHandler;
class RERirezaFeature;

struct PBCConferenceMessages {
  // The ids of the service thread's messages, with the payload each carries. A payload map of
  // 12, 17, 18 and 26 belongs to the message; the map of 24 and 25 to the sender, who waits on
  // the event. 22 and 23 are the session controller's (MSG_WAKE_UP, MSG_TRANSACTION_TIME_OUT).
  enum {
    MSG_SET_ATTRIBUTES = 1,  // MessageArg4<int, string, string, PMCommandHandler*>
    MSG_START_FEATURE = 2,   // MessageArg3<string, StartFeatureInfo, PMCommandHandler*>
    MSG_STOP_FEATURE = 3,    // MessageArg2<string, PMCommandHandler*>
    MSG_HOST_START_FEATURE = 4,
    MSG_HOST_CHANNEL_START_FEATURE = 5,      // MessageArg2<string, RERirezaFeature*>
    MSG_SETUP_CHANNEL_START_FEATURE = 6,     // as 5
    MSG_FEATURE_STATUS_CHANGED = 7,          // MessageArg2<void*, int>
    MSG_HOST_SUSPEND_FEATURE = 8,            // as 3
    MSG_HOST_RESUME_FEATURE = 9,             // as 3
    MSG_SETUP_CHANNEL_SUSPEND_FEATURE = 10,  // MessageArg1<string>
    MSG_SETUP_CHANNEL_RESUME_FEATURE = 11,   // as 10
    MSG_SET_STREAM_MODE = 12,       // MessageArg4<string, PMDictionary*, PMCommandHandler*, string>
    MSG_ENABLE_BLANK_DESKTOP = 13,  // MessageArg1<bool>
    MSG_SET_FPS = 14,               // MessageArg1<int>
    MSG_SET_BITRATE = 15,           // MessageArg1<int>
    MSG_REQUEST_EXCHANGE = 16,      // MessageArg1<uint32_t>
    MSG_OPEN_EXCHANGE = 17,         // MessageArg3<string, PMDictionary*, PMCommandHandler*>
    MSG_OPEN_MSG_DATA_EXCHANGE = 18,          // as 17
    MSG_REQUEST_DATA_EXCHANGE = 19,           // as 16
    MSG_REQUEST_DISJOINT_EXCHANGE = 20,       // as 16
    MSG_REQUEST_DISJOINT_DATA_EXCHANGE = 21,  // as 16
    MSG_RX_SET_STREAM_CONFIG_BEGIN = 24,      // MessageArg4<string, PMDictionary*, int*, Event*>
    MSG_RX_SET_STREAM_CONFIG_DONE = 25,       // as 24
    MSG_OPEN_MULTI_MSG_DATA_EXCHANGE = 26,    // as 17
    MSG_START_DOCUMENT_SHARE = 27,            // MessageArg2<int, PMCommandHandler*>
    MSG_STOP_DOCUMENT_SHARE = 28,             // as 27
    MSG_HOST_SUSPEND_FEATURE_AUDIO = 29,      // as 3
    MSG_HOST_RESUME_FEATURE_AUDIO = 30,       // as 3
    MSG_SUSPEND_FEATURE_AUDIO = 31,           // as 10
    MSG_RESUME_FEATURE_AUDIO = 32,            // as 10
  };

  // What a local feature start asks for: "PM_PBC_CMD_StartFeature" overwrites a field only when
  // its key is present ("DisplayID", "DisplayMode", "UseTxResolution", "UseHostResolution",
  // "Left", "Top", "Width", "Height", "Requirement", "RTD1185_ResIndex", "InitAudioSuspend").
  // The display mode has no default of its own from the command table; the application always
  // passes it, and an absent one is 0 (no display mode). Left and top are carried, not used.
  struct StartFeatureInfo {
    uint32_t m_DisplayViewID = 0;
    uint32_t m_DisplayMode = 0;
    bool m_UseTxResolution = false;
    bool m_UseHostResolution = true;
    uint32_t m_Left = 0;
    uint32_t m_Top = 0;
    uint32_t m_Width = 0;
    uint32_t m_Height = 0;
    uint32_t m_Requirement = 0;
    int m_RTD1185ResIndex = -1;
    bool m_InitAudioSuspend = false;
  };

  // The payloads, by the messages that carry them.
  typedef MessageArg4<int, std::string, std::string, PMCommandHandler*> AttributesArgs;    // 1
  typedef MessageArg3<std::string, StartFeatureInfo, PMCommandHandler*> StartFeatureArgs;  // 2, 4
  typedef MessageArg2<std::string, PMCommandHandler*> FeatureNameArgs;  // 3, 8, 9, 29, 30
  typedef MessageArg2<std::string, RERirezaFeature*> PeerStartArgs;     // 5, 6
  typedef MessageArg1<std::string> FeatureArgs;                         // 10, 11, 31, 32
  typedef MessageArg4<std::string, PMDictionary*, PMCommandHandler*, std::string> StreamModeArgs;
  typedef MessageArg1<uint32_t> ExchangeIdArgs;  // 16, 19, 20, 21
  typedef MessageArg3<std::string, PMDictionary*, PMCommandHandler*> ExchangeCommandArgs;
  typedef MessageArg4<std::string, PMDictionary*, int*, talk_base::Event*> StreamConfigArgs;
  typedef MessageArg2<int, PMCommandHandler*> DocumentShareArgs;  // 27, 28
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCCONFERENCEMESSAGES_H_
