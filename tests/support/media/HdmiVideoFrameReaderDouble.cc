#include "tests/support/media/HdmiVideoFrameReaderDouble.h"

#include <cstring>
#include <mutex>

#include "base/digest.h"
#include "base/logging.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/rkmedia.h"

namespace {

// The reader the SDK callback hands frames to. The lock keeps the reader from going away while a
// callback is inside it.
std::mutex g_ReaderLock;
HdmiVideoFrameReaderDouble* g_Reader = nullptr;  // guarded by g_ReaderLock

const RkChannel kVi = {RK_MODULE_VI, 0, 0};
const RkChannel kRga = {RK_MODULE_RGA, 0, 0};
const RkChannel kVenc = {RK_MODULE_VENC, 0, 0};

// SDK output thread: copies the frame out of the media buffer for the reader and gives the buffer
// back in every case.
void OnVideoPacket(RkMediaBuffer* buffer) {
  // Held wide: on the 32-bit device a size_t cannot exceed the frame's 32-bit length anyway.
  const uint64_t size = RK_MPI_MB_GetSize(buffer);
  const void* bytes = RK_MPI_MB_GetPtr(buffer);
  if (size > 0 && size <= UINT32_MAX && bytes) {
    unsigned char* copy = new unsigned char[static_cast<size_t>(size)];
    memcpy(copy, bytes, static_cast<size_t>(size));
    bool taken = false;
    {
      std::lock_guard<std::mutex> lock(g_ReaderLock);
      if (g_Reader)
        taken = g_Reader->OnImageFrame(copy, static_cast<uint32_t>(size));
    }
    if (!taken)
      delete[] copy;
  }
  RK_MPI_MB_ReleaseBuffer(buffer);
}

}  // namespace

HdmiFrameBufferDouble::HdmiFrameBufferDouble() {}

HdmiFrameBufferDouble::~HdmiFrameBufferDouble() {
  delete[] packet_.data;
  delete packet_.timestamp;
}

void HdmiFrameBufferDouble::SetData(unsigned char* data, uint32_t size, uint32_t* timestamp) {
  delete[] packet_.data;
  delete packet_.timestamp;
  packet_.data = data;
  packet_.size = size;
  packet_.timestamp = timestamp;
}

VSFramePacketData* HdmiFrameBufferDouble::GetPacketData() {
  return packet_.data ? &packet_ : nullptr;
}

HdmiFrameBufferListDouble::HdmiFrameBufferListDouble() {}

HdmiFrameBufferListDouble::~HdmiFrameBufferListDouble() {
  for (HdmiFrameBufferDouble* buffer : buffers_)
    delete buffer;
}

bool HdmiFrameBufferListDouble::Init() {
  return true;
}

bool HdmiFrameBufferListDouble::SetupBuffers(int count, PMSRect, PMSRect) {
  std::lock_guard<std::mutex> lock(mu_);
  for (HdmiFrameBufferDouble* buffer : buffers_)
    delete buffer;
  buffers_.clear();
  current_ = 0;
  for (int i = 0; i < count; ++i)
    buffers_.push_back(new HdmiFrameBufferDouble);
  return true;
}

VSFrameBuffer* HdmiFrameBufferListDouble::GetFirst() {
  std::lock_guard<std::mutex> lock(mu_);
  current_ = 0;
  return buffers_.empty() ? nullptr : buffers_[current_];
}

VSFrameBuffer* HdmiFrameBufferListDouble::GetCurrent() {
  std::lock_guard<std::mutex> lock(mu_);
  return buffers_.empty() ? nullptr : buffers_[current_];
}

void HdmiFrameBufferListDouble::Next() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!buffers_.empty())
    current_ = (current_ + 1) % static_cast<int>(buffers_.size());
}

HdmiVideoFrameReaderDouble::HdmiVideoFrameReaderDouble(const HdmiCaptureOptions& options)
    : m_Options(options) {
  std::lock_guard<std::mutex> lock(g_ReaderLock);
  if (!g_Reader)
    g_Reader = this;
}

HdmiVideoFrameReaderDouble::~HdmiVideoFrameReaderDouble() {
  // The SDK calls back until its pipeline is gone.
  if (m_State == kStarted)
    Stop();
  {
    std::lock_guard<std::mutex> lock(g_ReaderLock);
    if (g_Reader == this)
      g_Reader = nullptr;
  }
  delete m_pFrameBufferList;
  for (Slot& slot : m_FrameSlots) {
    delete[] slot.data;
    delete slot.timestamp;
  }
}

