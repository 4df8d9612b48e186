// The LAN domain's process-wide settings: its UDP and TCP ports, the discovery protocol
// variant, whether a session carries its command and data streams on one transporter channel,
// and the desktop properties that discovery answers report. Each key is also a notification
// name: posting {"VALUE": v} under it replaces the value and emits SignalConfigChanged on the
// posting thread.
#ifndef LANDOMAIN_PMLANDOMAINCONFIGURATION_H_
#define LANDOMAIN_PMLANDOMAINCONFIGURATION_H_

#include "common/PMConfigurable.h"

// Keys, in the order in which they are registered, with their defaults.
#define PM_LANDOMAIN_CONFIG_DQ_PORT "PM_LanDomain_Config_DQ_Port"                  // int32 6618
#define PM_LANDOMAIN_CONFIG_DA_PORT "PM_LanDomain_Config_DA_Port"                  // int32 6619
#define PM_LANDOMAIN_CONFIG_VIDEO_PORT "PM_LanDomain_Config_Video_Port"            // int32 6619
#define PM_LANDOMAIN_CONFIG_AUDIO_PORT "PM_LanDomain_Config_Audio_Port"            // int32 6620
#define PM_LANDOMAIN_CONFIG_RECEIPTION_PORT "PM_LanDomain_Config_Receiption_Port"  // int32 6618
#define PM_LANDOMAIN_CONFIG_ADV_PROTOCOL "PM_LanDomain_Config_AdvProtocol"         // int32 0
#define PM_LANDOMAIN_CONFIG_ENABLE_PACKET_TRANSPORTER \
  "PM_LanDomain_Config_EnablePacketTransporter"  // bool true
#define PM_LANDOMAIN_CONFIG_CHANNELS_TAKEN_BY_TRANSPORTER \
  "PM_LanDomain_Config_ChannelsTakenByTransporter"                           // uint32 0x78
#define PM_LANDOMAIN_CONFIG_DESKTOP_PASSWORD "PM_Desktop_Password"           // string ""
#define PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST "PM_Desktop_SupportMultiCast"  // int32 1
#define PM_LANDOMAIN_CONFIG_TX_MIRRORING "PM_DESKTOP_CONFIG_TxMirroring"     // int32 0

// Readers take the current value with GetConfig (any thread; a copy taken under the object's
// lock) at each use, so that a change reaches the next query, answer or connection. A value of
// a kind that a reader's conversion does not accept throws NumBaseException there.
class PMLanDomainConfiguration : public PMConfigurable {
 public:
  // Registers the eleven keys with their defaults.
  PMLanDomainConfiguration();
  // Withdraws the eleven keys, waiting for posts to them running on other threads.
  ~PMLanDomainConfiguration() override;

  // The one instance, built during static initialisation and destroyed at exit.
  static PMLanDomainConfiguration g_LanDomainConfig;

  // Any thread; never blocks. The readers' rules for the values below. The numeric ones throw
  // NumBaseException for a value that is not a number or a boolean.
  // True when "PM_LanDomain_Config_AdvProtocol" is present (not nil) and its low 16 bits are 1:
  // the second discovery variant (query type 3, answer type 2).
  bool UsesSecondAdvProtocol();
  // True when bit 0x10000 of "PM_LanDomain_Config_AdvProtocol" asks the scanner to accept
  // answers of any type.
  bool AcceptsAnyAnswerType();
  // True when "PM_Desktop_SupportMultiCast" is exactly 1.
  bool SupportsMultiCast();
  // True when "PM_DESKTOP_CONFIG_TxMirroring" is exactly 1.
  bool TxMirroring();
  // True unless "PM_Desktop_Password" is the empty string (any other value counts as a
  // password).
  bool HasPassword();
  // The integer value of |key| (a port, say); throws NumBaseException for a value that is not
  // a number or a boolean.
  int GetInt(const char* key);
  // As GetInt, but |fallback| (logged) for an absent value or one that is not a number: for the
  // discovery threads, which a bad post must not end.
  int GetIntOr(const char* key, int fallback);
};

#endif  // LANDOMAIN_PMLANDOMAINCONFIGURATION_H_
