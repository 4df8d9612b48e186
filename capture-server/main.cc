// The capture server's program.
#include <stdlib.h>

#include "capture-server/decimal.h"
#include "capture-server/net_config.h"
#include "capture-server/quenlow_main.h"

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
#endif
  return QuenlowMain();
}
