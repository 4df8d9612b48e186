// Hands out the display views in which receiving features show video: knows the display mode
// (how many views the screen is divided into), which views exist and which are taken, and passes
// mode and appearance changes on to the GUI's controller. The player creates one; features reach
// the one constructed last through GetDefaultDisplayViewManager.
//
// Display modes and the view indexes AcquireDisplayView accepts in them:
//   -1 the controller manages the views itself (any index; the controller decides)
//    0 no views (after Init)
//    1 up to two views (0-1), 2 three (0-2), 3 five (0-4), 4 seventeen (0-16); any other: none
#ifndef RERIREZA_PMDISPLAYVIEWMANAGER_H_
#define RERIREZA_PMDISPLAYVIEWMANAGER_H_

#include <atomic>
#include <vector>

#include "RERireza/PMGUIDisplayViewController.h"
#include "base/criticalsection.h"
#include "common/PMDictionary.h"

// Features call the manager from their controllers' threads; every operation may come from any
// thread. Nothing throws: every refusal is a false or null result.
class PMDisplayViewManager {
 public:
  // Publishes this manager as the default one.
  PMDisplayViewManager();
  // Withdraws the default pointer when it still names this manager.
  virtual ~PMDisplayViewManager();

  // The manager constructed last, or null.
  static PMDisplayViewManager* GetDefaultDisplayViewManager();

  // Mode 0. Returns true.
  bool Init();
  // Installs the GUI's controller (not owned; may be null). The same controller again: true,
  // nothing changes. While a view is acquired: false, nothing changes. Otherwise forgets the view
  // table and returns true.
  bool SetDisplayViewController(PMGUIDisplayViewController* controller);
  // Replaces the view table by |views| (the caller's): as many views as entries, all free, the
  // view of index n being the pointer under the key "n" (decimal digits). Keys that are not such
  // an index below the number of entries, and values that are not pointers, leave their view
  // null: nothing is written outside the table. False, the old table kept, in mode -1 or for a
  // null map.
  bool SetDisplayViews(PMDictionary* views);
  // In mode -1 the controller's mode (-1 without a controller); otherwise the manager's.
  int GetDisplayMode();
  // Changes the mode. Without a controller: stored, true. The current mode: true at once.
  // While a view is acquired or another change runs: false. Otherwise asks the controller
  // (blocking as long as it takes, outside the lock) and stores the mode when it agrees; a
  // change to mode 1 then posts "PM_Display_DefaultDisplayView" {"VALUE": view 0 (or null)}.
  // In mode -1 with a controller the controller alone decides and the mode stays -1.
  bool SetDisplayMode(int mode);
  // Reserves view |view| and returns its pointer, or null when it cannot be had: a mode change
  // runs, the index is outside the mode's range or the table, the view is taken, there is no
  // controller or the controller refuses. In mode -1 the controller hands out the pointer.
  void* AcquireDisplayView(int view);
  // Gives view |view| back (in mode -1 to the controller directly); a view that is not taken is
  // ignored.
  void ReleaseDisplayView(int view);
  // Asks the controller to change the look of view |view| (false without one); false while
  // another appearance change runs.
  bool ChangeDisplayViewAppearance(int view, PMDictionary* appearance);

  // The default manager; read on any thread.
  static std::atomic<PMDisplayViewManager*> g_pDisplayViewManager;

 private:
  // Under Lock: whether |view| lies in the range of the current mode.
  bool InModeRange(int view) const;
  // Under Lock.
  bool AnyInUse() const;

  // Guards every member below.
  talk_base::CriticalSection Lock;
  PMGUIDisplayViewController* Controller;  // not owned
  std::vector<void*> Views;                // by index; opaque, not owned
  std::vector<bool> InUse;                 // same length as Views
  int Mode;
  bool ModeChanging;        // a mode change is with the controller
  bool AppearanceChanging;  // an appearance change is with the controller
};

#endif  // RERIREZA_PMDISPLAYVIEWMANAGER_H_
