#include "linux/RV1126/desktop/RV1126HDMICapture.h"

#include <stdio.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "base/logging.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/VideoFrameReaderRV1126HDMI.h"

namespace {

const RkChannel kVi = {RK_MODULE_VI, 0, 0};
const RkChannel kRga = {RK_MODULE_RGA, 0, 0};
const RkChannel kVenc = {RK_MODULE_VENC, 0, 0};

const char kVideoDevice[] = "/dev/video0";
const uint32_t kCaptureBuffers = 3;
const int32_t kMemoryMapped = 1;
const uint32_t kH264High = 100;
const uint32_t kGop = 3000;

const char kAudioDevice[] = "default";
const uint32_t kAudioChannels = 2;

// Frame rate F and maximum bit rate B of the encoder, by output pixel count and video mode:
//
//   pixels                     video mode   otherwise
//   above 3686400              56000000     28000000
//   1440001 to 3686400         14000000      7000000
//   480001 to 1440000           8000000      4000000
//   up to 480000                4000000      2000000
//   F                          fps          fps / 2     (truncated)
struct RateRow {
  int64_t abovePixels;
  uint32_t videoMode;
  uint32_t otherwise;
};
const RateRow kRates[] = {
    {3686400, 56000000, 28000000},
    {1440000, 14000000, 7000000},
    {480000, 8000000, 4000000},
    {INT64_MIN, 4000000, 2000000},
};

uint32_t BitRate(int64_t pixels, bool videoMode) {
  for (const RateRow& row : kRates) {
    if (pixels > row.abovePixels)
      return videoMode ? row.videoMode : row.otherwise;
  }
  return 0;  // not reached: the last row takes every count
}

// |fps| truncated to a whole number; 0 for what is not a positive number.
uint32_t WholeRate(float fps) {
  if (!(fps > 0.0f))
    return 0;
  if (fps >= 4294967296.0f)
    return UINT32_MAX;
  return static_cast<uint32_t>(fps);
}

uint32_t Side(int value) {
  return value > 0 ? static_cast<uint32_t>(value) : 0;
}

// The steps of a build that stood, to be undone when a later one fails.
struct Built {
  bool vi = false;
  bool venc = false;
  bool rga = false;
  bool viToRga = false;
};

// Undoes |built| in reverse order, each step's name logged after its call as in the tear-down.
void Undo(const Built& built) {
  int ret;
  if (built.viToRga) {
    ret = RK_MPI_SYS_UnBind(&kVi, &kRga);
    LOG(LS_INFO) << "SYS_UnBind VI-RGA";
    if (ret)
      LOG(LS_ERROR) << "UnBind VI[0] and RGA[0] error! ret=" << ret;
  }
  if (built.rga) {
    ret = RK_MPI_RGA_DestroyChn(0);
    LOG(LS_INFO) << "RGA_DestroyChn";
    if (ret)
      LOG(LS_ERROR) << "Destroy RGA[0] error! ret=" << ret;
  }
  if (built.venc) {
    ret = RK_MPI_VENC_DestroyChn(0);
    LOG(LS_INFO) << "VENC_DestroyChn";
    if (ret)
      LOG(LS_ERROR) << "Destroy VENC[0] error! ret=" << ret;
  }
  if (built.vi) {
    ret = RK_MPI_VI_DisableChn(0, 0);
    LOG(LS_INFO) << "VI_DisableChn";
    if (ret)
      LOG(LS_ERROR) << "Destroy VI[0] error! ret=" << ret;
  }
}

// Logs |message| with |ret| as an error, undoes |built| and returns |ret|.
int Fail(const char* message, int ret, const Built& built) {
  LOG(LS_ERROR) << message << ret;
  Undo(built);
  return ret;
}

// The tear-down, in order; the first step that fails ends it.
struct TearDownStep {
  const char* name;
  const char* error;  // printed with the SDK's result
  int (*call)();
};

int UnBindRgaVenc() {
  return RK_MPI_SYS_UnBind(&kRga, &kVenc);
}
int UnBindViRga() {
  return RK_MPI_SYS_UnBind(&kVi, &kRga);
}
int DestroyRga() {
  return RK_MPI_RGA_DestroyChn(0);
}
int DestroyVenc() {
  return RK_MPI_VENC_DestroyChn(0);
}
int DisableVi() {
  return RK_MPI_VI_DisableChn(0, 0);
}

const TearDownStep kTearDown[] = {
    {"SYS_UnBind RGA-VENC", "ERROR: UnBind RGA[0] and VENC[0] error! ret=%d\n", UnBindRgaVenc},
    {"SYS_UnBind VI-RGA", "ERROR: UnBind VI[0] and RGA[0] error! ret=%d\n", UnBindViRga},
    {"RGA_DestroyChn", "ERROR: Destroy RGA[0] error! ret=%d\n", DestroyRga},
    {"VENC_DestroyChn", "ERROR: Destroy VENC[0] error! ret=%d\n", DestroyVenc},
    {"VI_DisableChn", "ERROR: Destroy VI[0] error! ret=%d\n", DisableVi},
};

}  // namespace

