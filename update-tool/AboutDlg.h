// The about box: icon, version and the maker's notice, closed with OK. On the dialog's thread.
#ifndef UPDATE_TOOL_ABOUTDLG_H_
#define UPDATE_TOOL_ABOUTDLG_H_

#include <afxwin.h>

#include "update-tool/Resource.h"

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  enum { IDD = IDD_ABOUTBOX };

 protected:
  void DoDataExchange(CDataExchange* dx) override;

  DECLARE_MESSAGE_MAP()
};

#endif  // UPDATE_TOOL_ABOUTDLG_H_
