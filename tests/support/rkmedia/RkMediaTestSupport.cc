/*
 * Helps the rkmedia tests. A process-wide recorder stores each encoded unit from the output
 * callback, and other functions build and tear down a VI to RGA to VENC pipeline on channel 0.
 * RecordUnit copies a unit's bytes, then keeps or releases its buffer and may acknowledge it.
 * ResetRecorder releases the kept buffers and clears the flags. Every access to the recorder holds
 * its mutex.
 */
#include "tests/support/rkmedia/RkMediaTestSupport.h"

namespace rktest {

int64_t MonotonicUs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 2 s and 500,000,000 ns give 2,500,000 µs.
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

Recorder& TheRecorder() {
  // Made once and never deleted, so it stays valid for callbacks that arrive late, even during
  // static destruction.
  static Recorder* recorder = new Recorder;
  return *recorder;
}

void ResetRecorder() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mu);
  r.units.clear();
  // Kept buffers are released only here, so a test that sets keep must reset afterwards to give
  // them back.
  for (RkMediaBuffer* b : r.kept)
    RK_MPI_MB_ReleaseBuffer(b);
  r.kept.clear();
  r.keep = false;
  r.ack = false;
}

std::vector<std::string> RecordedUnits() {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.units;
}

void RecordUnit(RkMediaBuffer* buffer) {
  Recorder& r = TheRecorder();
  std::lock_guard<std::mutex> lock(r.mu);
  // The bytes are copied first because the buffer may be released just below.
  r.units.emplace_back(static_cast<const char*>(RK_MPI_MB_GetPtr(buffer)),
                       RK_MPI_MB_GetSize(buffer));
  if (r.keep)
    r.kept.push_back(buffer);
  else
    RK_MPI_MB_ReleaseBuffer(buffer);
  // With ack set, each recorded unit is acknowledged to easymedia.
  if (r.ack)
    easymedia::receivedAck();
}

RkVencAttr VencAttr(const rkmedia_standin::H264Settings& s) {
  RkVencAttr venc;
  venc.codec = RK_CODEC_H264;
  venc.imageType = RK_IMAGE_NV12;
  // Virtual and actual sizes are the same. Source and destination share one frame rate over 1,
  // e.g. fps 30 gives 30/1.
  venc.virtualWidth = venc.width = static_cast<uint32_t>(s.width);
  venc.virtualHeight = venc.height = static_cast<uint32_t>(s.height);
  venc.profile = static_cast<uint32_t>(s.profile);
  venc.rcMode = RK_RC_H264_VBR;
  venc.gop = static_cast<uint32_t>(s.gop);
  venc.srcFrameRateNum = venc.dstFrameRateNum = static_cast<uint32_t>(s.fps);
  venc.srcFrameRateDen = venc.dstFrameRateDen = 1;
  venc.maxBitRate = static_cast<uint32_t>(s.bitRate);
  return venc;
}

int BuildPipeline(const rkmedia_standin::H264Settings& s,
                  int sourceWidth,
                  int sourceHeight,
                  RkOutCallback callback) {
  RkViAttr vi;
  vi.devicePath = "/dev/video0";
  vi.width = static_cast<uint32_t>(sourceWidth);
  vi.height = static_cast<uint32_t>(sourceHeight);
  vi.imageType = RK_IMAGE_NV16;
  vi.bufferCount = 3;
  vi.bufferType = 1;
  // Both calls run, and ret is nonzero when either returned nonzero.
  int ret = RK_MPI_VI_SetChnAttr(0, 0, &vi) | RK_MPI_VI_EnableChn(0, 0);
  if (ret)
    return ret;
  const RkVencAttr venc = VencAttr(s);
  if ((ret = RK_MPI_VENC_CreateChn(0, &venc)))
    return ret;
  RkRgaAttr rga;
  // The RGA converts NV16 at the source size to NV12 at the encoder's size, with strides equal to
  // the widths.
  rga.input = {RK_IMAGE_NV16, 0, 0, vi.width, vi.height, vi.width, vi.height};
  rga.output = {RK_IMAGE_NV12, 0, 0, venc.width, venc.height, venc.width, venc.height};
  rga.ownBufferPool = true;
  rga.bufferCount = 3;
  // The chain stops at the first nonzero result and returns it. Steps already done stay in place,
  // and TearDownWhatIsThere removes them. The encoder's callback is registered before the RGA is
  // bound to it.
  if ((ret = RK_MPI_RGA_CreateChn(0, &rga)) || (ret = RK_MPI_SYS_Bind(&kVi, &kRga)) ||
      (ret = RK_MPI_SYS_RegisterOutCb(&kVenc, callback)) || (ret = RK_MPI_SYS_Bind(&kRga, &kVenc)))
    return ret;
  return 0;
}

int TearDownPipeline() {
  // Waiting for acknowledgements is switched off first. The steps then undo BuildPipeline in
  // reverse order and stop at the first failure.
  easymedia::setSupportWaitAck(false, false);
  int ret;
  if ((ret = RK_MPI_SYS_UnBind(&kRga, &kVenc)) || (ret = RK_MPI_SYS_UnBind(&kVi, &kRga)) ||
      (ret = RK_MPI_RGA_DestroyChn(0)) || (ret = RK_MPI_VENC_DestroyChn(0)) ||
      (ret = RK_MPI_VI_DisableChn(0, 0)))
    return ret;
  return 0;
}

void TearDownWhatIsThere() {
  // Every result is ignored so that each step is tried, including a VI to VENC binding, which
  // cleans up after a partial build.
  RK_MPI_SYS_UnBind(&kRga, &kVenc);
  RK_MPI_SYS_UnBind(&kVi, &kRga);
  RK_MPI_SYS_UnBind(&kVi, &kVenc);
  RK_MPI_RGA_DestroyChn(0);
  RK_MPI_VENC_DestroyChn(0);
  RK_MPI_VI_DisableChn(0, 0);
}

std::string Joined(const std::vector<std::string>& units) {
  std::string all;
  // Units are joined in the order they were recorded.
  for (const std::string& u : units)
    all += u;
  return all;
}

}  // namespace rktest
