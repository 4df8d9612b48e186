/*
 * A video-decoder facility that runs H.264 through AvH264 on a worker thread. OnDataReady copies
 * each access unit into a bounded queue under mu_ and asks upstream for more while there is room.
 * DoWork pops units, decodes them and sends each picture on with SignalDataReady, marking size
 * changes as reconfigured. After a dropped unit, a damaged unit or Repair, it flushes the decoder,
 * skips units until an IDR one and asks for repair once per episode. Suspend waits for the worker
 * to park or go idle, and PreStop or OnWorkStop end its loop.
 */
#include "platform/h264_decoder/software_h264_decoder.h"

#include <utility>

#include "PMVideoStream/VideoStreamCommon/VSBulletinBoard.h"
#include "PMVideoStream/VideoStreamCommon/VideoData.h"
#include "RERireza/PMComponentState.h"
#include "RERireza/VSConfigKeys.h"
#include "base/logging.h"
#include "platform/h264_decoder/av_h264.h"

namespace h264_decoder {

const char kSoftwareH264DecoderName[] = "VIDEO_DECODER_Software_h264";

namespace {

// Beyond what any H.264 level decodes.
const uint32_t kMaxSide = 16384;

}  // namespace

SoftwareH264Decoder::SoftwareH264Decoder()
    : service_(nullptr),
      filter_(nullptr),
      request_owed_(false),
      suspended_(false),
      parked_(false),
      working_(false),
      stopping_(false),
      restart_(false),
      dropped_run_(false),
      has_description_(false),
      pictures_(0),
      dropped_(0),
      damaged_(0),
      skipped_(0),
      awaiting_idr_(true),
      repair_asked_(false),
      failed_(false),
      last_width_(0),
      last_height_(0) {}

SoftwareH264Decoder::~SoftwareH264Decoder() = default;

// On failure av_ stays null, and DecodeUnit then skips every unit.
bool SoftwareH264Decoder::Init(void*) {
  std::unique_ptr<AvH264> av(new AvH264());
  std::string error;
  if (!av->Open(&error)) {
    LOG(LS_ERROR) << "H264 decoder - cannot decode: " << error;
    return false;
  }
  av_ = std::move(av);
  return true;
}

bool SoftwareH264Decoder::Suspend() {
  std::unique_lock<std::mutex> lock(mu_);
  suspended_ = true;
  cv_.notify_all();
  // Returns false only when a stop arrives while the worker is still running and not parked.
  cv_.wait(lock, [this] { return !working_ || parked_ || stopping_; });
  return !working_ || parked_;
}

bool SoftwareH264Decoder::Resume() {
  std::lock_guard<std::mutex> lock(mu_);
  suspended_ = false;
  cv_.notify_all();
  return true;
}

bool SoftwareH264Decoder::IsSuspended() {
  std::lock_guard<std::mutex> lock(mu_);
  return suspended_;
}

void SoftwareH264Decoder::PreStop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  if (!queue_.empty())
    LOG(LS_INFO) << "H264 decoder - stop discards " << queue_.size() << " queued units";
  // stopping_ also makes OnDataReady ignore later units, so the cleared queue stays empty.
  queue_.clear();
  cv_.notify_all();
}

bool SoftwareH264Decoder::Repair() {
  std::lock_guard<std::mutex> lock(mu_);
  // Only flags the restart; the worker acts on it when it pops its next unit.
  restart_ = true;
  return true;
}

void SoftwareH264Decoder::SetRenderingService(void* service) {
  service_ = service;
}

void SoftwareH264Decoder::SetFilter(VSFilter* filter) {
  filter_ = filter;
}

ImageData* SoftwareH264Decoder::GetRenderingImage() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!has_description_)
    return nullptr;
  // The caller gets the copy in published_, so the worker's later changes to described_ do not
  // alter it in place before the next call.
  published_ = described_;
  return &published_;
}

bool SoftwareH264Decoder::IsCurrentConfig(PMDictionary& config) {
  std::lock_guard<std::mutex> lock(mu_);
  // Both the width and the height must equal those of the latest description, whether AdoptConfig
  // or the first decoded picture set it.
  return has_description_ && VSConfigUnsigned(config, kVSConfigVideoWidth) == described_.width &&
         VSConfigUnsigned(config, kVSConfigVideoHeight) == described_.height;
}

