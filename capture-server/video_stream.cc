/*
 * Builds and tears down the rkmedia capture and H.265 encoder chain. The encoder callback turns
 * each encoded packet into a heap copy on frame_queue, which the video sender drains. After any
 * dropped packet or flush, the queue starts again only at a packet that holds a random access
 * point. The queue depth seen at each packet tunes the encoder: a deep queue halves its bit rate
 * and frame rate, and a run of short queues brings them back. The bit rate itself comes from a
 * small text file read at each setup.
 */
#include "capture-server/video_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "capture-server/decimal.h"
#include "capture-server/quenlow_clock.h"
#include "capture-server/quenlow_log.h"
#include "capture-server/quenlow_state.h"
#include "common/PMRootPath.h"

// Counts short-queue packets in QueueEncodedPacket while connected; zeroed by each lowering, each
// restore and ResetVideoStream.
std::atomic<int> restore_count{0};

namespace {

constexpr int kChannel = 0;
constexpr const char* kBitrateFile = "/userdata/bitrate.txt";
// Above this many queued frames the whole backlog goes.
constexpr size_t kFlushDepth = 30;
// Above this many the encoder is lowered.
constexpr size_t kLowerDepth = 6;
// Short-queue callbacks after which the full rate comes back.
constexpr int kRestoreAfter = 19;
// Callback intervals longer than this are reported.
constexpr int64_t kLongIntervalMs = 68;

const RkChannel kVi = {RK_MODULE_VI, 0, kChannel};
const RkChannel kRga = {RK_MODULE_RGA, 0, kChannel};
const RkChannel kVenc = {RK_MODULE_VENC, 0, kChannel};

// Guarded by frame_queue_lock: nothing is queued until the next random access point.
bool wait_for_irap = true;

// Written by the encoder callback and zeroed by ResetVideoStream. A last_callback_ms of 0 means no
// callback yet.
std::atomic<int64_t> callback_count{0};
std::atomic<int64_t> last_callback_ms{0};

bool Full3840() {
  // Only 3840 encoded at 3840 counts here; 3840 scaled to 1920 takes the 1920 rates.
  return g_video_params.width == 3840 && g_video_params.destWidth == 3840;
}

void SetBitrate(int64_t rate) {
  // The band is 90% to 110% of |rate|, computed in double and truncated: 2,000,000 gives about
  // 1,800,000 to 2,200,000.
  const uint32_t minimum = static_cast<uint32_t>(static_cast<double>(rate) * 0.9);
  const uint32_t maximum = static_cast<uint32_t>(static_cast<double>(rate) * 1.1);
  const int ret = RK_MPI_VENC_SetBitrate(kChannel, static_cast<uint32_t>(rate), minimum, maximum);
  quenlow_log("RK_MPI_VENC_SetBitrate ret=%d \n", ret);
}

// Half the bit rate, and 20 of 30 or 30 of 60 frames a second.
void LowerEncoder() {
  if (Full3840())
    RK_MPI_VENC_SetFps(kChannel, 20, 1, 30, 1);
  else
    RK_MPI_VENC_SetFps(kChannel, 30, 1, 60, 1);
  // This halves mbps whatever the shape: 9,000,000 gives 4,500,000.
  SetBitrate(g_video_params.mbps / 2);
}

void RestoreEncoder() {
  if (Full3840()) {
    RK_MPI_VENC_SetFps(kChannel, 30, 1, 30, 1);
    SetBitrate(g_video_params.mbps);
  } else {
    RK_MPI_VENC_SetFps(kChannel, 60, 1, 60, 1);
    // The product is taken in 64 bits because mbps may reach 2,147,000,000, and five times that
    // does not fit in 32. 6,000,000 gives 5,000,000.
    SetBitrate(static_cast<int64_t>(g_video_params.mbps) * 5 / 6);
  }
}

void ReleaseMediaBuffer(RkMediaBuffer* buffer) {
  // Every path of venc_output_cb ends here, so each buffer the encoder hands over is released
  // once.
  RK_MPI_MB_TsNodeDump(buffer);
  RK_MPI_MB_ReleaseBuffer(buffer);
}

// A packet that was not queued: the queue must start again at a random access point.
void NoteDropped() {
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  wait_for_irap = true;
}

// Opens bitrate.txt, creating it with "9" while it is missing. Null when it cannot be created.
FILE* OpenBitrateFile(const std::string& path) {
  FILE* file = fopen(path.c_str(), "r");
  // Two passes: a file that is created but still cannot be opened is not tried for ever.
  for (int attempt = 0; !file && attempt < 2; ++attempt) {
    quenlow_log("can not find %s, exit the %s thread\n", path.c_str(), "create_video_streaming");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      quenlow_log("create %s fail\n", path.c_str());
      return nullptr;
    }
    // fchmod follows because open's mode is reduced by the process umask.
    fchmod(fd, 0666);
    const ssize_t written = write(fd, "9", 1);
    (void)written;
    close(fd);
    file = fopen(path.c_str(), "r");
  }
  return file;
}

}  // namespace

