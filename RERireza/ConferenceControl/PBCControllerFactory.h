// What the two session controllers' factories share: registration by name of a controller and of
// its video-mode transmit adapter, creation by those names, and a per-thread slot for the
// calling thread's current controller, so that an adapter made by name while a feature restarts
// binds to the controller that asked for the restart. Each factory makes its own controller and
// adapter (NewController, NewAdapter).
#ifndef RERIREZA_CONFERENCECONTROL_PBCCONTROLLERFACTORY_H_
#define RERIREZA_CONFERENCECONTROL_PBCCONTROLLERFACTORY_H_

#include <pthread.h>

#include <string>

#include "base/logging.h"
#include "common/FacilityManager.h"

class PMPlaybackController;
class VSTransmitter;

// |Controller| is the controller class whose objects the slot holds (not owned).
template <class Controller>
class PBCControllerFactory : public FacilityFactory {
 public:
  // Static initialisation. Registers |adapterName| and |controllerName| (literals), in that
  // order, by name only, and makes the slot.
  PBCControllerFactory(const char* adapterName, const char* controllerName)
      : adapter_name_(adapterName), controller_name_(controllerName) {
    key_ok_ = pthread_key_create(&key_, nullptr) == 0;
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    registry->RegisterFactory(adapter_name_, this);
    registry->RegisterFactory(controller_name_, this);
  }
  // Unregisters both names and frees the slot.
  ~PBCControllerFactory() override {
    FacilityManager* registry = FacilityManager::GetFacilityManager();
    registry->UnregisterFactory(adapter_name_);
    registry->UnregisterFactory(controller_name_);
    if (key_ok_)
      pthread_key_delete(key_);
  }

  // Any thread. The controller's name: a new controller, as PMPlaybackController* converted to
  // void*, owned by the caller. The adapter's name: a new adapter as VSTransmitter* converted to
  // void*, bound to the calling thread's current controller; null when the thread has none
  // (logged: nobody would pace it). Any other name (compared exactly): null.
  void* CreateFacility(const std::string& name) override {
    if (name == controller_name_)
      return NewController();
    if (name != adapter_name_)
      return nullptr;
    // Bound to the controller whose feature restart builds the producer on this thread.
    Controller* owner = GetCurrentPBC();
    if (!owner) {
      LOG(LS_ERROR) << controller_name_ << " factory - no current controller for " << adapter_name_;
      return nullptr;
    }
    return NewAdapter(owner);
  }

  // Any thread; never blocks. The calling thread's current controller (null clears it); the
  // controller is not owned and clears the slots it set before it goes.
  void SetCurrentPBC(Controller* controller) {
    if (key_ok_)
      pthread_setspecific(key_, controller);
  }
  // The calling thread's current controller, or null when none was set on this thread.
  Controller* GetCurrentPBC() {
    return key_ok_ ? static_cast<Controller*>(pthread_getspecific(key_)) : nullptr;
  }
  // Any thread: makes |controller| the calling thread's current one (|current|), or clears the
  // slot when it holds |controller|.
  void MarkCurrent(Controller* controller, bool current) {
    if (current)
      SetCurrentPBC(controller);
    else if (GetCurrentPBC() == controller)
      SetCurrentPBC(nullptr);
  }

 protected:
  // A new controller and a new adapter bound to |owner|, as CreateFacility returns them.
  virtual PMPlaybackController* NewController() = 0;
  virtual VSTransmitter* NewAdapter(Controller* owner) = 0;

  const char* const adapter_name_;
  const char* const controller_name_;

 private:
  pthread_key_t key_;
  bool key_ok_;
};

#endif  // RERIREZA_CONFERENCECONTROL_PBCCONTROLLERFACTORY_H_
