// The three run loops of the generic video receiver and its configuration packets. Worker thread.
#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSMediaWire.h"
#include "PMVideoStream/VideoStreamCommon/VS_PipelineData.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "PMVideoStream/VideoStreamConsumer/VSReceiverBoards.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverConfig.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoReceiverGeneric.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "base/thread.h"
#include "common/PMPropertySheet.h"
#include "common/PMStream.h"
#include "common/PMSystemTick.h"

namespace {

// Type 0 marks a video frame. In the typed loops every other type, except RTSP-mode audio, goes to
// ProcessPacketWithDifferentType.
const uint32_t kVideoPacketType = 0;
const uint32_t kRtspAudioPacketType = 4;

// Low word first: halves 0x00000001 and 0x00000002 give 0x0000000200000001.
uint64_t ReadLE64(const uint8_t* in) {
  return static_cast<uint64_t>(VSReadLE32(in)) | static_cast<uint64_t>(VSReadLE32(in + 4)) << 32;
}

}  // namespace

// May be null when the source has no free record; the loops then sleep 1 ms and try again on the
// next iteration.
VideoData* VSVideoReceiverGeneric::NewRecord() {
  return m_Containers->GetVideoDataContainer();
}

// Records go back to the current m_Containers, so every record must be dropped or delivered before
// ReleaseContainers switches the source at the end of the run.
void VSVideoReceiverGeneric::DropRecord(VideoData* record) {
  m_Containers->ReturnContainer(record);
}

// Settings are read again at the start of every run, so a change between runs takes effect. Only
// the plain loop needs tries and seconds, because the typed loops pass 0 to every read.
void VSVideoReceiverGeneric::BeginRun(bool normal) {
  PMConfigurable& config = Config();
  ShowStatusInfoEnable(static_cast<bool>(config.GetConfig(kVSConfigCalStatistics)));
  m_CurrentFPS = static_cast<int>(config.GetConfig(kVSCCurrentFPS));
  m_RecordVideo = static_cast<bool>(config.GetConfig(kVSCRecordVideo));
  if (normal) {
    m_Tries = static_cast<int>(config.GetConfig(kVSCVideoChannelRecRetry));
    m_Seconds = static_cast<int>(config.GetConfig(kVSCVideoChannelRecTimeOut));
  }
  m_FirstDelivered = false;
  m_PaceMark = PMGetTicks();
  // Must come before the first NewRecord, since it decides which source m_Containers points at for
  // this run.
  AcquireContainers();
  // The first request goes upstream before any frame is read; later requests follow each frame.
  SignalDataRequest(0, nullptr);
}

// The stop is acknowledged first, so a PreStop waiting on the lifecycle can return; the run's
// container source is then given up.
void VSVideoReceiverGeneric::EndRun(const char* signature) {
  m_Life.AcknowledgeStop();
  ReleaseContainers();
  // This compares pointers, not text. Only RunTyped called from the packet loop passes
  // m_Flavour.packetSig itself.
  if (m_Flavour.packetLoopStateMessages && signature == m_Flavour.packetSig)
    LOG(LS_INFO) << signature << ": "
                 << "Exit run loop";
  else
    LOG(LS_INFO) << signature << ": "
                 << "VIDEO - Video Receiver Stop";
}

bool VSVideoReceiverGeneric::IterationStart(bool* parked) {
  *parked = false;
  // Handles the queued suspend and resume messages without waiting, so the handshakes take effect
  // between frames.
  talk_base::Thread::Current()->ProcessMessages(0);
  if (m_State.load() == PMCOMPONENT_STATE_WORKER_FAILED)
    return false;
  // Parked, the loop waits for the resume or the stop.
  *parked = m_Life.Park();
  // Cleared only when the iteration goes on, so a wake asked for by a handshake stays set while
  // the loop is parked.
  if (!*parked)
    m_WakeAsked = false;
  return true;
}

