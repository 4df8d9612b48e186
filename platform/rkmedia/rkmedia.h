// The calls of the device's media SDK that capture and encode HDMI picture and sound: video
// input, scaler, encoder, audio input, channel binding, output callbacks, media buffers and the
// encoder's wait-for-acknowledge flow control. Our own declarations of the calls the system
// makes; the attribute records hold what the system sets, numbered as the SDK numbers them.
//
// Every call may be made from any thread; set-up and tear-down calls are serialised inside and
// return 0 on success, non-zero on failure. Encoded frames leave through the registered output
// callback on the SDK's own output thread; the callback may call the media-buffer calls,
// RK_MPI_VENC_SetFps, RK_MPI_VENC_SetBitrate and easymedia::receivedAck, and nothing else of the
// SDK. No callback runs once the call that
// breaks the chain (unbind, destroy, disable) has returned.
//
// Library pm_rkmedia, this PC's stand-in for these calls. Its video is a synthetic HDMI picture
// encoded with libavcodec's libx264 or libx265 (native builds) or recorded Annex B streams replayed
// unit by unit (the ARM build has only these); its audio a tone as PCM, or AAC (libavcodec's
// encoder, or recorded ADTS frames). The encoder's retuning calls take effect: RK_MPI_VENC_SetFps
// paces the frames after the next one at the new rate, RK_MPI_VENC_SetBitrate holds from the next
// key frame on (the replayed units keep their recorded size). Tests drive it through
// rkmedia_test_seam.h (source, back end, stepped delivery, injected failures, the units delivered
// and the calls made); a program that runs on its own sets it up by the environment variables
// PM_RKMEDIA_* (standin_environment.h: source, back end, replay files of video and audio, libx265's
// thread pool, a record of each video unit and of each logged call, a report at exit of the
// channels and buffers left).
#ifndef PLATFORM_RKMEDIA_RKMEDIA_H_
#define PLATFORM_RKMEDIA_RKMEDIA_H_

#include <cstddef>
#include <cstdint>

// Module ids.
enum RkModule {
  RK_MODULE_VENC = 4,
  RK_MODULE_VI = 9,
  RK_MODULE_AI = 11,
  RK_MODULE_RGA = 17,
};

// Image types.
enum RkImageType {
  RK_IMAGE_NV12 = 4,
  RK_IMAGE_NV16 = 10,
};

// Codec ids.
enum RkCodec {
  RK_CODEC_H264 = 6,
  RK_CODEC_H265 = 7,
};

// Sample formats.
enum RkSampleFormat {
  RK_SAMPLE_S16 = 1,
};

// Encoder rate-control modes.
enum RkRcMode {
  RK_RC_H264_CBR = 1,
  RK_RC_H264_VBR = 2,
  RK_RC_H265_CBR = 6,
};

// One channel of one module.
struct RkChannel {
  int32_t module = 0;  // RkModule
  int32_t device = 0;
  int32_t channel = 0;
};

struct RkViAttr {
  const char* devicePath = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t imageType = 0;  // RkImageType
  uint32_t bufferCount = 0;
  int32_t bufferType = 0;  // 1: memory-mapped
  int32_t workMode = 0;    // 0: normal
};

// One side of the scaler.
struct RkRgaImage {
  int32_t imageType = 0;  // RkImageType
  uint32_t x = 0;
  uint32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t horizontalStride = 0;
  uint32_t verticalStride = 0;
};

struct RkRgaAttr {
  RkRgaImage input;
  RkRgaImage output;
  int32_t rotation = 0;
  bool ownBufferPool = false;
  uint32_t bufferCount = 0;
  int32_t flip = 0;
};

// The encoder's GOP structure beyond its length. All zero: the plain structure, one I frame
// followed by P frames up to the GOP's end.
struct RkVencGopMode {
  int32_t mode = 0;
  int32_t ipQpDelta = 0;  // QP of the I frame against the P frames
  uint32_t interval = 0;  // frames between long-term references; 0: none
};

