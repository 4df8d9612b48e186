// The SDK calls: each passes the failure hook, then goes to the channel's owner.
#include "platform/rkmedia/audio_input.h"
#include "platform/rkmedia/call_hooks.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/video_pipeline.h"

using rkmedia_standin::AudioInput;
using rkmedia_standin::InjectedFailure;
using rkmedia_standin::VideoPipeline;

// Returns the injected result from the calling function when a failure is set for it.
#define RK_STANDIN_HOOK(name)             \
  do {                                    \
    int injected;                         \
    if (InjectedFailure(name, &injected)) \
      return injected;                    \
  } while (0)

int RK_MPI_SYS_Init() {
  RK_STANDIN_HOOK("RK_MPI_SYS_Init");
  return 0;
}

int RK_MPI_VI_SetChnAttr(int pipe, int channel, const RkViAttr* attr) {
  RK_STANDIN_HOOK("RK_MPI_VI_SetChnAttr");
  return VideoPipeline::Get().SetViAttr(pipe, channel, attr);
}

int RK_MPI_VI_EnableChn(int pipe, int channel) {
  RK_STANDIN_HOOK("RK_MPI_VI_EnableChn");
  return VideoPipeline::Get().EnableVi(pipe, channel);
}

int RK_MPI_VI_DisableChn(int pipe, int channel) {
  RK_STANDIN_HOOK("RK_MPI_VI_DisableChn");
  return VideoPipeline::Get().DisableVi(pipe, channel);
}

int RK_MPI_RGA_CreateChn(int channel, const RkRgaAttr* attr) {
  RK_STANDIN_HOOK("RK_MPI_RGA_CreateChn");
  return VideoPipeline::Get().CreateRga(channel, attr);
}

int RK_MPI_RGA_DestroyChn(int channel) {
  RK_STANDIN_HOOK("RK_MPI_RGA_DestroyChn");
  return VideoPipeline::Get().DestroyRga(channel);
}

int RK_MPI_VENC_CreateChn(int channel, const RkVencAttr* attr) {
  RK_STANDIN_HOOK("RK_MPI_VENC_CreateChn");
  return VideoPipeline::Get().CreateVenc(channel, attr);
}

int RK_MPI_VENC_DestroyChn(int channel) {
  RK_STANDIN_HOOK("RK_MPI_VENC_DestroyChn");
  return VideoPipeline::Get().DestroyVenc(channel);
}

int RK_MPI_SYS_Bind(const RkChannel* source, const RkChannel* destination) {
  RK_STANDIN_HOOK("RK_MPI_SYS_Bind");
  return VideoPipeline::Get().Bind(source, destination);
}

int RK_MPI_SYS_UnBind(const RkChannel* source, const RkChannel* destination) {
  RK_STANDIN_HOOK("RK_MPI_SYS_UnBind");
  return VideoPipeline::Get().UnBind(source, destination);
}

int RK_MPI_SYS_RegisterOutCb(const RkChannel* channel, RkOutCallback callback) {
  RK_STANDIN_HOOK("RK_MPI_SYS_RegisterOutCb");
  return VideoPipeline::Get().RegisterOutCb(channel, callback);
}

RkMediaBuffer* RK_MPI_SYS_GetMediaBuffer(int module, int channel, int timeoutMs) {
  int injected;
  if (InjectedFailure("RK_MPI_SYS_GetMediaBuffer", &injected))
    return nullptr;
  if (module != RK_MODULE_AI)
    return nullptr;
  return AudioInput::Get().Fetch(channel, timeoutMs);
}

int RK_MPI_AI_SetChnAttr(int channel, const RkAiAttr* attr) {
  RK_STANDIN_HOOK("RK_MPI_AI_SetChnAttr");
  return AudioInput::Get().SetAttr(channel, attr);
}

int RK_MPI_AI_EnableChn(int channel) {
  RK_STANDIN_HOOK("RK_MPI_AI_EnableChn");
  return AudioInput::Get().Enable(channel);
}

int RK_MPI_AI_StartStream(int channel) {
  RK_STANDIN_HOOK("RK_MPI_AI_StartStream");
  return AudioInput::Get().StartStream(channel);
}

int RK_MPI_AI_DisableChn(int channel) {
  RK_STANDIN_HOOK("RK_MPI_AI_DisableChn");
  return AudioInput::Get().Disable(channel);
}

namespace easymedia {

void setSupportWaitAck(bool on, bool) {
  VideoPipeline::Get().SetWaitAck(on);
}

void receivedAck() {
  VideoPipeline::Get().ReceivedAck();
}

}  // namespace easymedia
