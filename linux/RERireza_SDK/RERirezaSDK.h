// The SDK's start-up call: makes every self-registering factory and configuration object of
// the firmware part of the program. Those objects register themselves during static
// initialisation; a static library's object file that nothing refers to is left out of the
// program, and with it the object's registration.
//
// Library pm_rerireza_sdk. The platform's own pieces come from RERirezaRegisterPlatform, defined by
// the one platform registration unit the program links after pm_rerireza_sdk.
#ifndef LINUX_RERIREZA_SDK_RERIREZASDK_H_
#define LINUX_RERIREZA_SDK_RERIREZASDK_H_

class RERirezaSDK {
 public:
  // The program's entry function, once, before anything of the player exists. Refers to each
  // self-registering object, the platform's through RERirezaRegisterPlatform
  // (common/PMPlatformRegistration.h), and logs its
  // address at the most verbose severity. Returns true.
  static bool Init();
};

#endif  // LINUX_RERIREZA_SDK_RERIREZASDK_H_
