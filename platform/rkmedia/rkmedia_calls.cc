// The SDK calls: each passes the failure hook, then goes to the channel's owner; the set-up and
// tear-down calls are logged with what they were given and what they returned.
#include <utility>

#include "platform/rkmedia/audio_input.h"
#include "platform/rkmedia/call_hooks.h"
#include "platform/rkmedia/call_log.h"
#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/video_pipeline.h"

using rkmedia_standin::AudioInput;
using rkmedia_standin::InjectedFailure;
using rkmedia_standin::VideoPipeline;
using rkmedia_test::CallRecord;

namespace {

// Calls that take no pipe or channel keep -1 in those fields, matching CallRecord's defaults.
CallRecord Record(const char* call, int pipe = -1, int channel = -1) {
  CallRecord record;
  record.call = call;
  record.pipe = pipe;
  record.channel = channel;
  return record;
}

// The injected result when a failure is set for the call, else what |act| returns; logged with
// |record| either way.
template <typename Act>
int Logged(CallRecord record, Act act) {
  // With a failure injected, act never runs, so the pipeline or audio input sees nothing of the
  // call; the injected result is logged as its result.
  int result;
  if (!InjectedFailure(record, &result))
    result = act();
  record.result = result;
  rkmedia_standin::LogCall(std::move(record));
  return result;
}

// A null pointer leaves that side's RkChannel at its zero default instead of being read.
CallRecord Binding(const char* call, const RkChannel* source, const RkChannel* destination) {
  CallRecord record = Record(call);
  if (source)
    record.source = *source;
  if (destination)
    record.destination = *destination;
  return record;
}

}  // namespace

int RK_MPI_SYS_Init() {
  // Nothing to set up; only an injected failure makes it return non-zero.
  return Logged(Record("RK_MPI_SYS_Init"), [] { return 0; });
}

int RK_MPI_VI_SetChnAttr(int pipe, int channel, const RkViAttr* attr) {
  CallRecord record = Record("RK_MPI_VI_SetChnAttr", pipe, channel);
  if (attr) {
    record.vi = *attr;
    // The record outlives the caller's string, so the pointer is nulled and the text copied beside
    // it; a null path is logged as "".
    record.vi.devicePath = nullptr;
    record.viDevicePath = attr->devicePath ? attr->devicePath : "";
  }
  return Logged(std::move(record),
                [&] { return VideoPipeline::Get().SetViAttr(pipe, channel, attr); });
}

int RK_MPI_VI_EnableChn(int pipe, int channel) {
  return Logged(Record("RK_MPI_VI_EnableChn", pipe, channel),
                [&] { return VideoPipeline::Get().EnableVi(pipe, channel); });
}

int RK_MPI_VI_DisableChn(int pipe, int channel) {
  return Logged(Record("RK_MPI_VI_DisableChn", pipe, channel),
                [&] { return VideoPipeline::Get().DisableVi(pipe, channel); });
}

int RK_MPI_RGA_CreateChn(int channel, const RkRgaAttr* attr) {
  CallRecord record = Record("RK_MPI_RGA_CreateChn", -1, channel);
  // With a null attr the record keeps its defaults, and the null is still passed on to CreateRga
  // to judge.
  if (attr)
    record.rga = *attr;
  // The record is filled before Logged runs, so a FailCallWhen condition can look at the attribute
  // record.
  return Logged(std::move(record), [&] { return VideoPipeline::Get().CreateRga(channel, attr); });
}

int RK_MPI_RGA_DestroyChn(int channel) {
  return Logged(Record("RK_MPI_RGA_DestroyChn", -1, channel),
                [&] { return VideoPipeline::Get().DestroyRga(channel); });
}

int RK_MPI_VENC_CreateChn(int channel, const RkVencAttr* attr) {
  CallRecord record = Record("RK_MPI_VENC_CreateChn", -1, channel);
  if (attr)
    record.venc = *attr;
  return Logged(std::move(record), [&] { return VideoPipeline::Get().CreateVenc(channel, attr); });
}

int RK_MPI_VENC_DestroyChn(int channel) {
  return Logged(Record("RK_MPI_VENC_DestroyChn", -1, channel),
                [&] { return VideoPipeline::Get().DestroyVenc(channel); });
}