namespace quenlow {

int ParseBitrateText(const char* text, size_t length) {
  char buffer[128] = {};
  // At most 127 bytes are copied into a zeroed buffer, so the text is always terminated, even when
  // |length| is 0.
  memcpy(buffer, text, length < sizeof(buffer) - 1 ? length : sizeof(buffer) - 1);
  // Leading white space is skipped, as the C library's conversion does.
  const char* start = buffer;
  // The characters skipped are space and tab through carriage return, the set isspace uses in the
  // C locale.
  while (*start == ' ' || (*start >= '\t' && *start <= '\r'))
    ++start;
  const int32_t n = parse_decimal(start);
  // n x 1,000,000 must stay a 32-bit number.
  constexpr int32_t kLargest = 2147;
  // 2147 x 1,000,000 = 2,147,000,000 stays below 2,147,483,647, while 2148 would not. Negative
  // numbers pass through, and BitrateFor maps them to its default.
  return n > kLargest ? kLargest : n;
}

int BitrateFor(int n, int streamCount) {
  // More than one stream always gets 3,000,000. A single stream gets n million when n is above 1:
  // 9 gives 9,000,000, while 0, 1 or a negative n gives 4,000,000.
  if (streamCount > 1)
    return 3000000;
  return n > 1 ? n * 1000000 : 4000000;
}

bool HoldsRandomAccessPoint(const uint8_t* data, size_t length) {
  // The scan looks for 00 00 01 start codes that have a type byte after them, so a packet under 4
  // bytes never qualifies.
  for (size_t i = 0; i + 3 < length;) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = get_h265_nal_type(data[i + 3]);
      // In H.265, types 16 to 21 are the random access picture types and 32 is a video parameter
      // set; either one lets the queue begin here.
      if (type == 32 || (type >= 16 && type <= 21))
        return true;
      // After a start code of another type, the scan jumps past its three bytes.
      i += 3;
    } else {
      ++i;
    }
  }
  return false;
}

size_t DropQueuedFrames() {
  std::lock_guard<std::mutex> lock(frame_queue_lock);
  const size_t n = frame_queue.size();
  for (QueuedFrame& frame : frame_queue)
    free(frame.data);
  frame_queue.clear();
  // After a flush, the next frame queued must again hold a random access point.
  wait_for_irap = true;
  return n;
}

void QueueEncodedPacket(const uint8_t* data, size_t length) {
  // conn_state is read once, so the notify and the tuning below follow the same view of the
  // connection.
  const bool connected = tcp_stream.conn_state == 1;
  const bool irap = HoldsRandomAccessPoint(data, length);
  // A zero-length packet still gets one byte, so null means only a failed allocation; its queued
  // length stays 0.
  uint8_t* copy = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
  if (!copy) {
    quenlow_log("malloc failed! Line=%d\n", connected ? 1554 : 1531);
    NoteDropped();
    return;
  }
  if (length > 0)
    memcpy(copy, data, length);
  size_t n;
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(frame_queue_lock);
    // n is the depth before this packet is added.
    n = frame_queue.size();
    // A packet is queued once the gate is open, or when it opens the gate by holding a random
    // access point; otherwise its copy is freed below.
    if (!wait_for_irap || irap) {
      wait_for_irap = false;
      frame_queue.push_back({copy, length});
      queued = true;
      if (connected)
        frame_queue_cond.notify_one();
    }
  }
  if (!queued)
    free(copy);
  // The flush runs after the push, so this packet goes too. With 31 frames queued before, 32 are
  // freed and n becomes 32, which also passes the lowering test when connected.
  if (n > kFlushDepth) {
    quenlow_log(" delete all cache frame\n");
    n = DropQueuedFrames();
  }
  // While not connected, nothing is tuned and restore_count does not advance, but the queue still
  // grows until a flush.
  if (!connected)
    return;
  // A deep queue lowers the encoder on every such packet while the scene is 0, and the short-queue
  // run starts again from 0. In other scenes nothing changes.
  if (n > kLowerDepth) {
    if (sScene == 0) {
      fps_mode = 1;
      restore_count = 0;
      LowerEncoder();
    }
    return;
  }
  // The 20th short-queue packet since the count was zeroed restores the full rate, but only at
  // scene 0 with fps_mode still 1 from a lowering. Setting 255 then blocks further restores.
  if (++restore_count > kRestoreAfter && sScene == 0 && fps_mode == 1) {
    fps_mode = 255;
    restore_count = 0;
    RestoreEncoder();
  }
}

