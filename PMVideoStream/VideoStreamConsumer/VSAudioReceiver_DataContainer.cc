/*
 * Implements a push audio receiver that reads each frame straight into a record taken from a data
 * container manager. DoWork chooses the run from the stream mode and the framing. In mode 2 it
 * only pumps the thread's messages; otherwise it acquires a manager and RunRecords loops, filling
 * records through ReadFrame and pushing them downstream stamped with the audio clock. A manager
 * offered by another stage is borrowed; otherwise a default one is made and owned.
 */
#include "PMVideoStream/VideoStreamConsumer/VSAudioReceiver_DataContainer.h"

#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "RERireza/PMComponentState.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/FacilityManager.h"

const char kVSAudioReceiverDataContainerName[] = "VS_Audio_Receiver_DataContainer";

namespace {

const VSAudioReceiverNames kNames = {
    "VSAudioReceiver_DataContainer",
    "virtual void VSAudioReceiver_DataContainer::Start()",
    "virtual void VSAudioReceiver_DataContainer::Destroy(bool)",
    "virtual void VSAudioReceiver_DataContainer::OnWorkDone()",
    "int VSAudioReceiver_DataContainer::ProcessPacketWithDifferentType(int, int)",
};
const char kNormalSig[] = "void VSAudioReceiver_DataContainer::Run_NormalStream()";
const char kPacketSig[] = "void VSAudioReceiver_DataContainer::Run_PacketTypeStream()";

}  // namespace

VSAudioReceiver_DataContainer::VSAudioReceiver_DataContainer()
    : VSAudioActiveReceiver(kNames), m_Manager(nullptr), m_OwnsManager(false) {}

VSAudioReceiver_DataContainer::~VSAudioReceiver_DataContainer() {
  ReleaseManager();
}

void VSAudioReceiver_DataContainer::AcquireManager() {
  VSDataContainerManager* offered = nullptr;
  // Another stage may answer this service request with its own manager; a null answer leaves the
  // receiver to make one.
  SignalServiceRequest("DataContainerManager", reinterpret_cast<void**>(&offered));
  if (offered) {
    m_Manager = offered;
    m_OwnsManager = false;
    return;
  }
  VSDefaultDataContainerManager* made = new VSDefaultDataContainerManager();
  if (m_BulletinBoard)
    made->SetMemfunctions(m_BulletinBoard->m_Alloc, m_BulletinBoard->m_Free);
  m_Manager = made;
  m_OwnsManager = true;
}

void VSAudioReceiver_DataContainer::ReleaseManager() {
  // Only a manager made here is deleted, never a borrowed one. Clearing both fields makes a second
  // call, such as the destructor's after RunRecords, do nothing.
  if (m_OwnsManager)
    delete m_Manager;
  m_Manager = nullptr;
  m_OwnsManager = false;
}

void VSAudioReceiver_DataContainer::DoWork() {
  // Mode 2 reads nothing: the worker serves its thread's messages until the thread quits, then
  // does the stop handshake.
  if (m_StreamMode == 2) {
    talk_base::Thread::Current()->ProcessMessages(talk_base::kForever);
    StopHandshake();
  } else if (VSPacketTypeFlag(m_BulletinBoard)) {
    LOG(LS_INFO) << kPacketSig << ": "
                 << "In. State:" << m_State.load();
    AcquireManager();
    RunRecords(true, kPacketSig);
    LOG(LS_INFO) << kPacketSig << ": "
                 << "Exit run loop";
  } else {
    AcquireManager();
    LOG(LS_INFO) << kNormalSig << ": "
                 << "Audio Receive Start";
    RunRecords(false, kNormalSig);
    LOG(LS_INFO) << kNormalSig << ": "
                 << "Audio - Audio Receiver Stop";
  }
}

