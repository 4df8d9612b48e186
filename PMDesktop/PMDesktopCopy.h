// The desktop copy feature, facility "PM_Feature_DesktopCopy" (feature id 0x800). As host it sends
// the local desktop to one more peer without capturing and encoding it again: it holds the shared
// desktop original of its negotiated requirement (made by the first such copy, the initializer)
// and builds a producer of its own whose readers are the frame-pool readers over the original's
// pool, streaming to this copy's peer. As joiner it is the desktop feature's joiner.
#ifndef PMDESKTOP_PMDESKTOPCOPY_H_
#define PMDESKTOP_PMDESKTOPCOPY_H_

#include <cstdint>
#include <string>

#include "PMFeature/PMFeatureConfiguration.h"
#include "PMFeature/PMFeatureFactory.h"
#include "PMFeature/PMMediaFeature.h"
#include "base/sigslot.h"
#include "common/FacilityManager.h"

class PMDesktopOriginal;
class RERirezaBulletinBoard;

extern const char kPMFeatureDesktopCopyName[];  // "PM_Feature_DesktopCopy"

// Threads as PMMediaFeature. The holder serialises the copies' look-ups and returns; the
// original's end is heard on the original's thread and re-posted to the feature thread.
class PMDesktopCopy : public PMMediaFeature,
                      public sigslot::has_slots<sigslot::multi_threaded_local> {
 public:
  // "PM_Feature_Requirement" u32 0, "PM_Desktop_Reconstruct" true, "PM_Desktop_SupportOptions"
  // u32 0x937; removes the three keys when destroyed.
  class Configuration : public PMSharedCaptureConfiguration {
   public:
    Configuration();
    static Configuration g_Config;
  };
  class Factory : public PMFeatureFactory<PMDesktopCopy> {
   public:
    Factory();
    static Factory g_Factory;
  };

  PMDesktopCopy();
  // Releases a held display view, deletes the platform and the streamer, gives the original
  // back (the last return destroys it, here) and removes the scope "PMDesktopCopy" from the
  // sheet.
  ~PMDesktopCopy() override;

  // Keeps the role and reads the platform's facts (source size in capturing form).
  void SetActAsHost(bool host) override;
  // Keeps the board, then negotiates the own requirement (a host obtains an original by it).
  void SetBulletinBoard(RERirezaBulletinBoard* board) override;
  // The base negotiation; then a host holds the original of the granted value: the running one
  // registered under it, or a new one it makes as initializer. A copy holds at most one: one
  // held under another value is given back first. False when the negotiation fails, the
  // original found is not running (or still being set up by its initializer), its requirement
  // differs, or another copy registered the value first.
  bool SetRequirement(unsigned int peer, unsigned int& accepted) override;
  // As the base; the initializer also builds the original's own hub (the HID channel nothing
  // writes and the token stream the pool paces it through) and gives it to the original.
  void SetStreamHub(PMStreamHub* hub) override;
  // The base's flags and display options; the initializer passes them on to the original.
  void SetOptions(unsigned int options) override;
  // Joiner: the preset size. Host: the initializer asks the original; others take the running
  // original's video size. The result becomes this copy's video size.
  bool MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) override;
  // Nothing while running; otherwise as the base.
  bool Start() override;
  // In any state but 1004; reports 1004. The original keeps running.
  bool Stop() override;
  // Holds (resumes) the streamer and pauses (resumes) the platform's HID processing; reports
  // 1005 (1002).
  void Suspend() override;
  void Resume() override;
  using PMMediaFeature::Resume;
  using PMMediaFeature::Suspend;
  uint32_t GetSupportOptions() override;
  uint32_t GetDefaultOptions() override;
  uint32_t GetRequirement() override;
  // The base's operations and "FeatureRestart" (Restart (feature thread, host)).
  void OnExecute(const std::string& name, PMDictionary* args, PMDictionary* result) override;

  // The original's thread: its end (1007) is posted to the feature thread, reported once there.
  void OnOriginalStateChanged(void* sender, int state);
  // A new player board whose sheet is a clone of this copy's (properties and scopes, no
  // observers). The caller owns it.
  RERirezaBulletinBoard* CloneBulletinBoard();
  // Whether the held original is up: false without one; true once it has left state 1000. While
  // it is in 1000 with no initializer it is polled every millisecond, for at most the wait bound
  // (then logged, false); with an initializer present it is not waited for.
  bool WaitForDesktopOriginalInit();
  // The bound of that wait, 5000 ms unless set.
  void SetOriginalInitWait(int ms) { m_OriginalInitWaitMs = ms; }

  PMDesktopOriginal* GetDesktopOriginal() const { return m_pOriginal; }
  bool IsInitializer() const { return m_bInitializer; }

 protected:
  PMFeatureConfiguration& FeatureConfig() override;
  bool HosterInit() override;
  void HosterStart() override;
  bool JoinerInit() override;
  void JoinerStart() override;

 private:
  bool MatchVideoDimensionRx(bool useTx, unsigned int* width, unsigned int* height);
  // Gives the held original back to the holder, leaving its initializer and signal first.
  void ReturnOriginal();
  // A new category-34 platform, or null.
  static Desktop* CreateCopyPlatform();

  PMDesktopOriginal* m_pOriginal;  // one reference held; null until SetRequirement (host)
  bool m_bInitializer;             // this copy made m_pOriginal
  int m_OriginalInitWaitMs;
};

#endif  // PMDESKTOP_PMDESKTOPCOPY_H_
