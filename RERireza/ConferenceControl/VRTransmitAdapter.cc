#include "RERireza/ConferenceControl/VRTransmitAdapter.h"

#include <cstring>

#include "PMVideoStream/MP4Translator/VSMP4AACFrameTranslator.h"
#include "PMVideoStream/MP4Translator/VSMP4H264FrameTranslator.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/PMLanBCAnnouncer2.h"
#include "RERireza/ConferenceControl/AVWriter.h"
#include "RERireza/ConferenceControl/PBCMultiModeConfiguration.h"
#include "RERireza/LanDomain/PMLanDomainUtils.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMObjKind.h"
#include "base/logging.h"
#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"
#include "common/PMSystemTick.h"
#include "common/PMThreadUtils.h"

const char kAVWriterFacility[] = "VS_Utility_AVWriter_ffmpeg";

namespace {

const char kOutputFileName[] = "VS_Transmitter_VR_Adapter_Output_FileName";
const char kBroadcast[] = "VS_Transmitter_VR_Adapter_Broadcast";
const char kBroadcastBackup[] = "VS_Transmitter_VR_Adapter_Broadcast_Backup";
const char kBackupFile[] = "record.ts";
const int kAnnouncerPort = 8086;
const uint32_t kFrameHeaderSize = 8;
const uint32_t kRateWindowMs = 1000;

std::atomic<VRTransmitAdapter::DatagramSend> g_datagram_send{&PMLanDomainUtils::Multicast};

void PutLE32(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
  at[2] = static_cast<uint8_t>(value >> 16);
  at[3] = static_cast<uint8_t>(value >> 24);
}

}  // namespace

VRTransmitAdapter::DatagramSend VRTransmitAdapter::SetDatagramSend(DatagramSend send) {
  return g_datagram_send.exchange(send);
}

VRTransmitAdapter::VRTransmitAdapter() : VRTransmitAdapter(true, &g_VRTransmitAdapterConfig) {}

VRTransmitAdapter::VRTransmitAdapter(bool broadcast_options, PMConfigurable* config)
    : broadcast_options_(broadcast_options),
      config_(config),
      m_pQueue(nullptr),
      m_pBoard(nullptr),
      m_pHub(nullptr),
      m_pVideoStream(nullptr),
      m_pAudioStream(nullptr),
      m_pWriter(nullptr),
      m_pH264(nullptr),
      m_pAAC(nullptr),
      armed_(false),
      started_(false),
      info_complete_(false),
      file_mode_(false),
      dropped_logged_(false),
      writer_stop_owed_(false),
      m_Life(worker(), "VRTransmitAdapter"),
      queue_space_event_(false, false),
      rate_limit_(0),
      observing_(false),
      window_restart_(true),
      window_start_(0),
      window_bytes_(0),
      datagram_handle_(-1),
      channel_torn_(false),
      broadcast_(false),
      m_pAnnouncer(nullptr),
      backup_file_(nullptr) {
  SetName("VRTransmitAdapter", this);
  // A reader waiting for room goes on: the worker that would make it stops draining.
  m_Life.SetStopWake([this] { queue_space_event_.Set(); });
}

VRTransmitAdapter::~VRTransmitAdapter() {
  // The worker has ended: nothing uses the writer any more.
  if (writer_stop_owed_ && m_pWriter)
    m_pWriter->Stop();
  if (observing_) {
    if (PMPropertySheet* sheet = VSFeatureSheet(m_pBoard))
      sheet->RemoveObserver(kVSCurrentBPS, this);
  }
  if (backup_file_)
    fclose(backup_file_);
  if (m_pQueue) {
    DropQueue();
    delete m_pQueue;
  }
  if (m_pAnnouncer) {
    m_pAnnouncer->Stop();
    delete m_pAnnouncer;
  }
  delete m_pWriter;
  delete m_pH264;
  delete m_pAAC;
}

