/*
 * Both factories are static objects: their constructors register them with the facility manager
 * during static initialisation, and their destructors unregister them. The manager calls
 * CreateFacility with the requested name, and each factory builds its render only for its own
 * name. The frame render is registered under the video frame render category together with its
 * name; the audio output is registered under its name alone.
 */
#include "platform/native_render/native_render_factories.h"

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamConsumer/VideoFrameRender.h"
#include "platform/native_render/native_audio_output.h"
#include "platform/native_render/native_frame_render.h"

namespace native_render {

NativeFrameRenderFactory NativeFrameRenderFactory::g_Factory;
NativeAudioOutputFactory NativeAudioOutputFactory::g_Factory;

NativeFrameRenderFactory::NativeFrameRenderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVideoFrameRenderCategory,
                                                         kNativeFrameRenderName, this);
}

NativeFrameRenderFactory::~NativeFrameRenderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVideoFrameRenderCategory,
                                                           kNativeFrameRenderName);
}

void* NativeFrameRenderFactory::CreateFacility(const std::string& name) {
  if (name != kNativeFrameRenderName)
    return nullptr;
  // Cast to the base class before becoming void*, so the receiver must cast back to
  // VideoFrameRender* and not straight to NativeFrameRender*.
  return static_cast<VideoFrameRender*>(new NativeFrameRender());
}

NativeAudioOutputFactory::NativeAudioOutputFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kAudioRenderRv1126Name, this);
}

NativeAudioOutputFactory::~NativeAudioOutputFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kAudioRenderRv1126Name);
}

void* NativeAudioOutputFactory::CreateFacility(const std::string& name) {
  if (name != kAudioRenderRv1126Name)
    return nullptr;
  // Built with the default constructor, so the output runs its own clock thread rather than a
  // manual clock.
  return static_cast<AudioRender*>(new NativeAudioOutput());
}

}  // namespace native_render
