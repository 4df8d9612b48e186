#include "linux/RV1126/desktop/AudioReaderRV1126HDMI.h"

#include <stdio.h>

#include <algorithm>
#include <cstring>

#include "PMFeature/PMFeatureScopes.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "base/threadregistry.h"
#include "common/FacilityManager.h"
#include "common/PMThreadUtils.h"
#include "linux/RV1126/desktop/RV1126BridgeAttributes.h"
#include "linux/RV1126/desktop/RV1126HDMIAudioReaderFactory.h"
#include "linux/RV1126/desktop/RV1126HDMICapture.h"
#include "platform/rkmedia/rkmedia.h"

AudioReaderRV1126HDMI* g_RV1126AudioReader = nullptr;

namespace {

// The configuration record's fixed words.
const uint32_t kAudioSourceCode = 15;
const uint32_t kBitsPerSample = 16;
const uint32_t kChannels = 2;
const uint32_t kBytesPerSample = 2;
const uint32_t kIntegerSamples = 1;
// Data-ready kind of an audio packet.
const int kAudioKind = 1;
const char kAudioSourceKey[] = "PM_Cam_Config_Audio_Source";
// A fetch that comes back empty while capture is on (audio input failed to start, say) is tried
// again after this pause, so that the capture thread does not spin until it is switched off.
const int kFetchRetryMs = 10;

std::mutex& ReaderLock() {
  static std::mutex* lock = new std::mutex;  // used up to the process's exit
  return *lock;
}

}  // namespace

RV1126AudioReaderAccess::RV1126AudioReaderAccess() : lock_(ReaderLock()) {}

RV1126AudioReaderAccess::~RV1126AudioReaderAccess() {}

void forward_audio_frame(unsigned char* data, int size, unsigned int time) {
  if (AudioReaderRV1126HDMI* reader = g_RV1126AudioReader)
    reader->OnAudioFrame(data, size, time);
}

AudioReaderRV1126HDMI::AudioReaderRV1126HDMI() : m_Wake(true, false) {
  g_RV1126HDMIAudioReaderConfig.SignalConfigChanged.connect(
      this, &AudioReaderRV1126HDMI::OnConfigChanged);
}

AudioReaderRV1126HDMI::~AudioReaderRV1126HDMI() {
  g_RV1126HDMIAudioReaderConfig.SignalConfigChanged.disconnect(this);
  {
    RV1126AudioReaderAccess access;
    // A capture thread left running would hand its packets to a reader that is gone.
    SetRkAudioRunning(false);
    if (access.get() == this)
      access.Set(nullptr);
  }
  LOG(LS_ERROR) << "AudioReaderRV1126HDMI  set g_RV1126AudioReader = NULL";
}

// 1. The calling thread's feature board.
// 2. The bridge's sampling rate, 48000 Hz when it reports none (audio input then runs at 48000
//    too). The frame size is 1024 samples whatever the board says: every packet carries 1024
//    frames, and the receiver sizes its audio queue and its gap check by the announced size.
// 3. The four words that are logged.
// 4. The pull queue, emptied.
bool AudioReaderRV1126HDMI::Init() {
  m_pFeatureBoard = static_cast<PMFeatureBulletinBoard*>(
      FacilityManager::GetFacilityManager()->GetThreadFacility(kPMFeatureBoardFacility));
  int rate = 0;
  Get_Src_Sampling_Rate(&rate);
  m_AudioConfig.codec = kAudioSourceCode;
  m_AudioConfig.sampleRate = static_cast<uint32_t>(rate > 0 ? rate : kRV1126AudioDefaultRate);
  m_AudioConfig.bitsPerSample = kBitsPerSample;
  m_AudioConfig.channels = kChannels;
  m_AudioConfig.bytesPerSample = kBytesPerSample;
  m_AudioConfig.frameSize = kRV1126AudioSamplesPerBuffer;
  m_AudioConfig.integerSamples = kIntegerSamples;
  m_AudioConfig.reserved = 0;
  LOG(LS_INFO) << "Codec format = " << m_AudioConfig.codec;
  LOG(LS_INFO) << "Sampling rate = " << m_AudioConfig.sampleRate;
  LOG(LS_INFO) << "Bits per sample = " << m_AudioConfig.bitsPerSample;
  LOG(LS_INFO) << "Channels = " << m_AudioConfig.channels;
  talk_base::CritScope lock(&m_Lock);
  for (int i = 0; i < kQueueEntries; ++i) {
    m_PacketBuffers[i].reset(new unsigned char[kPacketBytes]);
    m_PacketCapacity[i] = kPacketBytes;
    m_PacketSize[i] = 0;
  }
  m_ReadIndex = 0;
  return true;
}

void AudioReaderRV1126HDMI::Start() {
  talk_base::CritScope lock(&m_Lock);
  m_bStarted = true;
}