// Puts the gate back and zeroes the callback statistics and the restore count; the queue itself is
// left as it is.
void ResetVideoStream() {
  {
    std::lock_guard<std::mutex> lock(frame_queue_lock);
    wait_for_irap = true;
  }
  callback_count = 0;
  last_callback_ms = 0;
  restore_count = 0;
}

}  // namespace quenlow

int create_video_streaming() {
  const std::string path = PMRootPath(kBitrateFile);
  // A missing file is created, so only a file that cannot be created or read back returns -1.
  FILE* file = OpenBitrateFile(path);
  if (!file)
    return -1;
  char text[128] = {};
  const size_t got = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  const int n = quenlow::ParseBitrateText(text, got);
  quenlow_log("convert rate num is %d\n", n);
  // The log shows the single-stream rate, but the stored rate uses the current stream count: with
  // two or more streams, mbps is 3,000,000 whatever the file says.
  quenlow_log("vcfg.max_bps= %d\n", quenlow::BitrateFor(n, 0));
  g_video_params.mbps = quenlow::BitrateFor(n, sStreamCount);
  quenlow_log("g_video_params.mbps= %d\n", g_video_params.mbps.load());
  quenlow_log("g_video_params.width= %d,g_video_params.destWidth=%d\n", g_video_params.width.load(),
              g_video_params.destWidth.load());

  const int width = g_video_params.width;
  const int height = g_video_params.height;
  const int destWidth = g_video_params.destWidth;
  const int destHeight = g_video_params.destHeight;
  // Three cases: 1920 to 1920 is hd, and 3840 to 1920 goes through RGA. Every other pair, 3840 to
  // 3840 among them, binds the input straight to the encoder with the 30-frame settings.
  const bool hd = width == 1920 && destWidth == 1920;
  const bool scaled = !hd && width == 3840 && destWidth == 1920;
  if (scaled)
    quenlow_log("#CodecName:%s\n", "H265");
  else
    quenlow_log("#CodecName:%s,no RGA\n", "H265");
  quenlow_log("g_video_params.width=%d\n", width);
  quenlow_log("g_video_params.height=%d\n", height);
  quenlow_log("g_video_params.destWidth=%d\n", destWidth);
  quenlow_log("g_video_params.destHeight=%d\n", destHeight);

  RK_MPI_SYS_Init();
  RkViAttr vi;
  vi.devicePath = "/dev/video0";
  vi.width = static_cast<uint32_t>(width);
  vi.height = static_cast<uint32_t>(height);
  vi.imageType = RK_IMAGE_NV12;
  vi.bufferCount = 3;
  vi.bufferType = 1;
  vi.workMode = 0;
  int ret = RK_MPI_VI_SetChnAttr(0, kChannel, &vi);
  // The two results are ORed, so either failure gives -2 and no encoder is made.
  ret |= RK_MPI_VI_EnableChn(0, kChannel);
  if (ret) {
    quenlow_log("ERROR: create VI[0] error! ret=%d\n", ret);
    return -2;
  }

  RkVencAttr venc;
  venc.codec = RK_CODEC_H265;
  venc.imageType = RK_IMAGE_NV12;
  venc.virtualWidth = static_cast<uint32_t>(destWidth);
  venc.virtualHeight = static_cast<uint32_t>(destHeight);
  venc.profile = 77;
  venc.frameMode = 0;
  venc.width = static_cast<uint32_t>(destWidth);
  venc.height = static_cast<uint32_t>(destHeight);
  venc.rotation = 0;
  venc.rcMode = RK_RC_H265_CBR;
  // hd takes 60 frames in and puts out 40 or 60 by scene, capped at five sixths of mbps: 9,000,000
  // gives 7,500,000.
  if (hd) {
    venc.gop = 60;
    venc.srcFrameRateNum = 60;
    venc.dstFrameRateNum = sScene != 0 ? 40 : 60;
    venc.maxBitRate = static_cast<uint32_t>(static_cast<int64_t>(g_video_params.mbps) * 5 / 6);
  } else {
    venc.gop = 30;
    venc.srcFrameRateNum = 30;
    venc.dstFrameRateNum = 30;
    venc.maxBitRate = static_cast<uint32_t>(g_video_params.mbps.load());
  }
  venc.srcFrameRateDen = 1;
  venc.dstFrameRateDen = 1;
  ret = RK_MPI_VENC_CreateChn(kChannel, &venc);
  if (ret) {
    quenlow_log("ERROR: create VENC[0] error! ret=%d\n", ret);
    return -1;
  }

  if (!scaled) {
    ret = RK_MPI_SYS_RegisterOutCb(&kVenc, venc_output_cb);
    if (ret) {
      quenlow_log("ERROR: register output callback for VENC[0] error! ret=%d\n", ret);
      return -1;
    }
    ret = RK_MPI_SYS_Bind(&kVi, &kVenc);
    if (ret) {
      quenlow_log("Bind vi[0] to venc[0] failed! ret=%d\n", ret);
      return -1;
    }
    return 0;
  }
  // RGA converts the full input frame to the destination size in NV12 from its own pool of 2
  // buffers. VI is bound to RGA, then RGA to VENC.
  RkRgaAttr rga;
  rga.input = {RK_IMAGE_NV12,
               0,
               0,
               static_cast<uint32_t>(width),
               static_cast<uint32_t>(height),
               static_cast<uint32_t>(width),
               static_cast<uint32_t>(height)};
  rga.output = {RK_IMAGE_NV12,
                0,
                0,
                static_cast<uint32_t>(destWidth),
                static_cast<uint32_t>(destHeight),
                static_cast<uint32_t>(destWidth),
                static_cast<uint32_t>(destHeight)};
  rga.rotation = 0;
  rga.ownBufferPool = true;
  rga.bufferCount = 2;
  rga.flip = 0;
  ret = RK_MPI_RGA_CreateChn(kChannel, &rga);
  if (ret) {
    quenlow_log("Create rga[0] falied! ret=%d\n", ret);
    return -1;
  }
  ret = RK_MPI_SYS_Bind(&kVi, &kRga);
  if (ret) {
    quenlow_log("Bind vi[0] to rga[0] failed! ret=%d\n", ret);
    return -1;
  }
  ret = RK_MPI_SYS_RegisterOutCb(&kVenc, venc_output_cb);
  if (ret) {
    quenlow_log("ERROR: register output callback for VENC[0] error! ret=%d\n", ret);
    return -1;
  }
  quenlow_log("# Bind RGA[0] to VENC[0]....\n");
  ret = RK_MPI_SYS_Bind(&kRga, &kVenc);
  if (ret) {
    quenlow_log("Bind rga[0] to venc[0] failed! ret=%d\n", ret);
    return -1;
  }
  return 0;
}