// 1. Video input: attributes, then enable; the two results ORed.
// 2. Encoder, at the output size with F and B from the table.
// 3. RGA: the source's NV16 in, the output's NV12 out.
// 4. Bind video input to RGA; register the callback on the encoder; bind RGA to the encoder.
// 5. Flow control on, the frame reader's video mode deciding its second argument.
// A failing step logs its error, undoes what stood before it and returns its result.
int start_rk_frame(int srcWidth, int srcHeight, float fps, int outWidth, int outHeight) {
  bool videoMode;
  {
    RV1126FrameReaderAccess reader;
    videoMode = reader.get() && reader.get()->isVideoMode(fps);
  }
  LOG(LS_INFO) << "start";
  Built built;

  RkViAttr vi;
  vi.devicePath = kVideoDevice;
  vi.width = Side(srcWidth);
  vi.height = Side(srcHeight);
  vi.imageType = RK_IMAGE_NV16;
  vi.bufferCount = kCaptureBuffers;
  vi.bufferType = kMemoryMapped;
  vi.workMode = 0;
  int ret = RK_MPI_VI_SetChnAttr(0, 0, &vi);
  LOG(LS_INFO) << "VI_SetChnAttr";
  const int enabled = RK_MPI_VI_EnableChn(0, 0);
  LOG(LS_INFO) << "VI_EnableChn";
  built.vi = enabled == 0;
  ret |= enabled;
  if (ret)
    return Fail("create VI[0] error! ret=", ret, built);

  const int64_t pixels = static_cast<int64_t>(Side(outWidth)) * Side(outHeight);
  RkVencAttr venc;
  venc.codec = RK_CODEC_H264;
  venc.imageType = RK_IMAGE_NV12;
  venc.virtualWidth = venc.width = Side(outWidth);
  venc.virtualHeight = venc.height = Side(outHeight);
  venc.profile = kH264High;
  venc.frameMode = 0;
  venc.rotation = 0;
  venc.rcMode = RK_RC_H264_VBR;
  venc.gop = kGop;
  venc.srcFrameRateNum = venc.dstFrameRateNum = videoMode ? WholeRate(fps) : WholeRate(fps / 2);
  venc.srcFrameRateDen = venc.dstFrameRateDen = 1;
  venc.maxBitRate = BitRate(pixels, videoMode);
  venc.gopMode = RkVencGopMode();
  ret = RK_MPI_VENC_CreateChn(0, &venc);
  LOG(LS_INFO) << "VENC_CreateChn";
  if (ret)
    return Fail("create VENC[0] error! ret=", ret, built);
  built.venc = true;

  RkRgaAttr rga;
  rga.input = {RK_IMAGE_NV16, 0, 0, vi.width, vi.height, vi.width, vi.height};
  rga.output = {RK_IMAGE_NV12, 0, 0, venc.width, venc.height, venc.width, venc.height};
  rga.rotation = 0;
  rga.ownBufferPool = true;
  rga.bufferCount = kCaptureBuffers;
  rga.flip = 0;
  ret = RK_MPI_RGA_CreateChn(0, &rga);
  LOG(LS_INFO) << "RGA_CreateChn";
  if (ret)
    return Fail("Create rga[0] falied! ret=", ret, built);
  built.rga = true;

  ret = RK_MPI_SYS_Bind(&kVi, &kRga);
  LOG(LS_INFO) << "SYS_Bind VI-RGA";
  if (ret)
    return Fail("Bind vi[0] to rga[0] failed! ret=", ret, built);
  built.viToRga = true;

  // Destroying the encoder drops its callback, so the registration needs no undoing of its own.
  ret = RK_MPI_SYS_RegisterOutCb(&kVenc, video_packet_cb);
  LOG(LS_INFO) << "YS_RegisterOutCb";
  if (ret)
    return Fail("Register output callback for VENC[0] error! ret=", ret, built);

  ret = RK_MPI_SYS_Bind(&kRga, &kVenc);
  LOG(LS_INFO) << "SYS_Bind RGA-VENC";
  if (ret)
    return Fail("Bind rga[0] to venc[0] failed! ret=", ret, built);

  easymedia::setSupportWaitAck(true, !videoMode);
  return 0;
}

