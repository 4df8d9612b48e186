// The capture server's program.
#include <stdlib.h>

#include <string>

#include "capture-server/decimal.h"
#include "capture-server/helper_programs.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_main.h"
#include "common/PMRootPath.h"
#include "common/PMTestSubnets.h"

int main() {
#if !defined(PM_DEVICE_BUILD)
  // Runs of this PC's build (the tests) move the command ports off the device's numbers, so that
  // several runs and a test server can share the host.
  quenlow::NetConfig config = quenlow::GetNetConfig();
  if (const char* port = getenv("PM_QUENLOW_COMMAND_PORT"))
    config.commandPort = static_cast<uint16_t>(parse_decimal(port));
  if (const char* port = getenv("PM_QUENLOW_SERVER_PORT"))
    config.serverCommandPort = static_cast<uint16_t>(parse_decimal(port));
  quenlow::SetNetConfig(config);
  // A run inside network namespaces names their subnets (and the broadcast address as
  // "255.255.255.255/32"), comma-separated: "10.201.7.0/24,255.255.255.255/32".
  if (const char* subnets = getenv("PM_QUENLOW_TEST_SUBNETS")) {
    for (const std::string& item : DeclareTestSubnets(subnets))
      quenlow_log("PM_QUENLOW_TEST_SUBNETS: %s is no subnet\n", item.c_str());
  }
  // Helper programs come from a folder of stand-ins, never from the system: on this PC the
  // device's killall and reboot would hit the host. Without PM_QUENLOW_HELPERS the folder is
  // under the root prefix, where a test tree has none, so that nothing runs.
  const char* helpers = getenv("PM_QUENLOW_HELPERS");
  quenlow::SetHelperFolder(helpers && *helpers ? helpers : PMRootPath("/quenlow-helpers"));
#endif
  return QuenlowMain();
}
