// The platform's registration hook: the one declaration that the SDK front's start-up call and
// every platform's registration unit share. It sits this low so that a registration unit names
// the hook without including the SDK front that sits above the platform's pieces.
#ifndef COMMON_PMPLATFORMREGISTRATION_H_
#define COMMON_PMPLATFORMREGISTRATION_H_

// The platform's part of RERirezaSDK::Init. The SDK front only calls it: each platform has one
// registration unit that defines it (the stand-ins' is platform/standins, the device has its
// own), and the program links the unit of the platform it runs on, so that the device
// application and the programs on this machine pick real or stand-in pieces without a change in
// the SDK front. Calls |reference| once with each self-registering object of the platform's
// pieces (decoders, renders, platform desktops). Init's thread, from Init only.
void RERirezaRegisterPlatform(void (*reference)(const void* object));

#endif  // COMMON_PMPLATFORMREGISTRATION_H_