int stop_rk_frame() {
  easymedia::setSupportWaitAck(false, false);
  LOG(LS_INFO) << "stop";
  for (const TearDownStep& step : kTearDown) {
    const int ret = step.call();
    LOG(LS_INFO) << step.name;
    if (ret) {
      printf(step.error, ret);
      fflush(stdout);
      break;
    }
  }
  return 0;
}

int start_rk_audio() {
  int rate = 0;
  Get_Src_Sampling_Rate(&rate);
  if (rate <= 0)
    rate = kRV1126AudioDefaultRate;
  LOG(LS_INFO) << "start " << rate;
  RkAiAttr ai;
  ai.deviceName = kAudioDevice;
  ai.sampleFormat = RK_SAMPLE_S16;
  ai.channels = kAudioChannels;
  ai.sampleRate = static_cast<uint32_t>(rate);
  ai.samplesPerBuffer = kRV1126AudioSamplesPerBuffer;
  ai.layout = 0;
  int ret = RK_MPI_AI_SetChnAttr(0, &ai);
  LOG(LS_INFO) << "AI_SetChnAttr";
  ret |= RK_MPI_AI_EnableChn(0);
  LOG(LS_INFO) << "AI_EnableChn";
  if (ret) {
    LOG(LS_ERROR) << "create AI[0] error! ret=" << ret;
    return -1;
  }
  ret = RK_MPI_AI_StartStream(0);
  LOG(LS_INFO) << "AI_StartStream";
  if (ret) {
    LOG(LS_ERROR) << "start AI[0] error! ret=" << ret;
    return -1;
  }
  return 0;
}

void video_packet_cb(RkMediaBuffer* buffer) {
  {
    RV1126FrameReaderAccess access;
    if (VideoFrameReaderRV1126HDMI* reader = access.get()) {
      const size_t size = RK_MPI_MB_GetSize(buffer);
      const void* bytes = RK_MPI_MB_GetPtr(buffer);
      unsigned char* copy = nullptr;
      if (size > 0 && size <= static_cast<size_t>(INT32_MAX) && bytes)
        copy = new (std::nothrow) unsigned char[size];
      if (copy) {
        memcpy(copy, bytes, size);
        if (!reader->OnImageFrame(copy, static_cast<int>(size)))
          delete[] copy;
      } else {
        // Nothing to hand on; the encoder still waits for this frame's acknowledgement.
        reader->OnImageFrame(nullptr, 0);
      }
    }
  }
  RK_MPI_MB_ReleaseBuffer(buffer);
}
