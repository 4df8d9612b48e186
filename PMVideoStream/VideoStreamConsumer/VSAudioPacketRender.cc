/*
 * Implements the unsynchronised audio render stage and the factory that makes it. Init stores the
 * sample rate and frame size, or the whole configuration, and opens the native output. Start
 * starts that output, each record from the stage in front is written straight to it, and Destroy
 * stops it and deletes the stage. The factory registers itself by name when constructed and
 * unregisters when destroyed.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioPacketRender.h"

#include "PMVideoStream/VideoStreamConsumer/AudioRender.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"

const char kVSAudioPacketRenderName[] = "VS_Audio_PacketRender";

AudioPacketRenderFactory::AudioPacketRenderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSAudioPacketRenderName, this);
}

AudioPacketRenderFactory::~AudioPacketRenderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSAudioPacketRenderName);
}

void* AudioPacketRenderFactory::CreateFacility(const std::string& name) {
  if (name != kVSAudioPacketRenderName)
    return nullptr;
  // The void* holds a VSPipelineStage pointer, so the caller must cast it back to that type.
  return static_cast<VSPipelineStage*>(new VSAudioPacketRender());
}

VSAudioPacketRender::VSAudioPacketRender() : m_bStarted(false) {}

VSAudioPacketRender::~VSAudioPacketRender() {}

bool VSAudioPacketRender::Init(AudioRender* render, int sampleRate, int frameSize) {
  SetAudioRender(render);
  m_Config.sampleRate = static_cast<uint32_t>(sampleRate);
  m_Config.frameSize = static_cast<uint32_t>(frameSize);
  // The settings are stored even when |render| is null; the result is then false.
  return render && render->Init(sampleRate, frameSize);
}

bool VSAudioPacketRender::Init(AudioRender* render, VSAudioConfig& config) {
  SetAudioRender(render);
  m_Config = config;
  return render && render->Init(config);
}

void VSAudioPacketRender::Start() {
  if (m_pNativeRender)
    m_pNativeRender->Start();
  m_bStarted = true;
}

void VSAudioPacketRender::Destroy(bool) {
  m_bStarted = false;
  if (m_pNativeRender)
    m_pNativeRender->Stop();
  // The consumer forgets the stage after Destroy: it goes with it.
  delete this;
}

void VSAudioPacketRender::OnDataReady(int, void* data) {
  VS_PipelineData* record = static_cast<VS_PipelineData*>(data);
  if (!record || !m_pNativeRender)
    return;
  // The reference held across WritePacket keeps the record alive until the write returns.
  record->AddRef();
  m_pNativeRender->WritePacket(record);
  record->Release();
}
