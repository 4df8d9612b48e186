// What the application's GUI provides to show received video: display views (regions or
// windows) grouped by a display mode. The display-view manager forwards mode and appearance
// changes and view reservations to it.
#ifndef RERIREZA_PMGUIDISPLAYVIEWCONTROLLER_H_
#define RERIREZA_PMGUIDISPLAYVIEWCONTROLLER_H_

#include "common/PMDictionary.h"

// Implemented by the application; called on the features' controller threads, one mode change
// and one appearance change at a time. Never deleted through this interface.
class PMGUIDisplayViewController {
 public:
  // Switches the screen to |mode|; false refuses. May block while the GUI rearranges.
  virtual bool SetDisplayMode(int mode) = 0;
  // Changes the look of view |view| as |appearance| (the caller's) says.
  virtual bool ChangeDisplayViewAppearance(int view, PMDictionary* appearance) = 0;
  // Reserves view |view|; in mode -1 also hands out its pointer through |out|. With a null |out|
  // it only reserves.
  virtual bool AcquireDisplayView(int view, void** out) = 0;
  // Gives view |view| back.
  virtual void ReleaseDisplayView(int view) = 0;
  // The controller's current mode (asked in mode -1).
  virtual int GetDisplayMode() = 0;

 protected:
  ~PMGUIDisplayViewController() {}
};

#endif  // RERIREZA_PMGUIDISPLAYVIEWCONTROLLER_H_
