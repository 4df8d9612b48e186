// Builds the media SDK stand-in's H.265 road the way the capture server does: video input NV12,
// an optional scaler, an H.265 constant-bit-rate encoder, all on channel 0.
#ifndef TESTS_PLATFORM_RKMEDIA_RKMEDIAHEVCSUPPORT_H_
#define TESTS_PLATFORM_RKMEDIA_RKMEDIAHEVCSUPPORT_H_

#include <string>
#include <vector>

#include "platform/rkmedia/rkmedia.h"
#include "platform/rkmedia/rkmedia_test_seam.h"
#include "platform/rkmedia/x264_settings.h"
#include "tests/support/MediaFixtures.h"
#include "tests/support/media/StandInSetup.h"
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace rktest {

// H.265 settings: main profile, as the capture server asks for them.
inline rkmedia_standin::H264Settings HevcSettings(int width, int height, int gop, int fps = 30) {
  return pmtest::HevcSettings(width, height, gop, fps, 2000000);
}

inline RkVencAttr HevcAttr(const rkmedia_standin::H264Settings& s) {
  RkVencAttr venc = VencAttr(s);
  venc.codec = RK_CODEC_H265;
  venc.profile = 77;
  venc.rcMode = RK_RC_H265_CBR;
  return venc;
}

// Video input of |sourceWidth| x |sourceHeight| to the encoder of |s|, through the scaler when the
// sizes differ; the first non-zero result, or 0.
inline int BuildHevcPipeline(const rkmedia_standin::H264Settings& s,
                             int sourceWidth,
                             int sourceHeight,
                             RkOutCallback callback = RecordUnit) {
  RkViAttr vi;
  vi.devicePath = "/dev/video0";
  vi.width = static_cast<uint32_t>(sourceWidth);
  vi.height = static_cast<uint32_t>(sourceHeight);
  vi.imageType = RK_IMAGE_NV12;
  vi.bufferCount = 3;
  vi.bufferType = 1;
  int ret = RK_MPI_SYS_Init();
  if (ret || (ret = RK_MPI_VI_SetChnAttr(0, 0, &vi) | RK_MPI_VI_EnableChn(0, 0)))
    return ret;
  const RkVencAttr venc = HevcAttr(s);
  if ((ret = RK_MPI_VENC_CreateChn(0, &venc)))
    return ret;
  if (sourceWidth == s.width && sourceHeight == s.height) {
    if ((ret = RK_MPI_SYS_RegisterOutCb(&kVenc, callback)) || (ret = RK_MPI_SYS_Bind(&kVi, &kVenc)))
      return ret;
    return 0;
  }
  RkRgaAttr rga;
  rga.input = {RK_IMAGE_NV12, 0, 0, vi.width, vi.height, vi.width, vi.height};
  rga.output = {RK_IMAGE_NV12, 0, 0, venc.width, venc.height, venc.width, venc.height};
  rga.ownBufferPool = true;
  rga.bufferCount = 2;
  if ((ret = RK_MPI_RGA_CreateChn(0, &rga)) || (ret = RK_MPI_SYS_Bind(&kVi, &kRga)) ||
      (ret = RK_MPI_SYS_RegisterOutCb(&kVenc, callback)) || (ret = RK_MPI_SYS_Bind(&kRga, &kVenc)))
    return ret;
  return 0;
}

// Tears the road BuildHevcPipeline made down in the capture server's order (with or without the
// scaler, as it stands); the first non-zero result, or 0.
inline int TearDownPipelineHevc() {
  int ret;
  if (!rkmedia_test::Channels().rgaMade) {
    if ((ret = RK_MPI_SYS_UnBind(&kVi, &kVenc)) || (ret = RK_MPI_VENC_DestroyChn(0)) ||
        (ret = RK_MPI_VI_DisableChn(0, 0)))
      return ret;
    return 0;
  }
  if ((ret = RK_MPI_SYS_UnBind(&kVi, &kRga)) || (ret = RK_MPI_SYS_UnBind(&kRga, &kVenc)) ||
      (ret = RK_MPI_VENC_DestroyChn(0)) || (ret = RK_MPI_RGA_DestroyChn(0)) ||
      (ret = RK_MPI_VI_DisableChn(0, 0)))
    return ret;
  return 0;
}

// Resets the stand-in with |backend| and stepped delivery; for replay, records |frames| pictures
// with ffmpeg for each of |encoders|. False with the reason in |error|.
inline bool PrepareHevcStandIn(rkmedia_test::Backend backend,
                               const std::vector<rkmedia_standin::H264Settings>& encoders,
                               int frames,
                               std::string* error) {
  rkmedia_test::Reset();
  if (!rkmedia_test::SetBackend(backend)) {
    *error = "back end not built";
    return false;
  }
  rkmedia_test::SetVideoDelivery(rkmedia_test::Delivery::kStepped);
  if (backend != rkmedia_test::Backend::kReplay)
    return true;
  for (const rkmedia_standin::H264Settings& s : encoders) {
    if (!pmtest::AddHevcReplay(s, frames, error))
      return false;
  }
  return true;
}

}  // namespace rktest

#endif  // TESTS_PLATFORM_RKMEDIA_RKMEDIAHEVCSUPPORT_H_
