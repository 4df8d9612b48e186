// The application object: runs the main dialog modally and ends the program when it closes.
#ifndef UPDATE_TOOL_DROVIKAPP_H_
#define UPDATE_TOOL_DROVIKAPP_H_

#include <afxwin.h>

class CDrovikApp : public CWinApp {
 public:
  CDrovikApp() = default;
  // On the program's main thread; returns once the dialog has closed (FALSE: no message loop
  // follows).
  BOOL InitInstance() override;

  DECLARE_MESSAGE_MAP()
};

extern CDrovikApp theApp;

#endif  // UPDATE_TOOL_DROVIKAPP_H_
