#include "PMVideoStream/VideoStreamProducer/VSStreamingGate.h"

#include "PMVideoStream/VideoStreamCommon/VSConfigKeys.h"
#include "PMVideoStream/VideoStreamProducer/StreamingGateConfiguration.h"
#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VSCaptureRecords.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/PMFeatureBulletinBoard.h"
#include "RERireza/PMObjKind.h"
#include "RERireza/RERirezaBulletinBoard.h"
#include "base/logging.h"
#include "common/PMPropertySheet.h"
#include "common/PMThreadUtils.h"

using talk_base::SR_BLOCK;
using talk_base::SR_SUCCESS;
using talk_base::StreamResult;

namespace {

// A number of a configuration map or a property; anything that is not a number counts as 0.
uint32_t UnsignedOf(const PMObj& value) {
  return PMObjIsNumeric(value) ? static_cast<unsigned int>(value) : 0u;
}

// Reads the rest of one 4-byte word into |carry|, which keeps the bytes of a read that ended
// early so that the words stay aligned.
StreamResult ReadWord(PMStream* stream,
                      uint8_t* carry,
                      size_t* have,
                      int seconds,
                      uint32_t* word,
                      int* error) {
  size_t got = 0;
  const StreamResult result =
      stream->SyncRead(carry + *have, kVSPaceWordSize - *have, &got, error, seconds, 0);
  if (result == SR_SUCCESS) {
    *word = VSReadLE32(carry);
    *have = 0;
  } else if (result == SR_BLOCK) {
    *have += got < kVSPaceWordSize - *have ? got : kVSPaceWordSize - *have;
  }
  return result;
}

}  // namespace

VSStreamingGate::VSStreamingGate()
    : board_(nullptr),
      hub_(nullptr),
      videoChannels_(0),
      pace_(nullptr),
      byteRate_(nullptr),
      paceCarry_(),
      paceCarryLen_(0),
      rateCarry_(),
      rateCarryLen_(0),
      videoHandler_(&VSStreamingGate::OnVideoDataReady),
      audioHandler_(&VSStreamingGate::OnAudioDataReady),
      scaleInfo_(),
      audioSampleRate_(0),
      audioBitRate_(0),
      audioFrameSize_(0),
      sendAudioConfig_(false),
      forward_(false),
      first_(true),
      sendVideoConfig_(false),
      exiting_(false),
      reported_(false),
      smallPacket_(false),
      paceAborted_(false),
      paceReading_(false),
      headingCounter_(0),
      firstAudioTimestamp_(0),
      audioBuffer_() {}

VSStreamingGate::~VSStreamingGate() {}

// 1. The board of the calling thread; the source size is the feature's video size.
// 2. The gate's settings.
// 3. The feature's own "PM_VS_CONFIG_VideoWidth"/"...Height" replace the source size; otherwise
//    the high-resolution cap applies when both configured values are below the source's.
// 4. The geometry record: destination = source, factor 1.0.
// 5. The pace-control mode (the feature's property over the setting): modes 1 and 2 frame video
//    in the packet-type form.
// 6. Forwarding on, the first announcement pending.
// 7. The feature's "PM_VS_CONFIG_SendVideoConfigAtStart", whatever its value, sends a video
//    configuration packet before the first video frame.
bool VSStreamingGate::Init() {
  board_ = VSBulletinBoard::FromThread();
  if (!board_ || !board_->m_FeatureBoard) {
    LOG(LS_ERROR) << "VSStreamingGate - no bulletin board on this thread";
    board_ = nullptr;
    return false;
  }
  uint32_t width = board_->m_FeatureBoard->VideoWidth;
  uint32_t height = board_->m_FeatureBoard->VideoHeight;

  StreamingGateConfiguration& config = StreamingGateConfiguration::g_StreamingGateConfig;
  config.GetAutoAdjust();
  const bool capHiDPI = config.GetScaleDownHiDPI();
  const uint32_t capWidth = static_cast<uint32_t>(config.GetScaleDownWidth());
  const uint32_t capHeight = static_cast<uint32_t>(config.GetScaleDownHeight());

  PMPropertySheet* sheet = VSFeatureSheet(board_);
  uint32_t sheetWidth = 0, sheetHeight = 0;
  if (VSNumericProperty(sheet, kVSConfigVideoWidth, &sheetWidth) &&
      VSNumericProperty(sheet, kVSConfigVideoHeight, &sheetHeight)) {
    width = sheetWidth;
    height = sheetHeight;
  } else if (capHiDPI && capWidth < width && capHeight < height) {
    width = capWidth;
    height = capHeight;
  }

  {
    talk_base::CritScope cs(&lock_);
    scaleInfo_.srcWidth = width;
    scaleInfo_.srcHeight = height;
    scaleInfo_.boardWord = board_->m_ScaleInfoWord;
    scaleInfo_.dstWidth = width;
    scaleInfo_.dstHeight = height;
    scaleInfo_.rowPitch = 0;
    scaleInfo_.reserved1 = 0;
    scaleInfo_.scale = 1.0f;
    scaleInfo_.reserved3[0] = 0;
  }

  uint32_t mode = config.GetPaceControlMode();
  VSNumericProperty(sheet, kVSPaceControlMode, &mode);
  videoHandler_ = (mode == 1 || mode == 2) ? &VSStreamingGate::OnVideoDataReady_SyncFrame
                                           : &VSStreamingGate::OnVideoDataReady;
  audioHandler_ = &VSStreamingGate::OnAudioDataReady;

  forward_ = true;
  first_ = true;

  PMObj atStart;
  if (sheet && sheet->GetProperty(kVSConfigSendVideoConfigAtStart, atStart))
    sendVideoConfig_ = true;
  return true;
}

