#include "PMVideoStream/VideoStreamProducer/VSAudioReaderGen.h"

#include <algorithm>

#include "PMVideoStream/VideoStreamCommon/VSSleep.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "common/PMThreadUtils.h"

const char kGenericAudioReaderName[] = "VS_Audio_ReaderGeneric";

GenVSAudioReaderFactory GenVSAudioReaderFactory::g_Factory;

GenVSAudioReaderFactory::GenVSAudioReaderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(VS_AUDIO_READER_CATEGORY,
                                                         kGenericAudioReaderName, this);
}

GenVSAudioReaderFactory::~GenVSAudioReaderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(VS_AUDIO_READER_CATEGORY,
                                                           kGenericAudioReaderName);
}

void* GenVSAudioReaderFactory::CreateFacility(const std::string& name) {
  if (name != kGenericAudioReaderName)
    return nullptr;
  return static_cast<VSAudioReader*>(new VSAudioReaderGen());
}

VSAudioFilter* VSMakeAudioFilter(int channels, int bytesPerSample, bool floatSamples) {
  switch (channels) {
    case 1:
      return new AudioFilterSourceCh1(bytesPerSample, floatSamples);
    case 4:
      return new AudioFilterSourceCh4(bytesPerSample, floatSamples);
    case 6:
      return new AudioFilterSourceCh5_1(bytesPerSample, floatSamples);
    case 8:
      return new AudioFilterSourceCh8(bytesPerSample, floatSamples);
    default:
      return new AudioFilterSourceCh2(bytesPerSample, floatSamples, channels);
  }
}

VSAudioReaderGen::VSAudioReaderGen()
    : m_Source(nullptr),
      m_SourceChannels(0),
      m_Period(0),
      m_BufferFrames(0),
      m_Suspended(false),
      m_Life(worker(), "VSAudioReaderGen"),
      m_State(m_Life.StateWord()),
      m_EmptyPackage() {
  SetName("VSAudioReader", this);
  SetPriority(talk_base::PRIORITY_HIGH);
  m_State = 0;
}

VSAudioReaderGen::~VSAudioReaderGen() {}

bool VSAudioReaderGen::Init(AudioReader* reader) {
  if (!reader)
    return false;
  SetAudioReader(reader);
  m_State = PMCOMPONENT_STATE_INITIALISED;
  if (!reader->Init())
    return false;
  const VSAudioConfig* config = reader->GetAudioConfig();
  if (config)
    m_AudioConfig = *config;
  m_SourceChannels = static_cast<uint16_t>(m_AudioConfig.channels);
  m_AudioConfig.channels = 2;
  m_AudioConfig.bytesPerSample *= 2;
  return true;
}

void VSAudioReaderGen::SetAudioReader(AudioReader* reader) {
  m_Source = reader;
  reader->SignalAudioDataReady.connect(this, &VSAudioReaderGen::OnDataReady);
  reader->SignalAudioReaderStatus.connect(this, &VSAudioReaderGen::OnComponentStatusChanged);
}

bool VSAudioReaderGen::Suspend() {
  m_Suspended = true;
  return true;
}

bool VSAudioReaderGen::Resume() {
  m_Suspended = false;
  return true;
}

bool VSAudioReaderGen::IsSuspended() {
  return m_Suspended.load();
}

void VSAudioReaderGen::HoldOn() {
  m_Suspended = true;
}

void VSAudioReaderGen::ResumeHoldOn() {
  m_Suspended = false;
}

void VSAudioReaderGen::OnDataReady(int kind, void* record) {
  if (m_Suspended.load())
    return;
  AudioPackage* packet = static_cast<AudioPackage*>(record);
  if (packet && packet->data) {
    if (!m_Filter || !m_Buffer)
      return;  // not started: there is nowhere to convert to
    // The buffer holds one source buffer's frames; the rest of a longer packet is dropped.
    const unsigned int frames = std::min<unsigned int>(packet->length, m_BufferFrames);
    m_Filter->ToStereo(m_Buffer.get(), packet->data, frames);
    packet->length = m_AudioConfig.bytesPerSample * frames;
    packet->data = m_Buffer.get();
    // One time base for the whole stream, the clock the video frames are stamped with, so that
    // the receiver compares audio with video: every packet is stamped here, whatever the source
    // put in it. A pull source's own time, where it gives one, may count on another clock (the
    // device's sources stamp with the system tick), come on some packets only, or be left over
    // in the package it reuses from the packet before.
    packet->timestamp = getTimestamp();
  }
  SignalDataReady(kind, record);
}

void VSAudioReaderGen::OnComponentStatusChanged(void*, int state) {
  if (state == PMCOMPONENT_STATE_ENDED)
    OnWorkStop();
}

void VSAudioReaderGen::OnWorkStart() {
  const unsigned int frames = m_Source ? m_Source->GetBufferSize() : 0;
  const uint32_t rate = m_AudioConfig.sampleRate;
  m_Period = rate ? static_cast<int64_t>(frames * 10000000.0 / rate) : 0;
  m_BufferFrames = frames;
  m_Buffer.reset(new unsigned char[static_cast<size_t>(frames) * m_AudioConfig.bytesPerSample]);
  m_Filter.reset(VSMakeAudioFilter(m_SourceChannels, m_AudioConfig.bitsPerSample / 8,
                                   m_AudioConfig.integerSamples == 0));
  m_State = PMCOMPONENT_STATE_RUNNING;
}

void VSAudioReaderGen::DoWork() {
  if (m_Source)
    m_Source->Start();
  // A tenth of one packet's duration, and never a loop without a pause.
  const int pauseMs = std::max<int64_t>(1, m_Period / 100000);
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING && m_Source) {
    // The source can only be polled: its packets are looked for every tenth of a packet.
    VSSleepMs(static_cast<int>(pauseMs));
    if (m_State.load() != PMCOMPONENT_STATE_RUNNING)
      break;
    if (m_Source->GetNextPacketSize() == 0) {
      m_EmptyPackage.length = 0;
      m_EmptyPackage.data = nullptr;
      m_EmptyPackage.timestamp = getTimestamp();
      SignalDataReady(VS_MEDIA_AUDIO, &m_EmptyPackage);
    } else {
      m_Source->Read(nullptr);
    }
  }
  if (m_Source)
    m_Source->Stop();
}

void VSAudioReaderGen::OnWorkStop() {
  m_State = PMCOMPONENT_STATE_STOPPED;
  if (m_Source)
    m_Source->Stop();
}

void VSAudioReaderGen::OnWorkDone() {
  LOG(LS_INFO) << "Audio stage request exit";
  SignalComponentStatus(static_cast<VSPipelineStage*>(this), PMCOMPONENT_STATE_ENDED);
}

void VSAudioReaderGen::OnMessage(talk_base::Message* msg) {
  // The base's own notice (id 0) still needs its handler.
  PMSignalThread::OnMessage(msg);
}