bool VRTransmitAdapter::Init() {
  m_pBoard = VSBulletinBoard::FromThread();
  if (!m_pQueue)
    m_pQueue = new PMMTList<PMAVPacket*>();

  if (broadcast_options_)
    InitBroadcast();

  const std::string file_name = config_->GetConfig(kOutputFileName).StringValue();

  m_pWriter = static_cast<AVWriter*>(
      FacilityManager::GetFacilityManager()->CreateFacility(std::string(kAVWriterFacility)));
  if (!m_pWriter) {
    LOG(LS_ERROR) << "VRTransmitAdapter - no writer \"" << kAVWriterFacility << "\"";
    return false;
  }
  file_mode_ = !file_name.empty();
  bool ok = m_pWriter->Open(m_pBoard, file_name);
  if (ok) {
    // StartRecording.
    ok = m_pWriter->Start(true, true);
    if (ok)
      armed_ = true;
  }
  if (!ok) {
    LOG(LS_ERROR) << "VRTransmitAdapter - writer open or start failed";
    delete m_pWriter;
    m_pWriter = nullptr;
    return false;
  }

  if (PMPropertySheet* sheet = VSFeatureSheet(m_pBoard))
    observing_ = sheet->AddObserver(kVSCurrentBPS, this);
  m_Life.SetState(PMCOMPONENT_STATE_INITIALISED);
  return true;
}

void VRTransmitAdapter::InitBroadcast() {
  broadcast_ = config_->GetConfig(kBroadcast).BoolValue();
  if (!broadcast_)
    return;
  if (config_->GetConfig(kBroadcastBackup).BoolValue() && !backup_file_) {
    // Only created: the recording itself goes out as datagrams.
    backup_file_ = fopen(kBackupFile, "wb");
    if (!backup_file_)
      LOG(LS_ERROR) << "VRTransmitAdapter - cannot create " << kBackupFile;
  }
  if (!m_pAnnouncer) {
    m_pAnnouncer = new PMLanBCAnnouncer2(kAnnouncerPort);
    if (!m_pAnnouncer->Init()) {
      delete m_pAnnouncer;
      m_pAnnouncer = nullptr;
      return;
    }
  }
  m_pAnnouncer->SetProcessEvent(true);
  m_pAnnouncer->SetVSBulletinBoard(m_pBoard);
  if (!m_pAnnouncer->started())
    m_pAnnouncer->Start();
}

void VRTransmitAdapter::SetStreamHub(PMStreamHub* hub) {
  if (!hub)
    return;
  m_pHub = hub;
  m_pAudioStream = hub->GetStream(PMSTREAM_TYPE_AUDIO);
  m_pVideoStream = hub->GetStream(PMSTREAM_TYPE_VIDEO_CHANNEL0);
}

void VRTransmitAdapter::Start() {
  PMSignalThread::Start();
}

void VRTransmitAdapter::Destroy(bool wait) {
  StopRecording();
  if (observing_) {
    if (PMPropertySheet* sheet = VSFeatureSheet(m_pBoard))
      sheet->RemoveObserver(kVSCurrentBPS, this);
    observing_ = false;
  }
  if (backup_file_) {
    fclose(backup_file_);
    backup_file_ = nullptr;
  }
  m_Life.PreStop();
  PMSignalThread::Destroy(wait);
}

void VRTransmitAdapter::OnDataRequest(int type, void* data) {
  SignalVideoDataRequest(type, data);
}

void VRTransmitAdapter::OnPropertyChange(const std::string& name,
                                         PMObj& /*old_value*/,
                                         PMObj& new_value) {
  if (name != kVSCurrentBPS)
    return;
  // A value that is not a number would throw on the setter's thread: it reads as no limit.
  rate_limit_ = PMObjIsNumeric(new_value) ? static_cast<unsigned int>(new_value) : 0u;
}

bool VRTransmitAdapter::TakeVideoInfo(const uint8_t* data, uint32_t length) {
  if (m_pH264)
    return true;
  VSMP4H264FrameTranslator* translator = new VSMP4H264FrameTranslator();
  translator->SetFramePacket(data, length);
  if (!translator->ParseH264Info()) {
    LOG(LS_ERROR) << "Get H264 info error!!!";
    delete translator;
    return false;
  }
  m_pH264 = translator;
  if (m_pWriter)
    m_pWriter->SetVideoHeader(data, length);
  return true;
}

