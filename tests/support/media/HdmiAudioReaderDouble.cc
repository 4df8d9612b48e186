/*
 * Simulates the HDMI audio reader on the media SDK's audio input. Start sets up and starts input
 * channel 0 and launches a capture thread. That thread fetches each buffer, copies at most one
 * packet out, gives the buffer back and pushes the copy as an AudioPackage of kind 1. OnAudioFrame
 * checks m_bStarted and emits under m_Lock, so Stop and the destructor clear the flag under that
 * lock and thereby wait out a packet in flight. StopCapture then wakes and joins the thread; the
 * pull-side calls hand out nothing.
 */
#include "tests/support/media/HdmiAudioReaderDouble.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "common/PMThreadUtils.h"
#include "platform/rkmedia/rkmedia.h"

namespace {

// Counts live readers; Exists reports whether any is above zero.
std::atomic<int> g_AudioReaders{0};

}  // namespace

HdmiAudioReaderDouble::HdmiAudioReaderDouble(uint32_t sourceRate) : m_SourceRate(sourceRate) {
  ++g_AudioReaders;
}

HdmiAudioReaderDouble::~HdmiAudioReaderDouble() {
  {
    talk_base::CritScope lock(&m_Lock);
    m_bStarted = false;
  }
  StopCapture();
  --g_AudioReaders;
}

bool HdmiAudioReaderDouble::Exists() {
  return g_AudioReaders > 0;
}

bool HdmiAudioReaderDouble::Init() {
  m_AudioConfig.codec = 15;
  // A source rate of 0 falls back to 48000, while 44100 stays 44100. 1024 frames of 2 channels at
  // 2 bytes give the 4096-byte kPacketBytes.
  m_AudioConfig.sampleRate = m_SourceRate ? m_SourceRate : 48000;
  m_AudioConfig.bitsPerSample = 16;
  m_AudioConfig.channels = 2;
  m_AudioConfig.bytesPerSample = 2;
  m_AudioConfig.frameSize = 1024;
  m_AudioConfig.integerSamples = 1;
  return true;
}

void HdmiAudioReaderDouble::Start() {
  // The hardware start is skipped while a capture thread already runs. If input setup fails,
  // m_bStarted is still set below but no packets ever come.
  if (!m_bCapturing) {
    RkAiAttr attr;
    attr.deviceName = "default";
    attr.sampleFormat = RK_SAMPLE_S16;
    attr.channels = 2;
    attr.sampleRate = m_AudioConfig.sampleRate ? m_AudioConfig.sampleRate : 48000;
    attr.samplesPerBuffer = 1024;
    // The bitwise OR calls both setup functions before testing, and a nonzero result from either
    // counts as failure.
    if ((RK_MPI_AI_SetChnAttr(0, &attr) | RK_MPI_AI_EnableChn(0)) != 0 ||
        RK_MPI_AI_StartStream(0) != 0) {
      LOG(LS_ERROR) << "audio input not started";
    } else {
      m_bCapturing = true;
      m_CaptureThread = std::thread(&HdmiAudioReaderDouble::CaptureLoop, this);
    }
  }
  talk_base::CritScope lock(&m_Lock);
  m_bStarted = true;
}

void HdmiAudioReaderDouble::Stop() {
  {
    talk_base::CritScope lock(&m_Lock);
    m_bStarted = false;
  }
  StopCapture();
}

void HdmiAudioReaderDouble::StopCapture() {
  if (!m_bCapturing)
    return;
  m_bCapturing = false;
  // Wakes the capture thread's fetch.
  RK_MPI_AI_DisableChn(0);
  m_CaptureThread.join();
}

void HdmiAudioReaderDouble::Suspend() {}

void HdmiAudioReaderDouble::Resume() {}

unsigned int HdmiAudioReaderDouble::GetBufferSize() {
  return kPacketBytes;
}

int HdmiAudioReaderDouble::Read(void*) {
  return 0;
}

unsigned int HdmiAudioReaderDouble::GetNextPacketSize() {
  return 0;
}

void HdmiAudioReaderDouble::SelectSource(int id, std::string name) {
  m_SourceId = id;
  m_SourceName = name;
}

void HdmiAudioReaderDouble::CaptureLoop() {
  unsigned char packet[kPacketBytes];
  while (m_bCapturing) {
    RkMediaBuffer* buffer = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1);
    if (!buffer)
      continue;
    // A longer buffer is cut to one packet; the buffer goes back in every case.
    const size_t size = std::min<size_t>(RK_MPI_MB_GetSize(buffer), kPacketBytes);
    const uint32_t time = getTimestamp();
    const void* bytes = RK_MPI_MB_GetPtr(buffer);
    if (bytes && size > 0)
      memcpy(packet, bytes, size);
    // Released before emitting, so no SDK buffer stays held while the slots run on the local copy.
    RK_MPI_MB_ReleaseBuffer(buffer);
    if (bytes && size > 0)
      OnAudioFrame(packet, static_cast<uint32_t>(size), time);
  }
}

void HdmiAudioReaderDouble::OnAudioFrame(unsigned char* data, uint32_t size, uint32_t time) {
  talk_base::CritScope lock(&m_Lock);
  if (!m_bStarted)
    return;
  AudioPackage package;
  package.length = size;
  package.data = data;
  package.timestamp = time;
  SignalAudioDataReady(1, &package);
}
