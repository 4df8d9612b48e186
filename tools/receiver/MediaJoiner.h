// What a receiver with media sets up for the desktop feature's joiner, which the program brings
// (the real consumer over the platform's decoder and renders): display views that its GUI
// manages itself (the view manager's mode -1, one view handed out for every request) and no
// audio decoder, since the transmitter's HDMI audio comes as PCM.
//
// Threads: made and destroyed on the owner's thread, after the player's front has been
// initialised (it makes the display view manager) and while no joiner runs. The view calls come
// from the feature's threads; they keep no state.
#ifndef TOOLS_RECEIVER_MEDIAJOINER_H_
#define TOOLS_RECEIVER_MEDIAJOINER_H_

#include "RERireza/PMGUIDisplayViewController.h"
#include "common/PMDictionary.h"

class PMDisplayViewManager;

namespace receiverpeer {

class MediaJoiner final : public PMGUIDisplayViewController {
 public:
  MediaJoiner();
  // Withdraws the views (when the manager still exists) and gives the manager's mode and the
  // audio decoder setting their old values.
  ~MediaJoiner();

  // PMGUIDisplayViewController: a GUI that agrees to everything and shows each view in its one
  // window.
  bool SetDisplayMode(int) override { return true; }
  bool ChangeDisplayViewAppearance(int, PMDictionary*) override { return true; }
  bool AcquireDisplayView(int, void** out) override;
  void ReleaseDisplayView(int) override {}
  int GetDisplayMode() override { return 0; }

 private:
  PMDisplayViewManager* views_ = nullptr;  // the manager that took the views, or null
  int mode_ = 0;                           // the manager's mode before
  PMObj audio_decoder_;                    // the setting before
  int window_ = 0;                         // what a view's pointer points to
};

}  // namespace receiverpeer

#endif  // TOOLS_RECEIVER_MEDIAJOINER_H_