int destroy_video_streaming() {
  const int width = g_video_params.width;
  const int destWidth = g_video_params.destWidth;
  int ret;
  // 1920 to 1920 and 3840 to 3840 unbind VI from VENC; any other pair takes the chain through RGA
  // apart.
  if ((width == 1920 && destWidth == 1920) || (width == 3840 && destWidth == 3840)) {
    ret = RK_MPI_SYS_UnBind(&kVi, &kVenc);
    if (ret) {
      quenlow_log("UnBind vi[0] to venc[0] failed! ret=%d\n", ret);
      return -1;
    }
    ret = RK_MPI_VENC_DestroyChn(kChannel);
    if (ret) {
      quenlow_log("ERROR: Destroy VENC[0] error! ret=%d\n", ret);
      return -1;
    }
    RK_MPI_VI_DisableChn(0, kChannel);
    return 0;
  }
  // Bindings are undone before the encoder is destroyed. The first failing step returns -1, and
  // the steps after it do not run.
  ret = RK_MPI_SYS_UnBind(&kVi, &kRga);
  if (ret) {
    quenlow_log("UnBind vi[0] to rga[0] failed! ret=%d\n", ret);
    return -1;
  }
  ret = RK_MPI_SYS_UnBind(&kRga, &kVenc);
  if (ret) {
    quenlow_log("UnBind rga[0] to vo[0] failed! ret=%d\n", ret);
    return -1;
  }
  ret = RK_MPI_VENC_DestroyChn(kChannel);
  if (ret) {
    quenlow_log("ERROR: Destroy VENC[0] error! ret=%d\n", ret);
    return -1;
  }
  RK_MPI_RGA_DestroyChn(kChannel);
  RK_MPI_VI_DisableChn(0, kChannel);
  return 0;
}