bool VRTransmitAdapter::TakeAudioInfo(const uint8_t* data, uint32_t length) {
  if (m_pAAC)
    return true;
  VSMP4AACFrameTranslator* translator = new VSMP4AACFrameTranslator();
  translator->SetFramePacket(data, length);
  if (!translator->ParseAACInfo()) {
    LOG(LS_ERROR) << "Get AAC info error!!!";
    delete translator;
    return false;
  }
  m_pAAC = translator;
  if (m_pWriter)
    m_pWriter->SetAudioHeader(data, length);
  return true;
}

void VRTransmitAdapter::OnDataReady(int type, void* record) {
  if (!record)
    return;
  const bool video = (type & VS_MEDIA_KIND_MASK) == VS_MEDIA_VIDEO;
  if (!video && type != VS_MEDIA_AUDIO)
    return;
  uint8_t* bytes;
  uint32_t length;
  if (video) {
    VideoPackage* frame = static_cast<VideoPackage*>(record);
    bytes = frame->data;
    length = frame->length;
  } else {
    AudioPackage* frame = static_cast<AudioPackage*>(record);
    if (frame->length <= 0)
      return;
    bytes = frame->data;
    length = static_cast<uint32_t>(frame->length);
  }
  if (bytes)
    TakeFrame(video, record, bytes, length);
  // Whatever became of the frame: the reader asks for a pace word before its next one.
  if (video)
    SignalVideoDataRequest(0, nullptr);
}

void VRTransmitAdapter::TakeFrame(bool video, void* record, const uint8_t* bytes, uint32_t length) {
  // Video and audio arrive on two threads: the stream headers they complete are shared state.
  talk_base::CritScope lock(&queue_lock_);
  if (!info_complete_) {
    if (!(video ? TakeVideoInfo(bytes, length) : TakeAudioInfo(bytes, length)))
      return;
    info_complete_ = m_pH264 && m_pAAC;
  }
  if (!armed_)
    return;

  if (!started_ && info_complete_ && armed_) {
    LOG(LS_INFO) << "Start Recording";
    if (file_mode_) {
      m_pWriter->BeginFile();
    } else {
      int flags = 0;
      m_pWriter->BeginStream(&flags);
    }
    started_ = true;
    m_Life.Wake();
  }
  if (started_) {
    // A stop clears armed_, or asks the worker to stop, and sets the event, so that a stopping
    // pipeline never waits here.
    if (armed_ && m_Life.IsRunning() && m_pQueue->Size() > kQueueHigh) {
      LOG(LS_INFO) << "VRTransmitAdapter - queue full, waiting for the worker";
      // Only this thread pushes: while it waits the queue shrinks one pop at a time and passes
      // kQueueLow, where the worker sets the event; an older set only repeats the check.
      while (armed_ && m_Life.IsRunning() && m_pQueue->Size() > kQueueLow)
        queue_space_event_.Wait(talk_base::kForever);
    }
    if (!armed_)
      return;
  } else if (m_pQueue->Size() >= kQueueKeep) {
    // Nothing drains the queue before recording starts (a source without parsable sound never
    // starts it): keep the newest packets instead of holding the reader.
    if (!dropped_logged_) {
      LOG(LS_WARNING) << "VRTransmitAdapter - dropping packets queued before recording started";
      dropped_logged_ = true;
    }
    FreePacket(m_pQueue->Pop());
  }

  uint8_t* copy = new uint8_t[length ? length : 1];
  memcpy(copy, bytes, length);
  PMAVPacket* packet;
  if (video) {
    packet =
        m_pWriter->MakeVideoPacket(copy, length, &static_cast<VideoPackage*>(record)->keyFrame);
  } else {
    packet = m_pWriter->MakeAudioPacket(copy, length, 0);
  }
  if (!packet) {
    delete[] copy;
    return;
  }
  packet->m_Type = video ? 0 : 1;
  packet->m_Data = copy;
  m_pQueue->Push(packet);
  m_Life.Wake();
}

