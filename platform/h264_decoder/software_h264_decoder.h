// The platform's software H.264 decoder stage ("VIDEO_DECODER_Software_h264", category 12): the
// receiver's access units in, one picture record per decoded picture out to the video render.
//
// Library pm_h264_decoder, the stand-in on libavcodec: one planar 4:2:0 picture per access unit,
// carrying its time stamp; it asks for a repair when a unit is damaged or dropped. A build without
// libavcodec (the ARM cross build) registers it but cannot decode, so there the consumer's default
// video configuration fails at the decoder stage.
#ifndef PLATFORM_H264_DECODER_SOFTWARE_H264_DECODER_H_
#define PLATFORM_H264_DECODER_SOFTWARE_H264_DECODER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VSVideoDecoder.h"
#include "common/FacilityManager.h"

namespace h264_decoder {

class AvH264;
struct Picture;

extern const char kSoftwareH264DecoderName[];  // "VIDEO_DECODER_Software_h264"

// What a picture record says of its bytes: planar 4:2:0, the picture format of the codecs other
// than 7 and 8.
const uint32_t kPlanar420PixelFormat = 4;
// The status with which a stage asks its owner for a repair (and so the producer for a key frame).
const int kRepairStatus = 1006;

// Threads: the owner (Init, SetFilter, SetRenderingService, GetRenderingImage, the configuration
// calls, Suspend, Resume, Repair, PreStop, Start, Destroy), the stage in front (OnDataReady), and
// the decoder's own worker, which decodes, emits the pictures, the data requests that let the
// stage in front deliver the next unit, and the repair status.
//
// Every unit is copied on arrival into a queue of kQueueUnits, so nothing of the sender's is kept
// past the call. While the queue has room the stage in front is asked for the next unit at once;
// when it is full the request is held back until the worker takes a unit. A unit that arrives at a
// full queue (from a stage that does not wait to be asked) is dropped, counted and logged, and the
// decoder then waits for the next IDR unit and asks for a repair.
class SoftwareH264Decoder : public VSVideoDecoder {
 public:
  static const size_t kQueueUnits = 8;

  SoftwareH264Decoder();

  // The owner's thread. Opens libavcodec's decoder; false (logged) when it cannot. |param| is
  // not used.
  bool Init(void* param) override;
  // The owner's thread, with the worker running or not. Suspend returns once the worker has
  // parked between units (a unit being decoded is finished and emitted first) or PreStop ends
  // the wait (false then). Units arriving meanwhile are queued. Resume lets the worker go on.
  bool Suspend() override;
  bool Resume() override;
  bool IsSuspended() override;
  // The owner's thread; never blocks. Queued units are discarded, units arriving later are
  // ignored, no data request is emitted any more, and the worker ends after the unit in hand.
  void PreStop() override;
  // The owner's thread, while suspended. Forgets the decoder's references and queued units; the
  // next IDR unit starts decoding again. True.
  bool Repair() override;
  // Kept, not used: pictures are handed over in memory.
  void SetRenderingService(void* service) override;
  // Kept, not owned: the filter interface offers nothing to run a picture through.
  void SetFilter(VSFilter* filter) override;
  // The description (width, height, kind, pixel format; no bytes) of the pictures the decoder
  // emits, valid until the next call; null before the first picture or adopted configuration.
  ImageData* GetRenderingImage() override;

  // The owner's thread. The map's "PM_VS_CONFIG_VideoWidth" and "PM_VS_CONFIG_VideoHeight" are
  // the size of the pictures described; the decoder itself follows the stream's own sizes, so it
  // can take any positive size.
  bool IsCurrentConfig(PMDictionary& config) override;
  bool CanAdoptConfig(PMDictionary& config) override;
  bool AdoptConfig(PMDictionary& config) override;

  // The stage in front's thread: a VideoData access unit (kind VS_MEDIA_VIDEO); others are
  // ignored.
  void OnDataReady(int kind, void* record) override;
  // Nothing: the render takes each picture during the emission.
  void OnDataRequest(int kind, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  // Any thread: pictures emitted, units dropped at a full queue, units the decoder found damaged,
  // units passed over while waiting for an IDR unit.
  uint64_t pictures() const { return pictures_.load(); }
  uint64_t dropped() const { return dropped_.load(); }
  uint64_t damaged() const { return damaged_.load(); }
  uint64_t skipped() const { return skipped_.load(); }

 protected:
  ~SoftwareH264Decoder() override;
  void DoWork() override;
  void OnWorkStop() override;

 private:
  struct Unit {
    std::vector<uint8_t> bytes;
    int64_t timestamp = 0;
    bool idr = false;
    bool afterGap = false;  // the unit before it was dropped
  };

  // Worker. Forgets the references; units are passed over until an IDR unit.
  void WaitForIdr();
  void DecodeUnit(const Unit& unit);
  void EmitPicture(const Picture& picture, int64_t timestamp);
  void AskRepair();

  std::unique_ptr<AvH264> av_;  // the worker's once started
  std::atomic<void*> service_;
  std::atomic<VSFilter*> filter_;

  std::mutex mu_;  // guards everything from here to the counters
  std::condition_variable cv_;
  std::deque<Unit> queue_;
  bool request_owed_;    // a data request is held back until the queue has room
  bool suspended_;       // Suspend was called and Resume has not been
  bool parked_;          // the worker waits between units while suspended
  bool working_;         // DoWork is running
  bool stopping_;        // PreStop or Destroy came
  bool restart_;         // the worker forgets its references before the next unit
  bool dropped_run_;     // the last unit was dropped: the next one queued follows a gap
  ImageData described_;  // what GetRenderingImage answers, when |has_description_|
  bool has_description_;

  std::atomic<uint64_t> pictures_, dropped_, damaged_, skipped_;

  // Worker only.
  bool awaiting_idr_;  // units are passed over until an IDR unit
  bool repair_asked_;  // 1006 went out for the current damage
  bool failed_;        // 1007 went out
  int last_width_;     // of the previous picture emitted, for the reconfigured mark
  int last_height_;
  ImageData picture_;    // the record being emitted
  ImageData published_;  // the owner's copy of the description
};

class SoftwareH264DecoderFactory : public FacilityFactory {
 public:
  // Registered under category 12 and its name while it lives; a static build keeps it only when
  // something refers to it.
  static SoftwareH264DecoderFactory g_Factory;
  SoftwareH264DecoderFactory();
  ~SoftwareH264DecoderFactory() override;
  // Any thread. A new SoftwareH264Decoder, as a VSVideoDecoder* (given up with Destroy), for its
  // name; null otherwise.
  void* CreateFacility(const std::string& name) override;
};

}  // namespace h264_decoder

#endif  // PLATFORM_H264_DECODER_SOFTWARE_H264_DECODER_H_
