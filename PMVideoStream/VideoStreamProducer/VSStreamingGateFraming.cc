// The streaming gate's writing half: video and audio frames, the configuration packets and the
// audio client setting.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "base/logging.h"
#include "common/PMThreadUtils.h"

namespace {

const char kGateExiting[] = "Streaming Gate exiting";

}  // namespace

// 1. A pending video configuration packet goes first on channel 0; when it fails the gate gives
//    up and this frame is dropped.
// 2. One buffer of header and payload. Header: the length and the record's time stamp (the
//    sending time when it has none), whose bit 0 carries the record's key flag.
// 3. One write, or 1024-byte pieces and the rest while small-packet mode is on.
// 4. An error gives up; a time-out drops the rest of the frame; a frame that stopped part-way
//    closes its channel and gives up.
void VSStreamingGate::OnVideoDataReady(void* record) {
  const VideoPackage* frame = static_cast<const VideoPackage*>(record);
  if (sendVideoConfig_.exchange(false) && !SendVideoConfig())
    return;
  VSGateChannel* channel = VideoChannelFor(frame, frame->length);
  if (!channel)
    return;
  VSFrameHeader header;
  header.length = frame->length;
  header.timestamp = frame->timestamp != 0 ? frame->timestamp : getTimestamp();
  header.timestamp = (header.timestamp & ~1u) | (frame->keyFrame ? 1u : 0u);
  if (frame->keyFrame) {
    LOG(LS_INFO) << "This packet is i-frame, size:" << frame->length
                 << ", timestamp:" << header.timestamp;
  }
  WriteVideoFrame(channel, header, frame->data, frame->length,
                  smallPacket_.load() ? kVSSmallPacketSize : 0);
}

// The packet-type framing: the record's length word goes out as given (type in bits 24-31), the
// payload is its low 24 bits, and a time stamp the gate makes itself has bit 0 clear. Never
// split; a time-out counts as sent.
void VSStreamingGate::OnVideoDataReady_SyncFrame(void* record) {
  const VideoPackage* frame = static_cast<const VideoPackage*>(record);
  const uint32_t len = VSPacketLengthOf(frame->length);
  VSGateChannel* channel = VideoChannelFor(frame, len);
  if (!channel)
    return;
  VSFrameHeader header;
  header.length = frame->length;
  header.timestamp = frame->timestamp != 0 ? frame->timestamp : (getTimestamp() & ~1u);
  WriteVideoFrame(channel, header, frame->data, len, 0);
}

VSGateChannel* VSStreamingGate::VideoChannelFor(const VideoPackage* frame, uint32_t len) {
  VSGateChannel* channel = VideoChannel(frame->channel);
  if (!channel) {
    LOG(LS_WARNING) << "VSStreamingGate - video frame dropped: no stream for channel "
                    << frame->channel;
    return nullptr;
  }
  if (len != 0 && !frame->data) {
    LOG(LS_WARNING) << "VSStreamingGate - video frame dropped: no data";
    return nullptr;
  }
  return channel;
}

void VSStreamingGate::WriteVideoFrame(VSGateChannel* channel,
                                      const VSFrameHeader& header,
                                      const uint8_t* payload,
                                      uint32_t len,
                                      size_t piece) {
  // A 32-bit size_t cannot hold the header beside the largest length.
  if (static_cast<uint64_t>(len) + kVSFrameHeaderSize > SIZE_MAX) {
    LOG(LS_WARNING) << "VSStreamingGate - video frame of " << len << " bytes dropped";
    return;
  }
  const size_t total = kVSFrameHeaderSize + len;
  uint8_t* buffer = static_cast<uint8_t*>(malloc(total));
  if (!buffer) {
    LOG(LS_WARNING) << "VSStreamingGate - video frame of " << len
                    << " bytes dropped: out of memory";
    return;
  }
  VSPackFrameHeader(header, buffer);
  if (len != 0)
    memcpy(buffer + kVSFrameHeaderSize, payload, len);
  int error = 0;
  switch (channel->Write(buffer, total, piece, &error)) {
    case VSGateChannel::kSent:
    case VSGateChannel::kAbsent:
      break;
    case VSGateChannel::kBlocked:
      LOG(LS_WARNING) << "send video frame timeout";
      break;
    case VSGateChannel::kFailed:
      LOG(LS_ERROR) << "send video frame error";
      Exit(kGateExiting);
      break;
    case VSGateChannel::kTorn:
      LOG(LS_ERROR) << "send video frame error";
      CloseChannelsOf(channel);
      Exit(kGateExiting);
      break;
  }
  free(buffer);
}

bool VSStreamingGate::SendVideoConfig() {
  if (!video_[0].stream()) {
    LOG(LS_WARNING) << "VSStreamingGate - video config not sent: no stream for channel 0";
    return true;
  }
  VSVideoConfig config;
  {
    talk_base::CritScope cs(&lock_);
    config.width = scaleInfo_.srcWidth;
    config.height = scaleInfo_.srcHeight;
  }
  config.codec = kVSVideoCodecId;
  uint8_t packet[kVSConfigPacketSize];
  VSPackVideoConfigPacket(config, packet);
  LOG(LS_INFO) << "VideoWidth:" << config.width << "VideoHeight:" << config.height;
  int error = 0;
  const VSGateChannel::Outcome outcome = video_[0].Write(packet, sizeof(packet), 0, &error);
  if (outcome == VSGateChannel::kSent)
    return true;
  if (outcome == VSGateChannel::kBlocked)
    LOG(LS_WARNING) << "send video frame timeout";
  else
    LOG(LS_ERROR) << "send video frame error";
  if (outcome == VSGateChannel::kTorn)
    CloseChannelsOf(&video_[0]);
  Exit("Send video config packet failed!!! Streaming Gate exiting");
  return false;
}