void VSVideoReceiverGeneric::LogReadFailure(const char* signature,
                                            VSReadOutcome outcome,
                                            size_t want,
                                            size_t got) {
  // A blocked read is logged as information, because the loops go on after it; any other outcome
  // is logged as an error.
  if (outcome == VS_READ_BLOCK) {
    LOG(LS_INFO) << signature << ": "
                 << "VIDEO receiver - receive data failed - block, size to read:" << want
                 << ", size read:" << got << ", id:" << m_ID;
  } else {
    LOG(LS_ERROR) << signature << ": "
                  << "VIDEO receiver - receive data failed, size to read:" << want
                  << ", size read:" << got << ", id:" << m_ID;
  }
}

bool VSVideoReceiverGeneric::ReadPayload(VideoData* record,
                                         uint32_t length,
                                         int tries,
                                         int seconds,
                                         const char* signature,
                                         bool* failed) {
  *failed = false;
  // A length over kVSVideoPayloadMax is refused before any allocation is tried, and is treated
  // like a failed allocation.
  if (length > kVSVideoPayloadMax || !record->AllocBuffer(static_cast<int>(length))) {
    LOG(LS_ERROR) << signature << ": "
                  << "VIDEO receiver - allocate buffer failed!!! data size:" << length
                  << ", id:" << m_ID;
    *failed = true;
    return false;
  }
  if (!m_FirstDelivered)
    LOG(LS_INFO) << "VIDEO - i-Frame receiveing...";
  size_t got = 0;
  const VSReadOutcome r =
      m_Reads->Read(record->buffer, length, tries, seconds, 0, true, &got, nullptr);
  // Every false return sets *failed, and a blocked payload read counts as a failure too, so
  // callers leave the loop on any false result.
  if (r != VS_READ_OK) {
    LogReadFailure(signature, r, length, got);
    *failed = true;
    return false;
  }
  return true;
}