void VRTransmitAdapter::StopRecording() {
  // Disarmed first and the reader woken, so that a reader waiting for queue space under the
  // lock lets it go.
  armed_ = false;
  queue_space_event_.Set();
  bool wait_for_worker;
  {
    talk_base::CritScope lock(&queue_lock_);
    // A worker that recording never released does not touch the queue; nor does one that was
    // never started.
    wait_for_worker = started_ && m_Life.IsRunning();
  }
  if (wait_for_worker) {
    worker()->Post(this, file_mode_ ? kMsgWriteRest : kMsgDropRest);
    if (!m_Life.WaitSuspended(static_cast<int>(VSStageLifecycle::kStopWaitMs))) {
      // The worker is still inside a send: the writer is its until it has ended.
      LOG(LS_WARNING) << "VRTransmitAdapter - the recording's stop was not answered within "
                      << VSStageLifecycle::kStopWaitMs << " ms";
      writer_stop_owed_ = true;
    }
  } else if (m_pQueue) {
    // The output was never opened: nothing to write to.
    DropQueue();
  }
  if (m_pWriter && !writer_stop_owed_)
    m_pWriter->Stop();
  if (m_pAnnouncer)
    m_pAnnouncer->SetProcessEvent(false);
}

void VRTransmitAdapter::OnMessage(talk_base::Message* msg) {
  if (msg->message_id != kMsgWriteRest && msg->message_id != kMsgDropRest) {
    PMSignalThread::OnMessage(msg);
    return;
  }
  if (msg->message_id == kMsgWriteRest)
    WriteRest();
  else
    DropQueue();
  started_ = false;
  // Nothing re-arms the recording: the loop parks, answering the stop, once this dispatch has
  // returned.
  m_Life.RequestSuspend(true);
}

void VRTransmitAdapter::WriteRest() {
  while (m_Life.IsRunning() && m_pQueue->Size() > 0) {
    PMAVPacket* packet = m_pQueue->Pop();
    if (packet->m_Type == 0)
      m_pWriter->WriteVideoPacket(packet);
    else
      m_pWriter->WriteAudioPacket(packet);
    FreePacket(packet);
  }
}

void VRTransmitAdapter::DropQueue() {
  while (m_pQueue->Size() > 0)
    FreePacket(m_pQueue->Pop());
}

void VRTransmitAdapter::FreePacket(PMAVPacket* packet) {
  if (!packet)
    return;
  delete[] packet->m_Data;
  delete packet;
}

void VRTransmitAdapter::OnWorkStart() {
  m_Life.WorkerStarting(true);
}

void VRTransmitAdapter::OnWorkStop() {
  m_Life.Release();
}

void VRTransmitAdapter::OnWorkDone() {}

// 1. Until the recording starts (the first frame after complete stream information) the worker
//    waits on its wake-up; then it takes the broadcast handle, once.
// 2. Once the recording was stopped it parks (Park answers the stop) until the worker's stop.
// 3. Rate control, then one packet from the queue, or a wait for the next push.
void VRTransmitAdapter::DoWork() {
  LOG(LS_INFO) << "Video packet file render Start";
  window_restart_ = true;
  bool handle_taken = false;
  while (m_Life.IsRunning()) {
    if (!ContinueWork() || !m_Life.IsRunning())
      break;
    if (m_Life.Park())
      continue;
    if (!started_.load()) {
      m_Life.WaitForWork(talk_base::kForever);
      continue;
    }
    if (!handle_taken) {
      datagram_handle_ = PMLanDomainUtils::InitMulticast();
      handle_taken = true;
    }
    RateControl();
    if (m_pQueue->Size() == 0) {
      m_Life.WaitForWork(talk_base::kForever);
      continue;
    }
    PMAVPacket* packet = m_pQueue->Pop();
    if (m_pQueue->Size() == kQueueLow)
      queue_space_event_.Set();
    SendPacket(packet);
    FreePacket(packet);
  }
  LOG(LS_INFO) << "VR Transmitter Stop";
  // Nothing drains the queue any more.
  queue_space_event_.Set();
  m_Life.AcknowledgeStop();
}