void venc_output_cb(RkMediaBuffer* buffer) {
  const size_t length = RK_MPI_MB_GetSize(buffer);
  const uint8_t* data = static_cast<const uint8_t*>(RK_MPI_MB_GetPtr(buffer));
  const int64_t now_ms = get_time_us() / 1000;
  // exchange stores this call's time and returns the previous one, which is 0 on the first call;
  // the long-interval report skips that case.
  const int64_t last_ms = last_callback_ms.exchange(now_ms);
  if (++callback_count % 300 == 0)
    quenlow_log("encode callback interval=%ld ms,last_call_time=%ld\n",
                static_cast<long>(now_ms - last_ms), static_cast<long>(last_ms));
  if (last_ms != 0 && now_ms - last_ms > kLongIntervalMs)
    quenlow_log("encode callback interval=%ld ms too long\n", static_cast<long>(now_ms - last_ms));

  // Outside STREAMING every packet is dropped and the gate is closed, so streaming always resumes
  // at a random access point. A null pointer with a nonzero size is dropped the same way.
  if (sStatu != STREAMING || (!data && length > 0)) {
    NoteDropped();
    ReleaseMediaBuffer(buffer);
    return;
  }
  // fps_mode 0, set by set_30fps, lowers the encoder once at the next packet while the scene is 0.
  // Since a restore needs fps_mode 1, this lowering stays until something sets 1.
  if (fps_mode == 0 && sScene == 0) {
    fps_mode = 255;
    LowerEncoder();
  }
  quenlow::QueueEncodedPacket(data, length);
  ReleaseMediaBuffer(buffer);
}

std::shared_ptr<easymedia::Flow> create_video_capture_flow(const std::string& device,
                                                           const std::string& outputDataType,
                                                           int width,
                                                           int height) {
  const std::string flow =
      "name=v4l2_capture_stream\nthread_model=sync\ninput_model=dropfront\n"
      "input_cache_num=5\n";
  const std::string stream = "use_libv4l2=1\ndevice=" + device +
                             "\nv4l2_capture_type=VIDEO_CAPTURE\nv4l2_mem_type=MEMORY_MMAP\n"
                             "frame_num=4\noutput_data_type=" +
                             outputDataType + "\nwidth=" + std::to_string(width) +
                             "\nheight=" + std::to_string(height) + "\n";
  const std::string param = easymedia::JoinFlowParam(flow, stream);
  quenlow_log("\n#VideoCapture flow param:\n%s\n", param.c_str());
  std::shared_ptr<easymedia::Flow> made = easymedia::CreateFlow("source_stream", param.c_str());
  // A failed flow is reported on stderr and returned as null, so callers must test the result.
  if (!made)
    fprintf(stderr, "Create flow %s failed\n", "source_stream");
  return made;
}

std::shared_ptr<easymedia::Flow> create_video_encoder_flow(const std::string& inputDataType,
                                                           const std::string& outputDataType,
                                                           const std::string& extraParam) {
  const std::string flow = "name=rkmpp\ninput_data_type=" + inputDataType +
                           "\noutput_data_type=" + outputDataType + "\nneed_extra_merge=1\n";
  // |extraParam| is joined directly before rc_mode=cbr, so it must be empty or end in a newline
  // for rc_mode to stand on its own line.
  const std::string param = easymedia::JoinFlowParam(flow, extraParam + "rc_mode=cbr\n");
  quenlow_log("\n#VideoEncoder flow param:\n%s\n", param.c_str());
  std::shared_ptr<easymedia::Flow> made = easymedia::CreateFlow("video_enc", param.c_str());
  if (!made)
    fprintf(stderr, "Create flow %s failed\n", "video_enc");
  quenlow_log("video_encoder_flow ****************\n");
  return made;
}

void clear_spsinfo() {
  // Empties the queue and closes the gate. fps_mode 1 then lets QueueEncodedPacket restore the
  // full rate after 20 short-queue packets at scene 0.
  quenlow::DropQueuedFrames();
  fps_mode = 1;
  quenlow_log("clear_spsinfo sStatu=%d,STREAMING=%d\n", sStatu.load(), STREAMING);
}