void VSVideoReceiverGeneric::Run_NormalStream() {
  const char* const kNormalSig = m_Flavour.normalSig;
  BeginRun(true);
  LOG(LS_INFO) << kNormalSig << ": "
               << "Video Receiver id:" << m_ID << " Start";
  // A stop or FailRun moves the state away from RUNNING, which ends the loop after the current
  // iteration.
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    bool parked = false;
    if (!IterationStart(&parked))
      break;
    if (parked)
      continue;
    VideoData* record = NewRecord();
    if (!record) {
      // No free record yet: a neighbour's source gives no notice of a returned record, so it is
      // asked again after a pause; the stop and suspend checks come first again.
      VSSleepMs(1);
      continue;
    }
    if (!m_FirstDelivered)
      LOG(LS_INFO) << "VIDEO - i-Frame";
    const bool first = !m_FirstDelivered;
    // Until a frame is delivered, the header reads use 3 tries and 0 seconds and the payload uses
    // 5 tries and 0 seconds; after that both use the configured m_Tries and m_Seconds.
    const int tries = first ? 3 : m_Tries;
    const int seconds = first ? 0 : m_Seconds;

    uint8_t header[kVSFrameHeaderSize] = {0};
    size_t got = 0;
    // The header is read in two 4-byte halves, and got is made to count both. If the second half
    // returns 2 bytes, got is 6; if the first half fails, got holds only what that read gave. A
    // got of 0 therefore means no header byte was consumed.
    VSReadOutcome r = m_Reads->Read(header, 4, tries, seconds, 0, false, &got, nullptr);
    if (r == VS_READ_OK) {
      r = m_Reads->Read(header + 4, 4, tries, seconds, 0, true, &got, nullptr);
      got += 4;
    }
    if (r != VS_READ_OK) {
      DropRecord(record);
      LogReadFailure(kNormalSig, r, kVSFrameHeaderSize, got);
      // The record was already given back, so a blocked read simply starts the next iteration,
      // where the stop and suspend checks run first.
      if (r == VS_READ_BLOCK)
        continue;
      // Retrying is only sound between frames: a header cut short leaves the framing unknown.
      if (m_RetryForever && got == 0)
        continue;
      FailRun();
      break;
    }
    const VSFrameHeader h = VSReadFrameHeader(header);
    // The packet type is taken from the header's length word, so a configuration packet can be
    // recognised even in the plain framing.
    if (VSPacketTypeOf(h.length) == VS_PACKET_TYPE_VIDEO_CONFIG) {
      // The producer sends its video configuration packets on a plain stream too (no frame is
      // long enough to carry their type). The frame that follows answers the pending request,
      // so none is sent for the packet.
      DropRecord(record);
      if (ProcessPacketWithDifferentType(static_cast<int>(VS_PACKET_TYPE_VIDEO_CONFIG),
                                         static_cast<int>(VSPacketLengthOf(h.length))) < 0) {
        FailRun();
        break;
      }
      continue;
    }
    record->timestamp = h.timestamp;
    record->wideTimestamp = m_Flavour.zeroPresentationTime ? 0 : h.timestamp;
    // The low bit of the time stamp is the key-frame flag: 1001 marks a key frame and 1000 does
    // not.
    record->keyFrame = h.timestamp & 1;
    // An empty frame is not delivered. Upstream is still asked for the next frame so the exchange
    // does not stall.
    if (h.length == 0) {
      if (m_Flavour.logEmptyFrames)
        LOG(LS_INFO) << kNormalSig << ": "
                     << "Video Receive data size = 0";
      SignalDataRequest(0, nullptr);
      DropRecord(record);
      continue;
    }
    if (first)
      LOG(LS_INFO) << "VIDEO - i-Frame size=" << h.length << " timestamp=" << h.timestamp;
    bool failed = false;
    if (!ReadPayload(record, h.length, first ? 5 : m_Tries, first ? 0 : m_Seconds, kNormalSig,
                     &failed)) {
      DropRecord(record);
      FailRun();
      break;
    }
    // After each delivery the loop paces itself, then waits with no time limit on m_DataEvent, and
    // only then asks upstream for the next frame. A failed wait fails the run.
    Deliver(record);
    Pace();
    if (!m_DataEvent.Wait(-1)) {
      LOG(LS_ERROR) << kNormalSig << ": "
                    << "Data event wait failed!!!";
      FailRun();
      break;
    }
    SignalDataRequest(0, nullptr);
    if (m_ShowStatusInfo)
      AddFrameCount(1, h.length);
    // Set only after a complete delivery, so the first-frame tries and logging apply until one
    // frame has gone through.
    m_FirstDelivered = true;
  }
  EndRun(kNormalSig);
}

void VSVideoReceiverGeneric::Run_PacketTypeStream() {
  // The flavour decides whether the state is logged before BeginRun or the start message is logged
  // after it.
  if (m_Flavour.packetLoopStateMessages)
    LOG(LS_INFO) << m_Flavour.packetSig << ": "
                 << "In. State:" << m_State.load();
  BeginRun(false);
  if (!m_Flavour.packetLoopStateMessages)
    LOG(LS_INFO) << m_Flavour.packetSig << ": "
                 << "Video Receiver Start";
  RunTyped(false, m_Flavour.packetSig);
}

void VSVideoReceiverGeneric::Run_RTSPModePacketTypeStream() {
  BeginRun(false);
  LOG(LS_INFO) << m_Flavour.rtspSig << ": "
               << "Run_RTSPModePacketTypeStream() Video Receiver Start";
  RunTyped(true, m_Flavour.rtspSig);
}