struct RkVencAttr {
  int32_t codec = 0;      // RkCodec
  int32_t imageType = 0;  // RkImageType of the input
  uint32_t virtualWidth = 0;
  uint32_t virtualHeight = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t profile = 0;  // 66 baseline, 77 main, 100 high; H.265: 77 (main) only
  int32_t frameMode = 0;
  int32_t rotation = 0;
  int32_t rcMode = 0;  // RkRcMode
  uint32_t gop = 0;
  uint32_t srcFrameRateNum = 0;
  uint32_t srcFrameRateDen = 0;
  uint32_t dstFrameRateNum = 0;
  uint32_t dstFrameRateDen = 0;
  uint32_t maxBitRate = 0;  // bit/s
  RkVencGopMode gopMode;
};

struct RkAiAttr {
  const char* deviceName = nullptr;
  int32_t sampleFormat = 0;  // RkSampleFormat
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t samplesPerBuffer = 0;
  int32_t layout = 0;  // 0: normal
};

// A block of media owned by the SDK until it is released.
struct RkMediaBuffer;
// Receives each encoded frame on the SDK's output thread; must release it.
typedef void (*RkOutCallback)(RkMediaBuffer* buffer);

int RK_MPI_SYS_Init();

int RK_MPI_VI_SetChnAttr(int pipe, int channel, const RkViAttr* attr);
int RK_MPI_VI_EnableChn(int pipe, int channel);
int RK_MPI_VI_DisableChn(int pipe, int channel);

int RK_MPI_RGA_CreateChn(int channel, const RkRgaAttr* attr);
int RK_MPI_RGA_DestroyChn(int channel);

int RK_MPI_VENC_CreateChn(int channel, const RkVencAttr* attr);
int RK_MPI_VENC_DestroyChn(int channel);
// Changes the running encoder's output rate to |outNum|/|outDen| of an input rate of
// |inNum|/|inDen| frames per second: frames come at the output rate from the next one on, never
// faster than the video input delivers them. Non-zero for a channel that does not exist or a zero
// term. Never blocks beyond a short lock.
int RK_MPI_VENC_SetFps(int channel, int outNum, int outDen, int inNum, int inDen);
// Changes the running encoder's bit rate (bit/s), with its lower and upper bound; it takes effect
// at the next key frame. Non-zero for a channel that does not exist or a zero rate. Never blocks
// beyond a short lock.
int RK_MPI_VENC_SetBitrate(int channel, uint32_t bitRate, uint32_t minBitRate, uint32_t maxBitRate);

// Frames flow from |source| to |destination| while they are bound.
int RK_MPI_SYS_Bind(const RkChannel* source, const RkChannel* destination);
int RK_MPI_SYS_UnBind(const RkChannel* source, const RkChannel* destination);
// |callback| (null: none) receives every frame that |channel| puts out.
int RK_MPI_SYS_RegisterOutCb(const RkChannel* channel, RkOutCallback callback);
// The next buffer of |channel| of |module|: blocks up to |timeoutMs| (-1: no limit). Null on
// time-out, when the channel does not run, or when it is disabled while the call waits.
RkMediaBuffer* RK_MPI_SYS_GetMediaBuffer(int module, int channel, int timeoutMs);

int RK_MPI_AI_SetChnAttr(int channel, const RkAiAttr* attr);
int RK_MPI_AI_EnableChn(int channel);
int RK_MPI_AI_StartStream(int channel);
// Stops the channel and wakes a fetch that waits on it.
int RK_MPI_AI_DisableChn(int channel);

size_t RK_MPI_MB_GetSize(RkMediaBuffer* buffer);
void* RK_MPI_MB_GetPtr(RkMediaBuffer* buffer);
// Notes the buffer's time-stamp node before its release (a diagnostic of the SDK's); non-zero
// for a buffer the SDK did not hand out.
int RK_MPI_MB_TsNodeDump(RkMediaBuffer* buffer);
// Gives the buffer back to the SDK; non-zero for a buffer the SDK did not hand out.
int RK_MPI_MB_ReleaseBuffer(RkMediaBuffer* buffer);

namespace easymedia {
// Turns the encoder's wait-for-acknowledge flow control on or off: while it is on, the encoder
// holds each next frame until receivedAck() has been called for the one it delivered.
// |notVideoMode| is kept but changes nothing here.
void setSupportWaitAck(bool on, bool notVideoMode);
// The encoder may deliver its next frame. Any thread, the output callback included.
void receivedAck();
}  // namespace easymedia

#endif  // PLATFORM_RKMEDIA_RKMEDIA_H_