bool SoftwareH264Decoder::CanAdoptConfig(PMDictionary& config) {
  const uint32_t width = VSConfigUnsigned(config, kVSConfigVideoWidth);
  const uint32_t height = VSConfigUnsigned(config, kVSConfigVideoHeight);
  // Each side must lie in 1..16384, e.g. 16385x720 is refused.
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide;
}

bool SoftwareH264Decoder::AdoptConfig(PMDictionary& config) {
  if (!CanAdoptConfig(config))
    return false;
  std::lock_guard<std::mutex> lock(mu_);
  // The reset leaves the description with no data pointer or size; only its geometry and format
  // are set.
  described_ = ImageData();
  described_.width = static_cast<float>(VSConfigUnsigned(config, kVSConfigVideoWidth));
  described_.height = static_cast<float>(VSConfigUnsigned(config, kVSConfigVideoHeight));
  described_.kind = VS_IMAGE_KIND_PICTURE;
  described_.pixelFormat = kPlanar420PixelFormat;
  has_description_ = true;
  return true;
}

void SoftwareH264Decoder::OnDataReady(int kind, void* record) {
  if ((kind & VS_MEDIA_KIND_MASK) != VS_MEDIA_VIDEO || !record)
    return;
  const VideoData* data = static_cast<const VideoData*>(record);
  Unit unit;
  // With a null buffer or zero length the unit stays empty, and all it causes is a new data
  // request.
  if (data->buffer && data->length > 0) {
    unit.bytes.assign(data->buffer, data->buffer + data->length);
    unit.timestamp = static_cast<int64_t>(data->wideTimestamp);
    // The unit counts as IDR by the key-frame flag or by a scan of its bytes.
    unit.idr = (data->keyFrame & 1) || HoldsIdrSlice(data->buffer, data->length);
  }
  bool ask = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_)
      return;
    if (unit.bytes.empty()) {
      ask = true;
    } else if (queue_.size() >= kQueueUnits) {
      ++dropped_;
      if (!dropped_run_)
        LOG(LS_WARNING) << "H264 decoder - queue full, access unit dropped (time stamp "
                        << unit.timestamp << ")";
      dropped_run_ = true;
    } else {
      // The first unit queued after a run of drops is flagged, so the worker resynchronizes at an
      // IDR unit.
      if (dropped_run_) {
        LOG(LS_WARNING) << "H264 decoder - " << dropped_.load()
                        << " access units dropped so far; waiting for a key frame";
        unit.afterGap = true;
      }
      dropped_run_ = false;
      queue_.push_back(std::move(unit));
      cv_.notify_all();
      // More is asked for only while room remains. When this unit filled the queue, the request is
      // owed and the worker sends it once it has popped a unit.
      if (queue_.size() < kQueueUnits)
        ask = true;
      else
        request_owed_ = true;
    }
  }
  // The request is signalled outside mu_.
  if (ask)
    SignalDataRequest(0, nullptr);
}

void SoftwareH264Decoder::OnDataRequest(int, void*) {}

void SoftwareH264Decoder::OnServiceRequest(std::string, void**) {}

void SoftwareH264Decoder::OnWorkStop() {
  std::lock_guard<std::mutex> lock(mu_);
  stopping_ = true;
  cv_.notify_all();
}

void SoftwareH264Decoder::DoWork() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    working_ = true;
  }
  Unit unit;
  for (;;) {
    bool restart = false;
    bool owed = false;
    {
      std::unique_lock<std::mutex> lock(mu_);
      while (!stopping_ && (suspended_ || queue_.empty())) {
        // parked_ is true only while the wait is due to suspension; the notify lets Suspend see
        // it.
        parked_ = suspended_;
        cv_.notify_all();
        cv_.wait(lock);
      }
      parked_ = false;
      // A stop ends the loop even when units are still queued.
      if (stopping_)
        break;
      unit = std::move(queue_.front());
      queue_.pop_front();
      restart = restart_;
      restart_ = false;
      owed = request_owed_;
      request_owed_ = false;
    }
    // The owed request goes out now, since the pop just freed a slot.
    if (owed)
      SignalDataRequest(0, nullptr);
    if (restart) {
      // The owner repaired the stage: start again at an IDR unit, and ask again on new damage.
      WaitForIdr();
      repair_asked_ = false;
    }
    // An IDR unit after a gap decodes directly, since it needs no earlier picture.
    if (unit.afterGap && !unit.idr) {
      // The units after a dropped one refer to it.
      WaitForIdr();
      AskRepair();
    }
    DecodeUnit(unit);
  }
  std::lock_guard<std::mutex> lock(mu_);
  working_ = false;
  cv_.notify_all();
}