int RK_MPI_VENC_SetFps(int channel, int outNum, int outDen, int inNum, int inDen) {
  CallRecord record = Record("RK_MPI_VENC_SetFps", -1, channel);
  record.fpsOutNum = outNum;
  record.fpsOutDen = outDen;
  record.fpsInNum = inNum;
  record.fpsInDen = inDen;
  return Logged(std::move(record),
                [&] { return VideoPipeline::Get().SetFps(channel, outNum, outDen, inNum, inDen); });
}

int RK_MPI_VENC_SetBitrate(int channel,
                           uint32_t bitRate,
                           uint32_t minBitRate,
                           uint32_t maxBitRate) {
  CallRecord record = Record("RK_MPI_VENC_SetBitrate", -1, channel);
  record.bitRate = bitRate;
  record.minBitRate = minBitRate;
  record.maxBitRate = maxBitRate;
  // The lower and upper bounds are logged, but only bitRate reaches the pipeline.
  return Logged(std::move(record),
                [&] { return VideoPipeline::Get().SetBitrate(channel, bitRate); });
}

int RK_MPI_SYS_Bind(const RkChannel* source, const RkChannel* destination) {
  return Logged(Binding("RK_MPI_SYS_Bind", source, destination),
                [&] { return VideoPipeline::Get().Bind(source, destination); });
}

int RK_MPI_SYS_UnBind(const RkChannel* source, const RkChannel* destination) {
  return Logged(Binding("RK_MPI_SYS_UnBind", source, destination),
                [&] { return VideoPipeline::Get().UnBind(source, destination); });
}

int RK_MPI_SYS_RegisterOutCb(const RkChannel* channel, RkOutCallback callback) {
  // Logged through Binding with the channel as the source and no destination, as CallRecord
  // describes for this call.
  CallRecord record = Binding("RK_MPI_SYS_RegisterOutCb", channel, nullptr);
  // Only whether a callback was given is recorded; the function pointer itself is not kept.
  record.callbackSet = callback != nullptr;
  return Logged(std::move(record),
                [&] { return VideoPipeline::Get().RegisterOutCb(channel, callback); });
}

RkMediaBuffer* RK_MPI_SYS_GetMediaBuffer(int module, int channel, int timeoutMs) {
  int injected;
  // Any injected failure gives null, whatever result was set; this call is never logged.
  if (InjectedFailure("RK_MPI_SYS_GetMediaBuffer", &injected))
    return nullptr;
  // Only audio input hands out buffers this way; a fetch for any other module gets null.
  if (module != RK_MODULE_AI)
    return nullptr;
  return AudioInput::Get().Fetch(channel, timeoutMs);
}

int RK_MPI_AI_SetChnAttr(int channel, const RkAiAttr* attr) {
  CallRecord record = Record("RK_MPI_AI_SetChnAttr", -1, channel);
  if (attr) {
    record.ai = *attr;
    record.ai.deviceName = nullptr;
    // The device name is copied for the same reason as the video input's device path.
    record.aiDeviceName = attr->deviceName ? attr->deviceName : "";
  }
  return Logged(std::move(record), [&] { return AudioInput::Get().SetAttr(channel, attr); });
}

int RK_MPI_AI_EnableChn(int channel) {
  return Logged(Record("RK_MPI_AI_EnableChn", -1, channel),
                [&] { return AudioInput::Get().Enable(channel); });
}

int RK_MPI_AI_StartStream(int channel) {
  return Logged(Record("RK_MPI_AI_StartStream", -1, channel),
                [&] { return AudioInput::Get().StartStream(channel); });
}

int RK_MPI_AI_DisableChn(int channel) {
  return Logged(Record("RK_MPI_AI_DisableChn", -1, channel),
                [&] { return AudioInput::Get().Disable(channel); });
}

namespace easymedia {

// Passes no failure hook, so it cannot be made to fail; the pipeline changes first and the record
// is logged with result 0.
void setSupportWaitAck(bool on, bool notVideoMode) {
  CallRecord record = Record("easymedia::setSupportWaitAck");
  record.waitAckOn = on;
  // Kept only in the log; the pipeline is given just on.
  record.notVideoMode = notVideoMode;
  VideoPipeline::Get().SetWaitAck(on);
  rkmedia_standin::LogCall(std::move(record));
}

void receivedAck() {
  // Counted before the pipeline lets the next frame go, so a test that sees the frame also sees
  // the count; neither the log nor the failure hook is involved.
  rkmedia_standin::CountAck();
  VideoPipeline::Get().ReceivedAck();
}

}  // namespace easymedia
