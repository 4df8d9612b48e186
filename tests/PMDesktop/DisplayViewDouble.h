// A display-view controller for the joiner tests of the features: it agrees to everything unless
// told otherwise, hands out one view, counting the acquisitions, and records the views given back.
#ifndef TESTS_PMDESKTOP_DISPLAYVIEWDOUBLE_H_
#define TESTS_PMDESKTOP_DISPLAYVIEWDOUBLE_H_

#include <vector>

#include "RERireza/PMGUIDisplayViewController.h"

namespace desktoptest {

// Agrees to everything unless told otherwise; hands out |view|, counting the acquisitions, and
// records releases.
class ViewController : public PMGUIDisplayViewController {
 public:
  bool SetDisplayMode(int) override { return agreeMode; }
  bool ChangeDisplayViewAppearance(int, PMDictionary*) override { return true; }
  bool AcquireDisplayView(int, void** out) override {
    ++acquired;
    if (out)
      *out = &view;
    return true;
  }
  void ReleaseDisplayView(int view) override { released.push_back(view); }
  int GetDisplayMode() override { return 0; }

  bool agreeMode = true;
  int view = 0;
  int acquired = 0;
  std::vector<int> released;
};

}  // namespace desktoptest

#endif  // TESTS_PMDESKTOP_DISPLAYVIEWDOUBLE_H_