// 1. A pending audio configuration packet goes first; when it fails the gate gives up and this
//    frame is dropped.
// 2. Unless the record is empty (a length of 0 or less) or the gate gave up: the time stamp is the record's with lip sync,
//    else the record's minus the first non-zero one; header and payload go out in one write from
//    the gate's audio buffer. A failed write loses the frame; one that stopped part-way closes
//    the channel and gives up.
void VSStreamingGate::OnAudioDataReady(void* record) {
  const AudioPackage* frame = static_cast<const AudioPackage*>(record);
  if (!audio_.stream()) {
    LOG(LS_WARNING) << "VSStreamingGate - audio frame dropped: no audio stream";
    return;
  }
  bool sendConfig;
  {
    talk_base::CritScope cs(&lock_);
    sendConfig = sendAudioConfig_;
    sendAudioConfig_ = false;
  }
  if (sendConfig && !SendAudioConfig())
    return;
  if (frame->length > static_cast<int64_t>(kVSAudioPayloadMax)) {
    LOG(LS_WARNING) << "VSStreamingGate - audio frame of " << frame->length
                    << " bytes dropped: more than " << kVSAudioPayloadMax;
    return;
  }
  if (frame->length <= 0 || exiting_.load())
    return;
  if (!frame->data) {
    LOG(LS_WARNING) << "VSStreamingGate - audio frame dropped: no data";
    return;
  }
  VSFrameHeader header;
  header.length = static_cast<uint32_t>(frame->length);
  if (board_ && board_->m_FeatureBoard->LipSync) {
    header.timestamp = frame->timestamp;
  } else {
    if (firstAudioTimestamp_ == 0)
      firstAudioTimestamp_ = frame->timestamp;
    header.timestamp = frame->timestamp - firstAudioTimestamp_;
  }
  VSPackFrameHeader(header, audioBuffer_);
  const size_t length = static_cast<size_t>(frame->length);
  memcpy(audioBuffer_ + kVSFrameHeaderSize, frame->data, length);
  int error = 0;
  const VSGateChannel::Outcome outcome =
      audio_.Write(audioBuffer_, kVSFrameHeaderSize + length, 0, &error);
  if (outcome == VSGateChannel::kSent)
    return;
  LOG(LS_ERROR) << "send audio frame error";
  if (outcome == VSGateChannel::kTorn) {
    CloseChannelsOf(&audio_);
    Exit(kGateExiting);
  }
}

void VSStreamingGate::OnAudioDataReady_SyncFrame(void* record) {
  OnAudioDataReady(record);
}

bool VSStreamingGate::SendAudioConfig() {
  VSAudioConfigBody body;
  body.codec = kVSAudioCodecId;
  body.channels = kVSAudioChannels;
  {
    talk_base::CritScope cs(&lock_);
    body.sampleRate = audioSampleRate_;
    body.frameSize = audioFrameSize_;
    body.bitRate = audioBitRate_;
  }
  uint8_t packet[kVSConfigPacketSize];
  VSPackAudioConfigPacket(body, packet);
  LOG(LS_INFO) << "AudioSampleRate:" << body.sampleRate << ", AudioFrameSize:" << body.frameSize
               << ", AudioBitRate" << body.bitRate;
  int error = 0;
  const VSGateChannel::Outcome outcome = audio_.Write(packet, sizeof(packet), 0, &error);
  if (outcome == VSGateChannel::kSent)
    return true;
  if (outcome == VSGateChannel::kTorn)
    CloseChannelsOf(&audio_);
  Exit("Send audio config packet failed!!! Streaming Gate exiting");
  return false;
}

// The setting goes out big-endian from a copy; the gate keeps the host-order values, against
// which OnAudioReconfig compares, and the caller's record is left as it was.
void VSStreamingGate::OnAudioConfigChanged(tAudioClientSetting* setting) {
  if (!audioConfig_.stream() || !setting)
    return;
  LOG(LS_INFO) << "Before sending audio config! BitsPerSample:" << setting->BitsPerSample
               << ", FrameRate:" << setting->FrameRate
               << ", SamplesPerSec:" << setting->SamplesPerSec;
  uint8_t bytes[kVSAudioClientSettingSize];
  VSPackAudioClientSetting(*setting, bytes);
  int error = 0;
  const VSGateChannel::Outcome outcome = audioConfig_.Write(bytes, sizeof(bytes), 0, &error);
  if (outcome != VSGateChannel::kSent) {
    LOG(LS_ERROR) << "send audio config error";
    if (outcome == VSGateChannel::kTorn)
      CloseChannelsOf(&audioConfig_);
    Exit(kGateExiting);
  }
  {
    talk_base::CritScope cs(&lock_);
    audioSampleRate_ = setting->SamplesPerSec;
    audioBitRate_ = setting->BitsPerSample;
    audioFrameSize_ = setting->FrameRate;
  }
  LOG(LS_INFO) << "After sending audio config!";
}

void VSStreamingGate::OnAudioReconfig(int, void* data) {
  const VSAudioConfig* config = static_cast<const VSAudioConfig*>(data);
  if (!config)
    return;
  talk_base::CritScope cs(&lock_);
  if (config->bitsPerSample != audioBitRate_ || config->sampleRate != audioSampleRate_ ||
      config->frameSize != audioFrameSize_) {
    audioSampleRate_ = config->sampleRate;
    audioBitRate_ = static_cast<uint16_t>(config->bitsPerSample);
    audioFrameSize_ = static_cast<uint16_t>(config->frameSize);
    sendAudioConfig_ = true;
  }
}