bool VSStreamingGate::Init(bool /*unused*/, bool forward) {
  const bool ok = Init();
  forward_ = forward;
  return ok;
}

void VSStreamingGate::AddStreamHub(PMStreamHub* hub) {
  if (!hub) {
    LOG(LS_ERROR) << "VSStreamingGate - no stream hub";
    return;
  }
  hub_ = hub;
  audio_.Attach(hub->GetStream(PMSTREAM_TYPE_AUDIO));
  pace_ = hub->GetStream(PMSTREAM_TYPE_PACE_CONTROL);
  audioConfig_.Attach(hub->GetStream(PMSTREAM_TYPE_AUDIO_CONFIG));
  byteRate_ = hub->GetStream(PMSTREAM_TYPE_BITRATE_REPORT);
  int channels = 1;
  if (board_ && board_->m_FeatureBoard)
    channels = static_cast<int>(board_->m_FeatureBoard->EncoderMode);
  if (channels > kPMMaxVideoChannels)
    channels = kPMMaxVideoChannels;
  videoChannels_ = channels;
  for (int i = 0; i < videoChannels_; ++i)
    video_[i].Attach(hub->GetStream(PMVideoChannelType(i)));
  hub->SignalOverAliveResponseThreshold.connect(this,
                                                &VSStreamingGate::OnOverAliveResponseThreshold);
}

void VSStreamingGate::OnDataReady(int kind, void* record) {
  if (!forward_)
    return;
  if (!record) {
    LOG(LS_WARNING) << "VSStreamingGate - null record of kind " << kind << " dropped";
    return;
  }
  switch (kind & VS_MEDIA_KIND_MASK) {
    case VS_MEDIA_VIDEO:
      (this->*videoHandler_)(record);
      break;
    case VS_MEDIA_AUDIO:
      (this->*audioHandler_)(record);
      break;
    default:
      break;
  }
}

void VSStreamingGate::OnDataRequest(int, void*) {}

void VSStreamingGate::OnServiceRequest(std::string, void**) {}

bool VSStreamingGate::IsCurrentConfig(PMDictionary& config) {
  talk_base::CritScope cs(&lock_);
  PMDictionary::const_iterator it = config.find(kVSConfigVideoWidth);
  if (it != config.end() && UnsignedOf(it->second) != scaleInfo_.srcWidth)
    return false;
  it = config.find(kVSConfigVideoHeight);
  if (it != config.end() && UnsignedOf(it->second) != scaleInfo_.srcHeight)
    return false;
  return true;
}

bool VSStreamingGate::CanAdoptConfig(PMDictionary&) {
  return true;
}

