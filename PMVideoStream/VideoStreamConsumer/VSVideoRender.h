// The last stage of the consumer's video road: hands every record the stage in front delivers to
// the platform's frame render, and keeps the reference clock that the audio render follows in
// presentation mode.
#ifndef PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORENDER_H_
#define PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORENDER_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMVideoStream/VideoStreamConsumer/ImageData.h"
#include "PMVideoStream/VideoStreamConsumer/VSMediaClock.h"
#include "PMVideoStream/VideoStreamCommon/VSPipelineStage.h"
#include "common/FacilityManager.h"
#include "common/PMConfigurable.h"

class VSBulletinBoard;
class VideoFrameRender;

extern const char kVSVideoRenderName[];  // "VS_Video_Render"
const int kVSVideoRenderCategory = 13;

// The consumer makes, initialises and drives the stage on its own thread (Init, Start, Suspend,
// Resume, PreStop, Destroy); OnDataReady comes on the thread of the stage in front. Made with
// new; Destroy deletes it. It must be destroyed after the audio render that follows its clock.
class VSVideoRender : public VSPipelineStage {
 public:
  // The clock the stage publishes: the time stamp of the latest picture, 0 before the first.
  class RefClock : public VSMediaClock {
   public:
    RefClock() : m_CurrentTime(0) {}
    // Nothing.
    void Reset(int64_t) override {}
    int64_t GetCurrentTime() override { return m_CurrentTime.load(); }
    void SetCurrentTime(int64_t time) override { m_CurrentTime.store(time); }
    int64_t GetCurrentBaseTime() override { return m_CurrentTime.load(); }
    void Freeze(uint32_t) override {}

   private:
    // Written on the delivering thread, read on the audio packet thread.
    std::atomic<int64_t> m_CurrentTime;
  };

  // Registers "PM_VS_Config_Stream_Mode" (integer, 0); the stage itself never reads it.
  class Configuration : public PMConfigurable {
   public:
    static Configuration g_Config;
    Configuration();
    ~Configuration() override;
  };

  // Registered under category 13 and "VS_Video_Render" while it lives.
  class Factory : public FacilityFactory {
   public:
    static Factory g_Factory;
    Factory();
    ~Factory() override;
    // Any thread. A new VSVideoRender (the caller owns it) for "VS_Video_Render"; null
    // otherwise.
    void* CreateFacility(const std::string& name) override;
  };

  // What the stage in front emits, which tells where the record's 64-bit time stamp is.
  enum InputRecord {
    kInputVideoData,  // a receiver's VideoData frames (the default)
    kInputImageData,  // a decoder's ImageData pictures
  };

  VSVideoRender();

  // False.
  bool Init() override;
  // The delivering thread. Unless suspended: sets the reference clock to the record's time
  // stamp and hands the record (still the caller's) to the frame render. Either way it then asks
  // the stage in front for the next record, which a receiver waits for.
  void OnDataReady(int type, void* record) override;
  // Nothing.
  void OnDataRequest(int type, void* request) override;
  void OnServiceRequest(std::string name, void** service) override;

  // The consumer's thread, where "VS_BulletinBoard" is registered. Keeps |render| (not owned),
  // makes the reference clock and publishes it on the board. Always true.
  virtual bool Init(VideoFrameRender* render);
  // The consumer's thread: frame render Start.
  virtual void Start();
  // The consumer's thread. Deletes the stage; the frame render is neither stopped nor freed.
  virtual void Destroy(bool wait);
  // The consumer's thread. Set and clear the suspended flag and pass the call on; true.
  virtual bool Suspend();
  virtual bool Resume();
  // The consumer's thread: frame render Stop.
  virtual void PreStop();
  virtual bool IsSuspended();
  virtual void SetVideoFrameRender(VideoFrameRender* render);
  // The consumer's thread. Keeps a copy of |image| and hands |image| itself to the frame render.
  virtual void SetRenderingImage(ImageData* image);
  // The frame render's rendering service; null without a frame render.
  virtual void* GetRenderingService();

  // The consumer's thread, when it connects the stage (before Start).
  void SetInputRecord(InputRecord input) { m_InputRecord = input; }
  // Any thread. The stage's copy of the picture description, and its clock (null before Init).
  const ImageData& RenderingImage() const { return *m_pImageData; }
  RefClock* ReferenceClock() { return m_pRefClock; }

 protected:
  ~VSVideoRender() override;

  VideoFrameRender* m_pFrameRender;
  // Owned; also the packet render's video descriptor.
  ImageData* m_pImageData;
  std::atomic<bool> m_bSuspended;

 private:
  RefClock* m_pRefClock;  // owned
  VSBulletinBoard* m_pBoard;
  InputRecord m_InputRecord;
};

#endif  // PMVIDEOSTREAM_VIDEOSTREAMCONSUMER_VSVIDEORENDER_H_
