// A display-view controller for the joiner tests of the features: it agrees to everything unless
// told otherwise, hands out one view, counting the acquisitions, and records the views given back.
#ifndef TESTS_SUPPORT_DESKTOP_DISPLAYVIEWDOUBLE_H_
#define TESTS_SUPPORT_DESKTOP_DISPLAYVIEWDOUBLE_H_

#include <vector>

#include "RERireza/PMGUIDisplayViewController.h"

namespace desktoptest {

// Agrees to everything unless told otherwise; hands out |view|, counting the acquisitions, and
// records releases.
class ViewController : public PMGUIDisplayViewController {
 public:
  bool SetDisplayMode(int) override;
  bool ChangeDisplayViewAppearance(int, PMDictionary*) override;
  bool AcquireDisplayView(int, void** out) override;
  void ReleaseDisplayView(int view) override;
  int GetDisplayMode() override;

  bool agreeMode = true;
  int view = 0;
  int acquired = 0;
  std::vector<int> released;
};

}  // namespace desktoptest

#endif  // TESTS_SUPPORT_DESKTOP_DISPLAYVIEWDOUBLE_H_