bool VSStreamingGate::AdoptConfig(PMDictionary& config) {
  PMDictionary::const_iterator it = config.find(kVSConfigVideoWidth);
  const uint32_t width = it != config.end() ? UnsignedOf(it->second) : 0;
  it = config.find(kVSConfigVideoHeight);
  const uint32_t height = it != config.end() ? UnsignedOf(it->second) : 0;
  talk_base::CritScope cs(&lock_);
  if (width != scaleInfo_.srcWidth || height != scaleInfo_.srcHeight) {
    // The factor stays as it is and is not applied to the new size.
    scaleInfo_.srcWidth = scaleInfo_.dstWidth = width;
    scaleInfo_.srcHeight = scaleInfo_.dstHeight = height;
    sendVideoConfig_ = true;
    LOG(LS_INFO) << "VSStreamingGate - adopt config, (" << width << ", " << height << ")";
  }
  return true;
}

// 1. Read one word (see ReadPaceWord); in heading-video-frame mode the two calls after the first
//    release their frames without reading, and every later call reads one word.
// 2. Scale words set the factor (1.0, 1.5, 2.0) or keep it, and the destination becomes the
//    source divided by it, truncated, made even.
// 3. The first call announces once (flags 1, or 3 with a scale word); later scale changes
//    announce flags 3, and a key-frame request announces flags 4.
bool VSStreamingGate::GateControl() {
  uint32_t word = 0;
  bool scaleChanged = false;
  if (paceAborted_.load())
    return false;
  if (pace_) {
    const bool heading = board_ && board_->m_FeatureBoard->HeadingVideoFrame;
    if (first_.load() || !heading) {
      bool timedOut = false;
      if (!ReadPaceWord(&word, &timedOut))
        return false;
      if (timedOut) {
        LOG(LS_ERROR) << "Wait pacecontrol msg timeout";
        word = 0;
      }
    } else {
      const int n = headingCounter_++;
      if (n > 1) {
        bool timedOut = false;
        if (!ReadPaceWord(&word, &timedOut))
          return false;
        if (timedOut) {
          LOG(LS_ERROR) << "Wait pacecontrol msg timeout";
          word = VS_PACE_NOTHING;
        }
        LOG(LS_SENSITIVE) << "Get VSC's pacecontrol msg : 0x" << std::hex << word << std::dec;
      }
      if (headingCounter_ < 3)
        word = VS_PACE_NOTHING;
      else
        headingCounter_ = 2;
    }
  }

  talk_base::CritScope cs(&lock_);
  if (VSPaceRescales(word)) {
    float factor = 0;
    if (VSPaceScaleFactor(word, &factor))
      scaleInfo_.scale = factor;
    scaleInfo_.dstWidth =
        static_cast<uint32_t>(static_cast<float>(scaleInfo_.srcWidth) / scaleInfo_.scale) & ~1u;
    scaleInfo_.dstHeight =
        static_cast<uint32_t>(static_cast<float>(scaleInfo_.srcHeight) / scaleInfo_.scale) & ~1u;
    scaleInfo_.flags = VS_SCALE_CHANGED;
    scaleChanged = true;
  }
  if (first_.exchange(false)) {
    scaleChanged = false;
    scaleInfo_.flags |= VS_SCALE_ANNOUNCE;
    EmitScaleInfo();
    LogScale(false);
  }
  if (scaleChanged) {
    scaleInfo_.flags = VS_SCALE_ANNOUNCE | VS_SCALE_CHANGED;
    EmitScaleInfo();
  }
  if (word == VS_PACE_KEY_FRAME) {
    scaleInfo_.flags = VS_SCALE_FORCE_KEY_FRAME;
    LOG(LS_INFO) << "GateControl - force i frame";
    EmitScaleInfo();
  }
  return true;
}