// The packet-typed loop and the RTSP-mode loop differ in the header (8 bytes with a 32-bit time
// stamp, or 16 with a 64-bit presentation time stamp), in the audio packets of RTSP mode, and in
// that only the packet-typed loop waits for downstream (while the control mode is 0).
void VSVideoReceiverGeneric::RunTyped(bool rtsp, const char* signature) {
  const size_t headerSize = rtsp ? 16 : kVSFrameHeaderSize;
  while (m_State.load() == PMCOMPONENT_STATE_RUNNING) {
    bool parked = false;
    if (!IterationStart(&parked))
      break;
    if (parked)
      continue;
    VideoData* record = NewRecord();
    if (!record) {
      VSSleepMs(1);
      continue;
    }
    if (!m_FirstDelivered)
      LOG(LS_INFO) << "VIDEO"
                   << "i-Frame";
    uint8_t header[16] = {0};
    size_t got = 0;
    // The typed loops read the header in one piece with 0 tries and 0 seconds. Any outcome other
    // than blocked leaves the loop.
    const VSReadOutcome r = m_Reads->Read(header, headerSize, 0, 0, 0, false, &got, nullptr);
    if (r != VS_READ_OK) {
      DropRecord(record);
      LogReadFailure(signature, r, headerSize, got);
      if (r == VS_READ_BLOCK)
        continue;
      break;
    }
    const uint32_t word = VSReadLE32(header);
    const uint32_t type = VSPacketTypeOf(word);
    const uint32_t length = VSPacketLengthOf(word);
    // In RTSP mode the stamp comes from bytes 8 to 15 and bytes 4 to 7 are not used; otherwise
    // bytes 4 to 7 hold a 32-bit stamp.
    const uint64_t stamp = rtsp ? ReadLE64(header + 8) : VSReadLE32(header + 4);
    if (rtsp && type == kRtspAudioPacketType) {
      DropRecord(record);
      if (!ReadRtspAudio(length, stamp))
        break;
      continue;
    }
    // Upstream is asked for the next frame whatever the result, because no frame answers the
    // pending request. A result below 0 leaves the loop.
    if (type != kVideoPacketType) {
      const int handled =
          ProcessPacketWithDifferentType(static_cast<int>(type), static_cast<int>(length));
      SignalDataRequest(0, nullptr);
      DropRecord(record);
      if (handled < 0)
        break;
      continue;
    }
    // RTSP mode carries no 32-bit time stamp.
    record->timestamp = rtsp ? 0 : static_cast<uint32_t>(stamp);
    // In RTSP mode the 64-bit stamp is always kept; zeroPresentationTime applies only to the
    // packet-typed framing.
    record->wideTimestamp = (!rtsp && m_Flavour.zeroPresentationTime) ? 0 : stamp;
    record->keyFrame = stamp & 1;
    if (length == 0) {
      if (m_Flavour.logEmptyFrames)
        LOG(LS_INFO) << signature << ": "
                     << "Receive data size = 0";
      SignalDataRequest(0, nullptr);
      DropRecord(record);
      continue;
    }
    if (!m_FirstDelivered)
      LOG(LS_INFO) << "VIDEO - i-Frame size=" << length << " timestamp=" << stamp;
    bool failed = false;
    if (!ReadPayload(record, length, 0, 0, signature, &failed)) {
      DropRecord(record);
      break;
    }
    Deliver(record);
    // Only the packet-typed loop waits, and only while m_ControlMode is 0. A configuration packet
    // can change that mode during the run, and the result of the wait is not checked.
    if (!rtsp && m_ControlMode == 0)
      m_DataEvent.Wait(-1);
    SignalDataRequest(0, nullptr);
    if (m_ShowStatusInfo)
      AddFrameCount(1, length);
    m_FirstDelivered = true;
  }
  EndRun(signature);
}

