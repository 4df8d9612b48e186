// The pieces the device's platform supplies and this machine stands in for, as the SDK front's
// start-up call refers to them: the software H.264 decoder stage and the native renders.
//
// Library pm_standins: RERirezaRegisterPlatform for the programs on this machine. It refers to the
// stand-ins so that static builds keep them; the device links its own unit instead.
#include "common/PMPlatformRegistration.h"
#include "platform/h264_decoder/software_h264_decoder.h"
#include "platform/native_render/native_render_factories.h"

void RERirezaRegisterPlatform(void (*reference)(const void* object)) {
  // The platform's video decoder.
  reference(&h264_decoder::SoftwareH264DecoderFactory::g_Factory);
  // The platform's frame render and audio output.
  reference(&native_render::NativeFrameRenderFactory::g_Factory);
  reference(&native_render::NativeAudioOutputFactory::g_Factory);
}
