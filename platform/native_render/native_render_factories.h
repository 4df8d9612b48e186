// Makes the native renders by facility, as the device's platform registers its own: the frame
// render under category 22, the audio output as "Audio_Render_Rv1126".
#ifndef PLATFORM_NATIVE_RENDER_NATIVE_RENDER_FACTORIES_H_
#define PLATFORM_NATIVE_RENDER_NATIVE_RENDER_FACTORIES_H_

#include <string>

#include "common/FacilityManager.h"

namespace native_render {

// Registered while it lives; a static build keeps it only when something refers to it.
class NativeFrameRenderFactory : public FacilityFactory {
 public:
  static NativeFrameRenderFactory g_Factory;
  NativeFrameRenderFactory();
  ~NativeFrameRenderFactory() override;
  // Any thread. A new NativeFrameRender, as a VideoFrameRender* (the caller owns it), for its
  // name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

class NativeAudioOutputFactory : public FacilityFactory {
 public:
  static NativeAudioOutputFactory g_Factory;
  NativeAudioOutputFactory();
  ~NativeAudioOutputFactory() override;
  // Any thread. A new NativeAudioOutput with its own clock, as an AudioRender* (the caller owns
  // it), for "Audio_Render_Rv1126"; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

}  // namespace native_render

#endif  // PLATFORM_NATIVE_RENDER_NATIVE_RENDER_FACTORIES_H_