// A length of 0 skips both the allocation and the read, so an empty audio record carrying only the
// presentation time is still passed on.
bool VSVideoReceiverGeneric::ReadRtspAudio(uint32_t length, uint64_t pts) {
  // Audio records are made and deleted here, whatever the video records' source.
  VS_PipelineData* audio = m_DefaultContainers.GetAudioDataContainer();
  audio->wideTimestamp = pts;
  if (length > 0 && !audio->AllocBuffer(static_cast<int>(length))) {
    // Without a buffer the payload is read past, so the next header is found.
    m_DefaultContainers.ReturnContainer(audio);
    // If the payload cannot be read past, the next header cannot be found, so the loop ends.
    return m_Reads->Discard(length, nullptr) == VS_READ_OK;
  }
  size_t got = 0;
  const VSReadOutcome r =
      length > 0 ? m_Reads->Read(audio->buffer, length, 0, 0, 0, true, &got, nullptr) : VS_READ_OK;
  if (r != VS_READ_OK) {
    m_DefaultContainers.ReturnContainer(audio);
    // With rtspAudioAsVideo set, a blocked audio read returns true and the loop goes on; any other
    // failure returns false.
    if (m_Flavour.rtspAudioAsVideo) {
      LogReadFailure(m_Flavour.rtspSig, r, length, got);
      return r == VS_READ_BLOCK;
    }
    LOG(LS_ERROR) << m_Flavour.rtspSig << ": "
                  << "AUDIO receiver - receive data failed, size to read:" << length
                  << ", size read:" << got << ", id:" << m_ID;
    return false;
  }
  // The reference is held across SignalDataReady with type 1, which marks audio here, and dropped
  // afterwards.
  audio->AddRef();
  SignalDataReady(1, audio);
  audio->Release();
  return true;
}

// The swap only happens from RUNNING, so a stop that has already moved the state is not
// overwritten with WORKER_FAILED.
void VSVideoReceiverGeneric::FailRun() {
  int running = PMCOMPONENT_STATE_RUNNING;
  m_State.compare_exchange_strong(running, PMCOMPONENT_STATE_WORKER_FAILED);
}

int VSVideoReceiverGeneric::ProcessPacketWithDifferentType(int type, int length) {
  const uint32_t size = static_cast<uint32_t>(length);
  // Only the video configuration type has a body that is read; for every other type the body is
  // skipped.
  if (type != static_cast<int>(VS_PACKET_TYPE_VIDEO_CONFIG)) {
    // Read past the body, so the next header is where the sender put it.
    return m_Reads->Discard(size, nullptr) == VS_READ_OK ? 0 : -1;
  }
  uint8_t body[kVSConfigPacketBody] = {0};
  size_t got = 0;
  if (m_Reads->ReadBody(size, body, sizeof(body), &got) != VS_READ_OK) {
    LOG(LS_ERROR) << m_Flavour.configSig << ": "
                  << "VIDEO receiver - receive config data failed, size to read:"
                  << kVSConfigPacketBody << ", size read:" << got;
    return -1;
  }
  // Codec, width, height, control mode: a field of 0 leaves the value as it is.
  const VSVideoConfig c = VSReadVideoConfigBody(body);
  // The fields are listed in this order so that bit i of the returned mask matches fields[i]; bit
  // 3 is the control mode.
  const VSConfigField fields[] = {
      {kVSConfigVideoCodecID, c.codec, true},
      {kVSConfigVideoWidth, c.width, true},
      {kVSConfigVideoHeight, c.height, true},
      {kVSConfigVideoControlMode, c.controlMode, true},
  };
  PMPropertySheet* sheet = m_BulletinBoard ? m_BulletinBoard->m_PropertySheet : nullptr;
  PMDictionary config;
  bool changed = false;
  const uint32_t stored =
      VSApplyConfigFields(sheet, kVSVideoStreamConfig, fields, 4, true, &config, &changed);
  // The control mode is updated only when VSApplyConfigFields reports that field as stored, so a
  // control mode of 0 in the packet keeps the old value.
  if (stored & (1u << 3))
    m_ControlMode = fields[3].value;
  // The loop parks at its next iteration until the owner, told by the property, has
  // reconfigured and resumes it.
  if (changed) {
    // Raising the suspend request here makes the next IterationStart park the loop. The property
    // is then written, which tells the owner about the new configuration.
    m_SuspendRequest = true;
    if (sheet)
      sheet->SetProperty(kVSVideoStreamConfig, PMObj(config));
  }
  return 0;
}
