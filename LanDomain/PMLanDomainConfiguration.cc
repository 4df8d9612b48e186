/*
 * Defines the LAN domain's configuration object. The constructor registers eleven keys with their
 * defaults, and the destructor withdraws the same keys, listed in kKeys. The readers fetch a fresh
 * value with GetConfig on each call rather than keeping one. The two protocol readers decode one
 * shared AdvProtocol integer: its low 16 bits choose the variant, and bit 0x10000 is a separate
 * flag.
 */
#include "LanDomain/PMLanDomainConfiguration.h"

#include "LanDomain/LanDomainFactory.h"
#include "base/logging.h"

namespace {

// Must name every key the constructor adds, or the destructor leaves that key registered; both
// lists hold the same eleven.
const char* const kKeys[] = {
    PM_LANDOMAIN_CONFIG_DQ_PORT,
    PM_LANDOMAIN_CONFIG_DA_PORT,
    PM_LANDOMAIN_CONFIG_VIDEO_PORT,
    PM_LANDOMAIN_CONFIG_AUDIO_PORT,
    PM_LANDOMAIN_CONFIG_RECEIPTION_PORT,
    PM_LANDOMAIN_CONFIG_ADV_PROTOCOL,
    PM_LANDOMAIN_CONFIG_ENABLE_PACKET_TRANSPORTER,
    PM_LANDOMAIN_CONFIG_CHANNELS_TAKEN_BY_TRANSPORTER,
    PM_LANDOMAIN_CONFIG_DESKTOP_PASSWORD,
    PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST,
    PM_LANDOMAIN_CONFIG_TX_MIRRORING,
};

const unsigned int kAnyAnswerType = 0x10000;

}  // namespace

// Defined before the factory in this file, so it is constructed first and destroyed after it.
PMLanDomainConfiguration PMLanDomainConfiguration::g_LanDomainConfig;
// The domain's factory is built with its configuration: a program that links either has both.
LanDomainFactory LanDomainFactory::g_LanDomainFactory;

PMLanDomainConfiguration::PMLanDomainConfiguration() {
  AddConfiguration(PM_LANDOMAIN_CONFIG_DQ_PORT, PMObj(6618));
  AddConfiguration(PM_LANDOMAIN_CONFIG_DA_PORT, PMObj(6619));
  AddConfiguration(PM_LANDOMAIN_CONFIG_VIDEO_PORT, PMObj(6619));
  AddConfiguration(PM_LANDOMAIN_CONFIG_AUDIO_PORT, PMObj(6620));
  AddConfiguration(PM_LANDOMAIN_CONFIG_RECEIPTION_PORT, PMObj(6618));
  AddConfiguration(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL, PMObj(0));
  AddConfiguration(PM_LANDOMAIN_CONFIG_ENABLE_PACKET_TRANSPORTER, PMObj(true));
  // Command in and out, data in and out.
  AddConfiguration(PM_LANDOMAIN_CONFIG_CHANNELS_TAKEN_BY_TRANSPORTER, PMObj(120u));
  // The player's configuration registers the same key, so one post updates both.
  AddConfiguration(PM_LANDOMAIN_CONFIG_DESKTOP_PASSWORD, PMObj(""));
  AddConfiguration(PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST, PMObj(1));
  AddConfiguration(PM_LANDOMAIN_CONFIG_TX_MIRRORING, PMObj(0));
}

PMLanDomainConfiguration::~PMLanDomainConfiguration() {
  for (const char* key : kKeys)
    RemoveConfiguration(key);
}

bool PMLanDomainConfiguration::UsesSecondAdvProtocol() {
  const PMObj value = GetConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL);
  if (value.GetType() == OT_NIL)
    return false;
  // The mask keeps the any-answer flag from changing the variant: 0x10001 gives 1 here and also
  // sets AcceptsAnyAnswerType.
  return (static_cast<unsigned int>(static_cast<int>(value)) & 0xFFFF) == 1;
}

bool PMLanDomainConfiguration::AcceptsAnyAnswerType() {
  const PMObj value = GetConfig(PM_LANDOMAIN_CONFIG_ADV_PROTOCOL);
  if (value.GetType() == OT_NIL)
    return false;
  return (static_cast<unsigned int>(static_cast<int>(value)) & kAnyAnswerType) != 0;
}

bool PMLanDomainConfiguration::SupportsMultiCast() {
  return GetInt(PM_LANDOMAIN_CONFIG_SUPPORT_MULTICAST) == 1;
}

bool PMLanDomainConfiguration::TxMirroring() {
  return GetInt(PM_LANDOMAIN_CONFIG_TX_MIRRORING) == 1;
}

bool PMLanDomainConfiguration::HasPassword() {
  const PMObj value = GetConfig(PM_LANDOMAIN_CONFIG_DESKTOP_PASSWORD);
  // Only an empty string counts as no password; a nil or non-string value gives true.
  return !(value.GetType() == OT_STR && value.GetStr()[0] == '\0');
}

int PMLanDomainConfiguration::GetInt(const char* key) {
  return static_cast<int>(GetConfig(key));
}

int PMLanDomainConfiguration::GetIntOr(const char* key, int fallback) {
  const PMObj value = GetConfig(key);
  if (value.GetType() == OT_NIL)
    return fallback;
  // The conversion throws for a value that is not a number, and that is turned into the logged
  // fallback instead of reaching the caller.
  try {
    return static_cast<int>(value);
  } catch (const NumBaseException&) {
    LOG(LS_ERROR) << key << " is not a number; using " << fallback;
    return fallback;
  }
}
