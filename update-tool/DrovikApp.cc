/*
 * The application object shows the main dialog modally, then ends the program.
 */
#include "update-tool/DrovikApp.h"

#include "update-tool/DrovikDlg.h"

// clang-format off
BEGIN_MESSAGE_MAP(CDrovikApp, CWinApp)
  ON_COMMAND(ID_HELP, &CWinApp::OnHelp)
END_MESSAGE_MAP()
// clang-format on

CDrovikApp theApp;

BOOL CDrovikApp::InitInstance() {
  AfxEnableControlContainer();
  CDrovikDlg dialog;
  m_pMainWnd = &dialog;
  dialog.DoModal();
  // The dialog lives on this stack frame, so the pointer is dropped before it goes away.
  m_pMainWnd = nullptr;
  return FALSE;
}