void VRTransmitAdapter::RateControl() {
  const uint32_t limit = rate_limit_.load();
  if (limit == 0) {
    window_restart_ = true;
    return;
  }
  if (window_restart_) {
    window_start_ = PMGetTicks();
    window_bytes_ = 0;
    window_restart_ = false;
  }
  const uint32_t now = PMGetTicks();
  const uint32_t elapsed = now - window_start_;
  if (elapsed <= kRateWindowMs && window_bytes_ >= limit) {
    const uint32_t rest = kRateWindowMs - elapsed;
    LOG(LS_INFO) << "BPS control - sleep:" << rest;
    PMDelay(rest);
    window_start_ = now;
    window_bytes_ = 0;
  } else if (elapsed > kRateWindowMs) {
    window_start_ = now;
    window_bytes_ = 0;
  }
}

void VRTransmitAdapter::SendPacket(PMAVPacket* packet) {
  const bool video = packet->m_Type == 0;
  if (file_mode_) {
    if (video)
      m_pWriter->WriteVideoPacket(packet);
    else
      m_pWriter->WriteAudioPacket(packet);
    return;
  }
  uint8_t* muxed = nullptr;
  const uint32_t n =
      video ? m_pWriter->MuxVideoPacket(packet, &muxed) : m_pWriter->MuxAudioPacket(packet, &muxed);
  if (!broadcast_)
    WriteVideoToNetwork(muxed, n);
  else if (n != 0)
    SendDatagrams(muxed, n, packet->m_Type);
  if (video && rate_limit_.load() != 0)
    window_bytes_ += n;
  m_pWriter->ReleaseMuxed(muxed, n);
}

void VRTransmitAdapter::WriteVideoToNetwork(const uint8_t* data, uint32_t length) {
  if (!m_pVideoStream || channel_torn_)
    return;
  const size_t total = kFrameHeaderSize + static_cast<size_t>(length);
  uint8_t* frame = new uint8_t[total];
  PutLE32(frame, length);
  PutLE32(frame + 4, getTimestamp() & ~1u);
  if (length)
    memcpy(frame + kFrameHeaderSize, data, length);
  size_t written = 0;
  int error = 0;
  const talk_base::StreamResult result =
      m_pVideoStream->SyncWriteAll(frame, total, &written, &error);
  delete[] frame;
  if (result == talk_base::SR_ERROR) {
    LOG(LS_ERROR) << "send video frame error";
    LOG(LS_ERROR) << "Transmitter exiting";
    SignalComponentStatus(static_cast<VSTransmitter*>(this), PMCOMPONENT_STATE_ENDED);
  } else if (result == talk_base::SR_BLOCK) {
    LOG(LS_ERROR) << "send video frame timeout";
    if (written > 0 && written < total) {
      // The receiver reads a length and then that many bytes: after part of a frame every later
      // frame would be read out of step.
      LOG(LS_ERROR) << "Transmitter exiting";
      channel_torn_ = true;
      m_pVideoStream->Close();
      SignalComponentStatus(static_cast<VSTransmitter*>(this), PMCOMPONENT_STATE_ENDED);
    }
  }
}

void VRTransmitAdapter::SendDatagrams(const uint8_t* data, uint32_t length, uint32_t type) {
  const char* error = type == 0 ? "VRTransmitAdapter - Sending ts video packet error"
                                : "VRTransmitAdapter - Sending ts audio packet error";
  const DatagramSend send = g_datagram_send.load();
  if (length <= kDatagramPiece) {
    if (send(data, length, datagram_handle_) < 0)
      LOG(LS_ERROR) << error;
    return;
  }
  uint8_t* scratch = new uint8_t[kDatagramPiece];
  for (uint32_t offset = 0; offset < length; offset += kDatagramPiece) {
    const uint32_t piece = length - offset < kDatagramPiece ? length - offset : kDatagramPiece;
    memcpy(scratch, data + offset, piece);
    if (send(scratch, piece, datagram_handle_) < 0)
      LOG(LS_ERROR) << error;
  }
  delete[] scratch;
}
