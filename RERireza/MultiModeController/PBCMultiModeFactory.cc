/*
 * Holds the one global multi-mode factory, which registers the adapter and controller names with
 * its base and builds a PBCMultiMode or a VRTransmitAdapter.
 */
#include "RERireza/MultiModeController/PBCMultiModeFactory.h"

#include "RERireza/ConferenceControl/VRTransmitAdapter.h"
#include "RERireza/MultiModeController/PBCMultiMode.h"

namespace {

const char kAdapterName[] = "VS_Transmitter_VR_Adapter";
const char kControllerName[] = "PBC_MultiMode";

}  // namespace

PBCMultiModeFactory PBCMultiModeFactory::g_MultiModeFactory;

PBCMultiModeFactory::PBCMultiModeFactory() : PBCControllerFactory(kAdapterName, kControllerName) {}

PMPlaybackController* PBCMultiModeFactory::NewController() {
  return new PBCMultiMode();
}

VSTransmitter* PBCMultiModeFactory::NewAdapter(PBCMultiMode* owner) {
  VRTransmitAdapter* adapter = new VRTransmitAdapter();
  // The owner is told of its adapter before the caller gets the adapter back.
  owner->SetAdapter(adapter);
  return adapter;
}
