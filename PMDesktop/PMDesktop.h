// pm_desktop, the desktop features and the back channel: the HID back channel (PMHIDEventProcessor,
// 20-byte records; a payload above 4096 bytes ends the channel), this feature on the shared
// media-feature base PMMediaFeature (PMFeature/), the push desktop ("PM_Feature_PushDesktop"), the
// shared desktop original with its holder ("PM_Feature_DesktopOriginal": host copies of one
// requirement value share one capture, and the last copy to leave destroys it) and the desktop copy
// ("PM_Feature_DesktopCopy"; nothing on the device implements its platform, category 34, so a host
// copy fails its initialisation there; tests use tests/support/DesktopCopyPlatformDouble), and the
// copy channels (COStreamHub, COFifoChannel, CODummyChannel).
//
// The desktop mirroring feature, facility "PM_Feature_Desktop" (feature id 1, category 0). As host
// it captures: it makes the platform desktop and builds the producer "VideoStreamer_Producer"
// over the desktop's video and audio readers. As joiner it shows: it makes the platform desktop
// in HID-send mode, takes a display view and builds the consumer "VideoStreamer_Consumer" over
// the desktop's renders.
#ifndef PMDESKTOP_PMDESKTOP_H_
#define PMDESKTOP_PMDESKTOP_H_

#include <cstdint>

#include "PMFeature/PMMediaFeature.h"

class PMPropertySheet;

extern const char kPMFeatureDesktopName[];  // "PM_Feature_Desktop"

// Threads as PMMediaFeature.
class PMDesktop : public PMMediaFeature {
 public:
  PMDesktop();
  // Withdraws the mirroring announcement ("PM_DESKTOP_CONFIG_TxMirroring" 0) when it was made,
  // then releases what the base holds.
  ~PMDesktop() override;

  // Keeps the role and reads the platform's facts through a short-lived platform desktop: the
  // source size as video size, the auto-adjust and RTD1185 answers, the audio source code and
  // whether sizes must be multiples of 16. Without a platform desktop nothing changes.
  void SetActAsHost(bool host) override;
  using PMMediaFeature::Resume;
  using PMMediaFeature::Suspend;
  // Keeps the board, then negotiates the own requirement ("PM_Feature_Requirement" of the
  // configuration, or of the board's sheet when it has one) as if the peer had asked for it.
  void SetBulletinBoard(RERirezaBulletinBoard* board) override;
  // Holds the video (and the audio unless an audio-only hold is in place) as host, pauses the
  // HID processing as joiner; reports 1005. Resume undoes it and reports 1002.
  void Suspend() override;
  void Resume() override;
  // "PM_Desktop_SupportOptions".
  uint32_t GetSupportOptions() override;
  // 2.
  uint32_t GetDefaultOptions() override;
  // The base's flags; with option 0x4000 also "PM_Display_Mode" (bits 16-19) and
  // "PM_Display_DisplayViewID" (bits 20-23) on the board's sheet.
  void SetOptions(unsigned int options) override;
  // Host: the video size the producer's stages read from the sheet; joiner: the video size.
  void SetVideoDimension(unsigned int width, unsigned int height) override;
  // Fits the source size (capped by "PM_VS_Scale_Down_HiDPI" when on) to the display view's
  // (*width, *height): kept within 50 pixels, never scaled up, else fitted keeping the source's
  // aspect, then rounded down to multiples of 16 when the platform asks. True.
  bool MatchVideoDimension(bool useTx, unsigned int* width, unsigned int* height) override;
  uint32_t GetRequirement() override;
  // Negotiates the low 16 bits of the own and the peer's requirement; false when container,
  // video codec or audio codec differ where both name one.
  bool SetRequirement(unsigned int peer, unsigned int& accepted) override;
  // The streamer's slot: a new display-view size ("Width", "Height") refits the video size.
  virtual void OnDisplayReconfig(PMDictionary* args);

 protected:
  bool HosterInit() override;
  void HosterStart() override;
  bool JoinerInit() override;
  void JoinerStart() override;

 protected:
  PMFeatureConfiguration& FeatureConfig() override;

 private:
  bool m_bMirroringAnnounced;  // "PM_DESKTOP_CONFIG_TxMirroring" 1 was posted
};

#endif  // PMDESKTOP_PMDESKTOP_H_
