// One capture-and-encode pipeline of the local desktop that several desktop copies share. It
// always builds the capturing side: the platform desktop (category 19) and the producer
// "VideoStreamer_Producer" whose main transmitter is the frame pool "VS_Transmitter_FramePool";
// the copies' producers read that pool. It runs its pipeline under a message-queue thread of its
// own. Copies get it from PMDesktopOriginalHolder, each holding one reference; the last return
// destroys it.
#ifndef PMDESKTOP_PMDESKTOPORIGINAL_H_
#define PMDESKTOP_PMDESKTOPORIGINAL_H_

#include <atomic>
#include <cstdint>
#include <string>

#include "PMFeature/PMFeatureConfiguration.h"
#include "PMFeature/PMFeatureFactory.h"
#include "PMFeature/PMMediaFeature.h"
#include "PMDesktop/PMRefLife.h"
#include "common/FacilityManager.h"

class PMDesktopCopy;
class RERirezaBulletinBoard;

extern const char kPMFeatureDesktopOriginalName[];  // "PM_Feature_DesktopOriginal"

// Threads: its set-up (SetBulletinBoard, SetRequirement, SetInitializer, SetStreamHub, Init,
// Start) is made by the copy that created it, on that copy's threads; later copies only read its
// state, initializer and components. It takes no lock of its own.
class PMDesktopOriginal : public PMMediaFeature, public PMRefLife {
 public:
  // "PM_Feature_Requirement" u32 0, "PM_Desktop_Reconstruct" true, "PM_Desktop_SupportOptions"
  // u32 0x937; removes the three keys when destroyed.
  class Configuration : public PMSharedCaptureConfiguration {
   public:
    Configuration();
    static Configuration g_Config;
  };
  class Factory : public PMFeatureFactory<PMDesktopOriginal> {
   public:
    Factory();
    static Factory g_Factory;
  };

  // Reads the platform's facts (capturing form) through a short-lived platform desktop.
  PMDesktopOriginal();
  // On the destroying thread, with the own thread as current thread: a running original closes
  // its hub (ending the waits of the stages that read it) and stops; then the pipeline is
  // deleted, with the hub and board when the holder made it; then its own thread is stopped.
  ~PMDesktopOriginal() override;

  // (original, state) as SignalStatusChanged, on a locked signal: copies connect and disconnect
  // from their threads while the original emits on its own.
  sigslot::signal2<void*, int, sigslot::multi_threaded_local> SignalOriginalStatus;

  // Makes and starts its own thread as feature thread and builds the capturing pipeline, in
  // either role; false (logged) when the build fails. The state stays 1000. Blocks for the build.
  bool Init(talk_base::Thread* thread, bool host) override;
  // The capturing start, here.
  bool Start() override;
  // In every state but 1004; reports 1004.
  bool Stop() override;
  // Holds (resumes) the producer's video, and its audio while that flows; reports 1005 (1002).
  void Suspend() override;
  void Resume() override;
  using PMMediaFeature::Resume;
  using PMMediaFeature::Suspend;
  // Keeps the board (owned when the holder made this original), then negotiates its own
  // requirement.
  void SetBulletinBoard(RERirezaBulletinBoard* board) override;
  // Keeps the hub (owned when the holder made this original) and hands it on.
  void SetStreamHub(PMStreamHub* hub) override;
  uint32_t GetSupportOptions() override;
  uint32_t GetDefaultOptions() override;
  void SetOptions(unsigned int options) override;
  uint32_t GetRequirement() override;
  // The configured size ("PresetResolution") as video size. True with |useTx| (the video size
  // in the outputs); false otherwise, with the outputs set to the preset size.
  bool MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) override;

  // The producer's component for a configuration key ("PM_VSP_VSMainTransmitter_Name" is the
  // frame pool), or null without a producer. Not owned.
  void* GetVideoStreamerComponent(std::string name);
  void SetInitializer(void* copy);
  PMDesktopCopy* GetInitializer() const;
  Desktop* GetPlatformDesktop() const;
  // Set by the holder before anything else: the board and hub given later are then owned.
  void MarkMadeByHolder();

 protected:
  PMFeatureConfiguration& FeatureConfig() override;
  bool HosterInit() override;
  void HosterStart() override;
  bool JoinerInit() override;
  void JoinerStart() override;

 private:
  void RelayStatus(void* sender, int state);

  talk_base::Thread* m_pOwnThread;  // made by Init; owned
  PMDesktopCopy* m_pInitializer;    // not owned
  bool m_bMadeByHolder;
  RERirezaBulletinBoard* m_pOwnedBoard;  // owned when made by the holder
  PMStreamHub* m_pOwnedHub;              // owned when made by the holder
};

#endif  // PMDESKTOP_PMDESKTOPORIGINAL_H_
