// The main dialog of Kestrune Flasher: connection state, status line and progress bar; finds the
// transmitter through the device library's front API, reads the image names from setting.cfg
// and hosts the update sequence and its workers.
//
// Threads: every handler runs on the dialog's thread. The update workers write m_message, the
// status line, the progress bar and the done flags, and report with a synchronous WM_APP+1.
#ifndef UPDATE_TOOL_DROVIKDLG_H_
#define UPDATE_TOOL_DROVIKDLG_H_

#include <afxwin.h>

#include <cstdint>

#include "update-tool/Resource.h"

// The update message: LPARAM carries the update code, WPARAM is 0.
#define WM_UPDATE_MESSAGE (WM_APP + 1)

// The settings file's bounds: one line, one value, and the current directory, terminators
// included.
constexpr int kSettingLineBytes = 512;
constexpr int kSettingValueBytes = 256;
constexpr int kCurrentDirBytes = 260;
// Detection runs this long after start-up and after the last device change.
constexpr UINT kDetectTimerId = 1;
constexpr UINT kDetectDelayMs = 1250;

class CDrovikDlg : public CDialog {
 public:
  explicit CDrovikDlg(CWnd* parent = nullptr);
  enum { IDD = IDD_MAIN_DIALOG };

  // The update state; Parts of the sequence read and write it (see the class comment).
  int m_libConnected = 0;
  HICON m_hIcon = nullptr;
  int m_busy = 0;
  CProgressCtrl m_progress;
  CStatic m_status;
  CString m_curImage;
  CString m_message;
  HANDLE m_hDrive;
  HANDLE m_hWorker = nullptr;
  HANDLE m_hVerify = nullptr;
  int m_imageKind = 0;
  int m_hasRootfs = 0;
  int m_hasBoot = 0;
  int m_connected = 0;
  int m_ltDone = 0;
  int m_mcuDone = 0;
  int m_bootDone = 0;
  int m_rootfsDone = 0;
  uint32_t m_rvVersion = 0;
  int m_hasLt = 0;
  int m_hasEdid = 0;
  int m_hasMcu = 0;
  CString m_ltPath;
  CString m_edidPath;
  CString m_mcuPath;
  CString m_rootfsPath;
  CString m_bootPath;

  // Reads setting.cfg of the current directory into the image paths and flags.
  void LoadSettings();
  // The single ".bin" entry of the current directory into m_ltPath; FALSE (path empty) when
  // there is none or more than one.
  BOOL FindFirmwareBin();
  // Closes the library if open, opens it (UVC, then HID) and reads the version.
  void DetectDevice();
  // Bridge register 0x80 of device 0; 0 (after a message box) when the read fails.
  uint32_t ReadRv1126Version();

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  BOOL OnInitDialog() override;
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnTimer(UINT_PTR id);
  void OnDestroy();
  LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);

  // The update sequence (DrovikSequence.cc).
  void OnConnect();
  void OnFwUpdate();
  LRESULT OnUpdateMessage(WPARAM wParam, LPARAM lParam);
  void OnUpdateFinish();

  DECLARE_MESSAGE_MAP()
};

#endif  // UPDATE_TOOL_DROVIKDLG_H_