bool VSAudioReceiver_DataContainer::ReadFrame(VS_PipelineData* record,
                                              bool packetTyped,
                                              const char* signature,
                                              int& error) {
  VSFrameReads* reads = m_Frames.Reads();
  uint8_t header[kVSFrameHeaderSize] = {0};
  VSReadOutcome r = m_Frames.ReadHead(header, &error);
  if (r == VS_READ_ERROR) {
    LOG(LS_ERROR) << "audio channel read packet failed, error code:" << error;
    m_State = PMCOMPONENT_STATE_WORKER_FAILED;
    return false;
  }
  if (r == VS_READ_BLOCK)
    return false;
  // ReadHead may have left a stream code here; from now on only -1 marks a failure.
  error = 0;
  const uint32_t word = VSReadLE32(header);
  const uint32_t type = VSPacketTypeOf(word);
  // A plain stream carries the producer's configuration packets too: no frame is that long.
  const bool other = packetTyped ? type != 0 : type == VS_PACKET_TYPE_AUDIO_CONFIG;
  const uint32_t length = packetTyped || other ? VSPacketLengthOf(word) : word;
  if (other) {
    if (ProcessPacketWithDifferentType(static_cast<int>(type), static_cast<int>(length)) < 0)
      error = -1;
    return false;
  }
  // The header's second word becomes the audio clock before the payload is read; RunRecords stamps
  // the record from that clock.
  if (m_BulletinBoard)
    m_BulletinBoard->m_AudioClock = VSReadLE32(header + 4);
  if (length == 0) {
    SignalDataRequest(0, nullptr);
    return false;
  }
  // An oversize payload is read past, so the next header stays aligned; if the skip fails, the
  // worker fails.
  if (length > kPayloadMax) {
    LOG(LS_ERROR) << signature << ": "
                  << "audio payload above " << kPayloadMax << " bytes dropped, size:" << length;
    if (reads->Discard(length, &error) != VS_READ_OK)
      m_State = PMCOMPONENT_STATE_WORKER_FAILED;
    return false;
  }
  if (!record->AllocBuffer(static_cast<int>(length))) {
    LOG(LS_ERROR) << signature << ": "
                  << "VIDEO receiver - allocate buffer failed!!! data size:" << length;
    m_State = PMCOMPONENT_STATE_WORKER_FAILED;
    return false;
  }
  size_t got = 0;
  // A block partway through the payload gives false without failing the worker.
  r = reads->Read(record->buffer, length, 0, 0, 0, true, &got, &error);
  if (r == VS_READ_ERROR) {
    if (packetTyped)
      LOG(LS_ERROR) << signature << ": "
                    << "Audio receiver - receive data failed, size to read:" << length
                    << ", size read:" << got;
    m_State = PMCOMPONENT_STATE_WORKER_FAILED;
    return false;
  }
  return r == VS_READ_OK;
}

void VSAudioReceiver_DataContainer::RunRecords(bool packetTyped, const char* signature) {
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    bool parked = false;
    // When IterationStart returns false the loop ends; a parked iteration takes no record.
    if (!IterationStart(&parked))
      break;
    if (parked)
      continue;
    VS_PipelineData* record = m_Manager->GetAudioDataContainer();
    if (!record) {
      VSSleepMs(1);
      continue;
    }
    int error = 0;
    const bool frame = ReadFrame(record, packetTyped, signature, error);
    const int state = m_State.load();
    // A failed worker or a hard read error returns the record and leaves the loop; the handshake
    // and the manager release below still run.
    if (state == PMCOMPONENT_STATE_WORKER_FAILED || (!frame && error < 0)) {
      LOG(LS_ERROR) << "VS Audio Receiver error:" << error;
      m_Manager->ReturnContainer(record);
      break;
    }
    // The packet-typed loop also hands on what a blocked read of a held stream (a code of its
    // own) left in the record.
    if (!frame && !(packetTyped && error > 0 && state == PMCOMPONENT_STATE_RUNNING)) {
      m_Manager->ReturnContainer(record);
      VSSleepMs(1);
      continue;
    }
    const uint32_t a = m_BulletinBoard ? m_BulletinBoard->m_AudioClock.load() : 0;
    record->timestamp = a;
    record->wideTimestamp = a;
    // The reference held across SignalDataReady keeps the record alive for the whole emit.
    record->AddRef();
    SignalDataReady(1, record);
    record->Release();
  }
  // These run on every way out of the loop, so a made manager never outlives the run.
  StopHandshake();
  ReleaseManager();
}

VSAudioReceiver_DataContainerFactory::VSAudioReceiver_DataContainerFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSAudioReceiverDataContainerName, this);
}

VSAudioReceiver_DataContainerFactory::~VSAudioReceiver_DataContainerFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSAudioReceiverDataContainerName);
}

void* VSAudioReceiver_DataContainerFactory::CreateFacility(const std::string& name) {
  if (name != kVSAudioReceiverDataContainerName)
    return nullptr;
  return static_cast<VSAudioReceiver*>(new VSAudioReceiver_DataContainer());
}