void AudioReaderRV1126HDMI::Stop() {
  talk_base::CritScope lock(&m_Lock);
  m_bStarted = false;
}

void AudioReaderRV1126HDMI::Suspend() {}

void AudioReaderRV1126HDMI::Resume() {}

unsigned int AudioReaderRV1126HDMI::GetBufferSize() {
  talk_base::CritScope lock(&m_Lock);
  return static_cast<unsigned int>(m_PacketCapacity[m_ReadIndex]);
}

int AudioReaderRV1126HDMI::Read(void*) {
  talk_base::CritScope lock(&m_Lock);
  while (m_PacketSize[m_ReadIndex] > 0 && m_bStarted) {
    AudioPackage package;
    package.length = m_PacketSize[m_ReadIndex];
    package.data = m_PacketBuffers[m_ReadIndex].get();
    package.timestamp = 0;
    SignalAudioDataReady(kAudioKind, &package);
    m_PacketSize[m_ReadIndex] = 0;
    m_ReadIndex = (m_ReadIndex + 1) % kQueueEntries;
  }
  return 0;
}

unsigned int AudioReaderRV1126HDMI::GetNextPacketSize() {
  talk_base::CritScope lock(&m_Lock);
  return static_cast<unsigned int>(m_PacketSize[m_ReadIndex]);
}

void AudioReaderRV1126HDMI::SelectSource(int id, std::string name) {
  m_SourceId = id;
  m_SourceName = name;
}

void AudioReaderRV1126HDMI::OnConfigChanged(const std::string& key, PMObj& value) {
  if (key == kAudioSourceKey)
    SetSelectedAudioDevice(value.GetStr());
}

void AudioReaderRV1126HDMI::SetSelectedAudioDevice(const char*) {}

bool AudioReaderRV1126HDMI::GetRkAudioRunning() {
  return m_bRkAudioRunning.load();
}

void AudioReaderRV1126HDMI::SetRkAudioRunning(bool running) {
  std::lock_guard<std::mutex> lock(m_SwitchLock);
  if (running == m_bRkAudioRunning.load())
    return;
  m_bRkAudioRunning = running;
  LOG(LS_INFO) << "void AudioReaderRV1126HDMI::SetRkAudioRunning(bool)"
               << ": " << running;
  if (!running) {
    m_Wake.Set();
    RK_MPI_AI_DisableChn(0);
    LOG(LS_INFO) << "AI_DisableChn";
    if (m_bThreadRecorded) {
      pthread_join(m_CaptureThread, nullptr);
      talk_base::ThreadEnded();
      m_bThreadRecorded = false;
    }
    return;
  }
  m_Wake.Reset();
  talk_base::ThreadStarted();
  if (pthread_create(&m_CaptureThread, nullptr, &AudioReaderRV1126HDMI::Event_Thread_Process_Audio,
                     this) != 0) {
    talk_base::ThreadEnded();
    printf("%s: failed to create thread Thread_Process_Audio!\r\n", "SetRkAudioRunning");
    fflush(stdout);
    return;
  }
  m_bThreadRecorded = true;
}

void* AudioReaderRV1126HDMI::Event_Thread_Process_Audio(void* reader) {
  if (reader)
    static_cast<AudioReaderRV1126HDMI*>(reader)->Thread_Process_Audio();
  return nullptr;
}

// 1. The next buffer of audio input 0, waiting as long as it takes: switching off disables the
//    channel, which ends the wait empty-handed.
// 2. At most one packet's bytes are kept (a longer buffer loses its tail), stamped with the
//    capture time, copied, and the buffer goes back to the SDK before the packet is handed on.
void AudioReaderRV1126HDMI::Thread_Process_Audio() {
  unsigned char packet[kPacketBytes];
  while (m_bRkAudioRunning.load()) {
    RkMediaBuffer* buffer = RK_MPI_SYS_GetMediaBuffer(RK_MODULE_AI, 0, -1);
    if (!buffer) {
      if (m_bRkAudioRunning.load())
        m_Wake.Wait(kFetchRetryMs);
      continue;
    }
    const size_t available = RK_MPI_MB_GetSize(buffer);
    const void* bytes = RK_MPI_MB_GetPtr(buffer);
    const int size = bytes ? static_cast<int>(std::min<size_t>(available, kPacketBytes)) : 0;
    const unsigned int time = getTimestamp();
    if (size > 0)
      memcpy(packet, bytes, static_cast<size_t>(size));
    RK_MPI_MB_ReleaseBuffer(buffer);
    if (size > 0)
      forward_audio_frame(packet, size, time);
  }
}

bool AudioReaderRV1126HDMI::OnAudioFrame(unsigned char* data, int size, unsigned int time) {
  talk_base::CritScope lock(&m_Lock);
  if (size > 0 && m_bStarted) {
    AudioPackage package;
    package.length = size;
    package.data = data;
    package.timestamp = time;
    SignalAudioDataReady(kAudioKind, &package);
  }
  return true;
}