bool HdmiVideoFrameReaderDouble::Exists() {
  std::lock_guard<std::mutex> lock(g_ReaderLock);
  return g_Reader != nullptr;
}

bool HdmiVideoFrameReaderDouble::Init() {
  delete m_pFrameBufferList;
  m_pFrameBufferList = new HdmiFrameBufferListDouble;
  m_State = kInitialised;
  return true;
}

void HdmiVideoFrameReaderDouble::Start() {
  const HdmiCaptureOptions& o = m_Options;
  if (o.sourceWidth <= 0 || o.sourceHeight <= 0 || o.fps <= 0) {
    LOG(LS_ERROR) << "no usable HDMI source";
    return;
  }
  if (m_FrameWidth > o.sourceWidth)
    m_FrameWidth = o.sourceWidth;
  if (m_FrameHeight > o.sourceHeight)
    m_FrameHeight = o.sourceHeight;
  BuildPipeline();
  m_State = kStarted;
}

void HdmiVideoFrameReaderDouble::Stop() {
  if (m_State != kStopped)
    TearDownPipeline();
  m_State = kStopped;
}

void HdmiVideoFrameReaderDouble::Suspend() {}

void HdmiVideoFrameReaderDouble::Resume() {}

PMSRect HdmiVideoFrameReaderDouble::GetFrameSize() {
  return PMSRect();
}

VSFrameBufferList* HdmiVideoFrameReaderDouble::GetFrameBufferList() {
  return m_pFrameBufferList;
}

VSFrameBufferList* HdmiVideoFrameReaderDouble::SetupBuffers(int count, PMSRect output) {
  delete m_pFrameBufferList;
  m_FrameWidth = static_cast<int>(output.width);
  m_FrameHeight = static_cast<int>(output.height);
  m_pFrameBufferList = new HdmiFrameBufferListDouble;
  m_pFrameBufferList->Init();
  m_pFrameBufferList->SetupBuffers(count, output, output);
  return m_pFrameBufferList;
}

bool HdmiVideoFrameReaderDouble::CaptureFrameToFrameBuffer(VSFrameBuffer*,
                                                           PMSRect,
                                                           PMSRect,
                                                           PMSRect) {
  return false;
}

bool HdmiVideoFrameReaderDouble::CaptureFrameToFrameBuffer(VSFrameBuffer* buffer) {
  HdmiFrameBufferDouble* own = dynamic_cast<HdmiFrameBufferDouble*>(buffer);
  if (!own)
    return false;
  talk_base::CritScope lock(&m_Lock);
  Slot& slot = m_FrameSlots[m_ReadIndex];
  if (slot.size == 0)
    return false;
  own->SetData(slot.data, slot.size, slot.timestamp);
  slot = Slot();
  m_ReadIndex = (m_ReadIndex + 1) % 2;
  if (m_bAckPending && m_FrameSlots[0].size == 0 && m_FrameSlots[1].size == 0) {
    easymedia::receivedAck();
    m_bAckPending = false;
  }
  return true;
}

std::set<std::string> HdmiVideoFrameReaderDouble::DroppedDigests() {
  talk_base::CritScope lock(&m_Lock);
  return m_DroppedDigests;
}

void HdmiVideoFrameReaderDouble::Reconfigure(unsigned int, int) {}

void HdmiVideoFrameReaderDouble::OnReconfigure(unsigned int, int code) {
  m_ReconfigCode = code;
  if (code == 100)
    SignalFrameReaderReconfig(0, nullptr);
  else if (code >= 101 && code <= 103)
    SignalFrameReaderReconfig(code, nullptr);
}

void HdmiVideoFrameReaderDouble::Reconfigure() {
  if (m_ReconfigCode != 101)
    return;
  TearDownPipeline();
  BuildPipeline();
}

void HdmiVideoFrameReaderDouble::Reconfigure(int code) {
  m_ReconfigCode = code;
  Reconfigure();
}

