#include "linux/RERireza_SDK/RERirezaSDK.h"

#include "RERireza/LanDomain/LanDomainFactory.h"
#include "RERireza/LanDomain/PMLanDomainConfiguration.h"
#include "RERireza/PMFeatureBulletinBoardConfiguration.h"
#include "RERireza/RERirezaConfiguration.h"
#include "base/logging.h"
#include "common/PMSystemTick.h"

namespace {

void Reference(const void* object) {
  LOG(LS_SENSITIVE) << "test" << object;
}

}  // namespace

bool RERirezaSDK::Init() {
  // System tick.
  Reference(&PosixSystemTickFactory::g_Factory);
  // LAN domain.
  Reference(&LanDomainFactory::g_LanDomainFactory);
  Reference(&PMLanDomainConfiguration::g_LanDomainConfig);
  // Player.
  Reference(&RERirezaConfiguration::g_PlayerConfig);
  Reference(&PMFeatureBulletinBoardConfiguration::g_FeatureBulletinBoardConfigurationConfig);
  return true;
}