void SoftwareH264Decoder::WaitForIdr() {
  if (av_)
    av_->Flush();
  awaiting_idr_ = true;
}

void SoftwareH264Decoder::DecodeUnit(const Unit& unit) {
  // Without a successful Init there is nothing to decode with.
  if (awaiting_idr_ || !av_) {
    // While an IDR unit is awaited, other units only count as skipped; the first IDR unit clears
    // the wait and is decoded.
    if (!unit.idr || !av_) {
      ++skipped_;
      return;
    }
    awaiting_idr_ = false;
  }
  const AvH264::Result result =
      av_->Decode(unit.bytes.data(), unit.bytes.size(),
                  [this, &unit](const Picture& picture) { EmitPicture(picture, unit.timestamp); });
  // A cleanly decoded IDR unit re-arms the repair request for the next damage.
  if (result == AvH264::kDecoded) {
    if (unit.idr)
      repair_asked_ = false;
  } else if (result == AvH264::kDamaged) {
    ++damaged_;
    LOG(LS_WARNING) << "H264 decoder - damaged access unit (time stamp " << unit.timestamp
                    << "); waiting for a key frame";
    WaitForIdr();
    AskRepair();
  } else if (!failed_) {
    failed_ = true;
    LOG(LS_ERROR) << "H264 decoder - pictures in a layout the render cannot take";
    SignalComponentStatus(static_cast<VSVideoDecoder*>(this), PMCOMPONENT_STATE_ENDED);
  }
}

void SoftwareH264Decoder::EmitPicture(const Picture& picture, int64_t timestamp) {
  picture_ = ImageData();
  // The data points into AvH264's packed buffer, which is valid only until the next Decode on it.
  picture_.data = const_cast<unsigned char*>(picture.data);
  picture_.size = static_cast<float>(picture.size);
  picture_.width = static_cast<float>(picture.width);
  picture_.height = static_cast<float>(picture.height);
  picture_.kind = VS_IMAGE_KIND_PICTURE;
  picture_.pixelFormat = kPlanar420PixelFormat;
  picture_.timestamp = timestamp;
  int kind = VS_MEDIA_VIDEO;
  // The first picture always counts as reconfigured, since the last size starts at 0x0.
  if (picture.width != last_width_ || picture.height != last_height_) {
    last_width_ = picture.width;
    last_height_ = picture.height;
    kind |= VS_MEDIA_RECONFIGURED;
    // described_ is written under mu_ because GetRenderingImage and IsCurrentConfig read it from
    // other threads.
    std::lock_guard<std::mutex> lock(mu_);
    described_ = picture_;
    described_.data = nullptr;
    described_.size = 0;
    has_description_ = true;
  }
  ++pictures_;
  SignalDataReady(kind, &picture_);
}

void SoftwareH264Decoder::AskRepair() {
  // Only one repair status is sent until a clean IDR decode or a restart clears repair_asked_.
  if (repair_asked_)
    return;
  repair_asked_ = true;
  SignalComponentStatus(static_cast<VSVideoDecoder*>(this), kRepairStatus);
}

// This static instance registers the factory during static initialization.
SoftwareH264DecoderFactory SoftwareH264DecoderFactory::g_Factory;

SoftwareH264DecoderFactory::SoftwareH264DecoderFactory() {
  FacilityManager::GetFacilityManager()->RegisterFactory(kVSVideoDecoderCategory,
                                                         kSoftwareH264DecoderName, this);
}

SoftwareH264DecoderFactory::~SoftwareH264DecoderFactory() {
  FacilityManager::GetFacilityManager()->UnregisterFactory(kVSVideoDecoderCategory,
                                                           kSoftwareH264DecoderName);
}

void* SoftwareH264DecoderFactory::CreateFacility(const std::string& name) {
  // Any other facility name yields null.
  if (name != kSoftwareH264DecoderName)
    return nullptr;
  return static_cast<VSVideoDecoder*>(new SoftwareH264Decoder());
}

}  // namespace h264_decoder