bool HdmiVideoFrameReaderDouble::OnImageFrame(unsigned char* data, uint32_t size) {
  if (size == 0)
    return false;  // a free slot is one of size 0: an empty frame could not be told from it
  {
    talk_base::CritScope lock(&m_Lock);
    Slot& slot = m_FrameSlots[m_WriteIndex];
    if (slot.size != 0) {
      LOG(LS_ERROR) << "video frame slot " << m_WriteIndex << " still full; frame dropped";
      ++m_Dropped;
      m_DroppedDigests.insert(
          talk_base::MD5(std::string(reinterpret_cast<const char*>(data), size)));
      return false;
    }
    slot.size = size;
    slot.data = data;
    slot.timestamp = new uint32_t(getTimestamp());
    m_WriteIndex = (m_WriteIndex + 1) % 2;
    // The slot after the new write index is the one just filled, so the acknowledgement is left
    // to the producer's taking of the frame.
    if (!m_bAckPending) {
      if (m_FrameSlots[(m_WriteIndex + 1) % 2].size == 0)
        easymedia::receivedAck();
      else
        m_bAckPending = true;
    }
  }
  // Outside the ring's lock: the reader stage's worker takes the frame under it.
  SignalFrameReady();
  return true;
}

void HdmiVideoFrameReaderDouble::BuildPipeline() {
  const HdmiCaptureOptions& o = m_Options;
  RkViAttr vi;
  vi.devicePath = "/dev/video0";
  vi.width = static_cast<uint32_t>(o.sourceWidth);
  vi.height = static_cast<uint32_t>(o.sourceHeight);
  vi.imageType = RK_IMAGE_NV16;
  vi.bufferCount = 3;
  vi.bufferType = 1;
  if ((RK_MPI_VI_SetChnAttr(0, 0, &vi) | RK_MPI_VI_EnableChn(0, 0)) != 0) {
    LOG(LS_ERROR) << "video input not made";
    return;
  }
  RkVencAttr venc;
  venc.codec = RK_CODEC_H264;
  venc.imageType = RK_IMAGE_NV12;
  venc.virtualWidth = venc.width = static_cast<uint32_t>(m_FrameWidth);
  venc.virtualHeight = venc.height = static_cast<uint32_t>(m_FrameHeight);
  venc.profile = o.profile;
  venc.rcMode = RK_RC_H264_VBR;
  venc.gop = o.gop;
  venc.srcFrameRateNum = venc.dstFrameRateNum = static_cast<uint32_t>(o.fps);
  venc.srcFrameRateDen = venc.dstFrameRateDen = 1;
  venc.maxBitRate = o.bitRate;
  if (RK_MPI_VENC_CreateChn(0, &venc) != 0) {
    LOG(LS_ERROR) << "encoder channel not made";
    return;
  }
  RkRgaAttr rga;
  rga.input = {RK_IMAGE_NV16, 0, 0, vi.width, vi.height, vi.width, vi.height};
  rga.output = {RK_IMAGE_NV12, 0, 0, venc.width, venc.height, venc.width, venc.height};
  rga.ownBufferPool = true;
  rga.bufferCount = 3;
  // On before the road is whole, unlike the product's reader (which turns it on after the last
  // binding): this Start runs on the producer's reader thread, and a test that steps frames
  // meanwhile would otherwise see them leave unpaced and overrun the ring. Tests still wait for
  // the paced road (rkmedia_test::WaitFlowControlled), as they must with the product's reader.
  easymedia::setSupportWaitAck(true, true);
  if (RK_MPI_RGA_CreateChn(0, &rga) != 0 || RK_MPI_SYS_Bind(&kVi, &kRga) != 0 ||
      RK_MPI_SYS_RegisterOutCb(&kVenc, OnVideoPacket) != 0 || RK_MPI_SYS_Bind(&kRga, &kVenc) != 0) {
    easymedia::setSupportWaitAck(false, false);
    LOG(LS_ERROR) << "capture pipeline left half built";
    return;
  }
}

void HdmiVideoFrameReaderDouble::TearDownPipeline() {
  easymedia::setSupportWaitAck(false, false);
  if (RK_MPI_SYS_UnBind(&kRga, &kVenc) != 0 || RK_MPI_SYS_UnBind(&kVi, &kRga) != 0 ||
      RK_MPI_RGA_DestroyChn(0) != 0 || RK_MPI_VENC_DestroyChn(0) != 0 ||
      RK_MPI_VI_DisableChn(0, 0) != 0)
    LOG(LS_ERROR) << "capture pipeline tear-down stopped at a failure";
}
