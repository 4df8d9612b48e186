// Makes the native renders by facility, as the device's platform registers its own: the frame
// render under category 22, the audio output as "Audio_Render_Rv1126".
//
// Library pm_native_render: stand-ins for the device's native renders, linked by the receiver
// program, tests and benchmarks, never by Brannock: a frame render (category 22) that writes access
// units to an Annex B file and transport-stream slices to a TS file and records each call, and an
// audio output "Audio_Render_Rv1126" with its own 1024-frame clock that writes what it plays to a
// PCM file.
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
