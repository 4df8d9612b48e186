// Linked into the test flavour of the flasher in place of the device transports: a simulated
// transmitter with one UVC device and firmware version 0x01000021, installed before WinMain.
#include "tests/support/update-tool/SimTransmitter.h"

namespace {

struct SimFlavour {
  SimFlavour() {
    sim.SetDevices(kVnKindUvc, 1);
    sim.SetRegister(sim::kRegVersion, 0x01000021, 4);
  }
  sim::SimTransmitter sim;
};

SimFlavour g_sim_flavour;

}  // namespace
