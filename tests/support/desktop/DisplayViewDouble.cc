/*
 * A display-view controller double whose answers the tests set through its public fields.
 */
#include "tests/support/desktop/DisplayViewDouble.h"

namespace desktoptest {

bool ViewController::SetDisplayMode(int) {
  return agreeMode;
}

bool ViewController::ChangeDisplayViewAppearance(int, PMDictionary*) {
  return true;
}

bool ViewController::AcquireDisplayView(int, void** out) {
  // Counted even when |out| is null; acquisition never fails.
  ++acquired;
  if (out)
    *out = &view;
  return true;
}

void ViewController::ReleaseDisplayView(int view) {
  released.push_back(view);
}

int ViewController::GetDisplayMode() {
  return 0;
}

}  // namespace desktoptest
