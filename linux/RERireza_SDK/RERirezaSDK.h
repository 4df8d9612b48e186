// The SDK's start-up call: makes every self-registering factory and configuration object of
// the firmware part of the program. Those objects register themselves during static
// initialisation; a static library's object file that nothing refers to is left out of the
// program, and with it the object's registration.
#ifndef LINUX_RERIREZA_SDK_RERIREZASDK_H_
#define LINUX_RERIREZA_SDK_RERIREZASDK_H_

class RERirezaSDK {
 public:
  // The program's entry function, once, before anything of the player exists. Refers to each
  // self-registering object, the platform's through RERirezaRegisterPlatform, and logs its
  // address at the most verbose severity. Returns true.
  static bool Init();
};

// The platform's part of Init. The SDK front only calls it: each platform has one registration
// unit that defines it (the stand-ins' is platform/standins, the device has its own), and the
// program links the unit of the platform it runs on, so that the device application and the
// programs on this machine pick real or stand-in pieces without a change here. Calls
// |reference| once with each self-registering object of the platform's pieces (decoders, renders,
// platform desktops). Init's thread, from Init only.
void RERirezaRegisterPlatform(void (*reference)(const void* object));

#endif  // LINUX_RERIREZA_SDK_RERIREZASDK_H_