bool VSStreamingGate::ReadPaceWord(uint32_t* word, bool* timedOut) {
  *timedOut = false;
  int error = 0;
  // Announced before the abort flag is looked at, so that an abort either finds the read to wake
  // or is seen here first (see AbortPaceControlWait).
  paceReading_ = true;
  if (paceAborted_.load()) {
    paceReading_ = false;
    return false;
  }
  const StreamResult result = ReadWord(pace_, paceCarry_, &paceCarryLen_, -1, word, &error);
  paceReading_ = false;
  if (result == SR_SUCCESS)
    return true;
  if (result == SR_BLOCK && paceAborted_.load()) {
    LOG(LS_INFO) << "VSStreamingGate - pace control wait aborted";
    return false;
  }
  if (result == SR_BLOCK) {
    // A wait without time-out ends early only when the stream is held on (a pause, taken as a
    // read that timed out) or when another thread woke it to end it. An empty read tells them
    // apart: a held stream answers it with SR_BLOCK.
    uint8_t none = 0;
    if (pace_->SyncRead(&none, 0, nullptr, nullptr, 0, 1) == SR_BLOCK) {
      *timedOut = true;
      return true;
    }
    LOG(LS_INFO) << "VSStreamingGate - pace control wait ended";
    return false;
  }
  LOG(LS_ERROR) << " Read pacecontrol msg error:" << error;
  LOG(LS_ERROR) << "error - read pacecontrol. ret:" << -1;
  return false;
}

void VSStreamingGate::AbortPaceControlWait() {
  paceAborted_ = true;
  // Only a read in progress is woken: a wake-up that no read takes stays with the channel and
  // would end the first wait of the next gate over it (a producer restarted over the same
  // channels) as if that gate had been stopped.
  if (pace_ && paceReading_.load())
    pace_->AbortWait();
}

bool VSStreamingGate::BypassGateControl() {
  AnnounceFirst(true);
  return true;
}

int VSStreamingGate::ReadPaceControlMsg(unsigned int& word) {
  AnnounceFirst(true);
  word = 0;
  if (!byteRate_)
    return -1;
  uint32_t value = 0;
  int error = 0;
  const StreamResult result = ReadWord(byteRate_, rateCarry_, &rateCarryLen_, 0, &value, &error);
  if (result == SR_SUCCESS) {
    word = value;
    return 0;
  }
  if (result == SR_BLOCK)
    return 1;
  LOG(LS_ERROR) << "VSStreamingGate - read byte rate failed, error:" << error;
  return -1;
}

void VSStreamingGate::AnnounceFirst(bool verbose) {
  if (!first_.exchange(false))
    return;
  talk_base::CritScope cs(&lock_);
  scaleInfo_.flags |= VS_SCALE_ANNOUNCE;
  EmitScaleInfo();
  LogScale(verbose);
}

void VSStreamingGate::EmitScaleInfo() {
  SignalVideoReconfig(&scaleInfo_);
}

void VSStreamingGate::LogScale(bool verbose) {
  LOG_V(verbose ? talk_base::LS_SENSITIVE : talk_base::LS_INFO)
      << "Change scale: src_w=" << scaleInfo_.srcWidth << " h=" << scaleInfo_.srcHeight
      << " dst_w=" << scaleInfo_.dstWidth << " h=" << scaleInfo_.dstHeight
      << " cur_w=" << scaleInfo_.curWidth << " h=" << scaleInfo_.curHeight;
}

VSScaleInfo VSStreamingGate::GetScaleInfo() {
  talk_base::CritScope cs(&lock_);
  return scaleInfo_;
}

void VSStreamingGate::OnOverAliveResponseThreshold(bool on) {
  LOG(LS_INFO) << "turn small packet " << (on ? "On" : "Off");
  smallPacket_ = on;
}

void VSStreamingGate::Exit(const char* why) {
  exiting_ = true;
  LOG(LS_ERROR) << why;
  if (!reported_.exchange(true))
    SignalComponentStatus(this, PMCOMPONENT_STATE_ENDED);
}

VSGateChannel* VSStreamingGate::VideoChannel(int32_t index) {
  if (index < 0 || index >= videoChannels_ || !video_[index].stream())
    return nullptr;
  return &video_[index];
}

void VSStreamingGate::CloseChannelsOf(VSGateChannel* torn) {
  PMStream* const stream = torn->stream();
  torn->Close();
  for (VSGateChannel* channel :
       {&video_[0], &video_[1], &video_[2], &video_[3], &audio_, &audioConfig_}) {
    if (channel->stream() == stream)
      channel->Close();
  }
}
