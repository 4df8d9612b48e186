#include "RERireza/MultiModeController/PBCMultiModeFactory.h"

#include "RERireza/ConferenceControl/VRTransmitAdapter.h"
#include "RERireza/MultiModeController/PBCMultiMode.h"
#include "base/logging.h"

namespace {

const char kAdapterName[] = "VS_Transmitter_VR_Adapter";
const char kControllerName[] = "PBC_MultiMode";

}  // namespace

PBCMultiModeFactory PBCMultiModeFactory::g_MultiModeFactory;

PBCMultiModeFactory::PBCMultiModeFactory() {
  key_ok_ = pthread_key_create(&key_, nullptr) == 0;
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->RegisterFactory(kAdapterName, this);
  registry->RegisterFactory(kControllerName, this);
}

PBCMultiModeFactory::~PBCMultiModeFactory() {
  FacilityManager* registry = FacilityManager::GetFacilityManager();
  registry->UnregisterFactory(kAdapterName);
  registry->UnregisterFactory(kControllerName);
  if (key_ok_)
    pthread_key_delete(key_);
}

void* PBCMultiModeFactory::CreateFacility(const std::string& name) {
  if (name == kControllerName)
    return static_cast<PMPlaybackController*>(new PBCMultiMode());
  if (name == kAdapterName) {
    // Bound to the controller whose feature restart builds the producer on this thread; without
    // one there is nobody to pace it.
    PBCMultiMode* owner = GetCurrentPBC();
    if (!owner) {
      LOG(LS_ERROR) << "PBCMultiModeFactory - no current controller for " << kAdapterName;
      return nullptr;
    }
    VRTransmitAdapter* adapter = new VRTransmitAdapter();
    owner->SetAdapter(adapter);
    return static_cast<VSTransmitter*>(adapter);
  }
  return nullptr;
}

void PBCMultiModeFactory::SetCurrentPBC(PBCMultiMode* controller) {
  if (key_ok_)
    pthread_setspecific(key_, controller);
}

PBCMultiMode* PBCMultiModeFactory::GetCurrentPBC() {
  return key_ok_ ? static_cast<PBCMultiMode*>(pthread_getspecific(key_)) : nullptr;
}
