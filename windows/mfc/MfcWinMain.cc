// The program's entry: the application object's InitInstance, after the common controls (the
// progress bar's class) are registered. Compiled into the program itself: the C run-time looks
// for WinMain only after the program's own libraries.

#include "windows/mfc/afxwin.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  ::InitCommonControlsEx(&controls);
  AfxGetApp()->InitInstance();
  return 0;
}
