// The main dialog of Kestrune Flasher: connection state, status line and progress bar; finds the
// transmitter through the device library's front API, reads the image names from setting.cfg
// and hosts the update sequence and its workers.
//
// Threads: every handler runs on the dialog's thread. The update workers write m_message, the
// status line, the progress bar and the done flags, and report with a synchronous WM_APP+1.
//
// Kestrune Flasher stands alone over its own stand-ins windows/win32/ and windows/mfc/ (built
// natively for its tests and for Windows, never for the device). Beside this dialog: the about box,
// the application object (Windows only) and the resources (KestruneFlasher.rc, Resource.h, res/).
// Library pm_drovik_headless is the dialog over the headless MFC back end for the tests (natively
// and under wine); the Windows tree has pm_drovik_win32 with the programs KestruneFlasher.exe and
// KestruneFlasherSim.exe, the same program over the simulated transmitter of
// tests/support/update-tool/.
#ifndef UPDATE_TOOL_DROVIKDLG_H_
#define UPDATE_TOOL_DROVIKDLG_H_

#include <afxwin.h>

#include <cstdint>

#include "update-tool/Resource.h"
#include "update-tool/flasher/UpdateState.h"

// The update message: LPARAM carries the update code, WPARAM is 0.
#define WM_UPDATE_MESSAGE (WM_APP + 1)
// Posted by a worker as its last act (UpdateUi::WorkerEnded).
#define WM_UPDATE_WORKER_ENDED (WM_APP + 2)

// The settings file's bounds: one line, one value, and the current directory, terminators
// included.
constexpr int kSettingLineBytes = 512;
constexpr int kSettingValueBytes = 256;
constexpr int kCurrentDirBytes = 260;
// Detection runs this long after start-up and after the last device change.
constexpr UINT kDetectTimerId = 1;
constexpr UINT kDetectDelayMs = 1250;

// The dialog's update fields are the UpdateState the sequence and its workers share (one object
// for the dialog's whole life); the dialog is the sequence's UpdateUi over its own controls.
class CDrovikDlg : public CDialog, public UpdateState {
 public:
  explicit CDrovikDlg(CWnd* parent = nullptr);
  enum { IDD = IDD_MAIN_DIALOG };

  HICON m_hIcon = nullptr;
  CProgressCtrl m_progress;
  CStatic m_status;

  // Reads setting.cfg of the current directory (past a UTF-8 byte-order mark) into the image
  // paths and flags; images it names for a step that cannot be opened go to missing_images.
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
  // The caption's close button, Alt+F4 and Escape arrive at OnCancel, Enter (the dialog has no
  // default button) at OnOK. Both close through RequestClose: refused while a step runs; while
  // an HDCP key is kept, only after the user said yes to losing it (a Yes/No box, No the
  // default); while Connect's drive search runs the search is told to end and the dialog closes
  // once it has (OnWorkerEnded), serving its reports meanwhile. OnDestroy joins the workers, and
  // a worker reporting with SendMessage to a dialog that waits for it would wait for ever.
  void OnCancel() override;
  void OnOK() override;
  void RequestClose(int result);
  void EndNow(int result);  // the base class's OnOK or OnCancel
  LRESULT OnWorkerEnded(WPARAM wParam, LPARAM lParam);
  LRESULT OnDeviceChange(WPARAM wParam, LPARAM lParam);

  // The update sequence (DrovikSequence.cc): each handler hands the dialog's UpdateState to the
  // sequence.
  void OnConnect();
  void OnFwUpdate();
  LRESULT OnUpdateMessage(WPARAM wParam, LPARAM lParam);
  void OnUpdateFinish();

  DECLARE_MESSAGE_MAP()

 private:
  // The sequence's view of the dialog (DrovikSequence.cc).
  class DialogUi : public UpdateUi {
   public:
    explicit DialogUi(CDrovikDlg* dlg) : dlg_(dlg) {}
    void SetStatus(const std::string& text) override;
    void SetProgressRange(uint32_t upper) override;
    void SetProgressPos(uint32_t position) override;
    void SetConnectCaption(const char* text) override;
    void EnableButton(int id, bool enable) override;
    void ShowMessage(const std::string& text) override;
    void SendUpdateMessage(uint32_t code) override;
    void Log(const std::string& text) override;
    void WorkerEnded() override;

   private:
    CDrovikDlg* dlg_;
  };
  DialogUi m_ui{this};
  // Between UPD_FIND_DRIVE and the search's answer: the search waits for detection to see the
  // transmitter leave the library, so detection runs then even though a step is busy.
  bool m_searching = false;
  // A close waiting for the drive search to end: the button it came from (IDOK, IDCANCEL), 0
  // none.
  int m_closePending = 0;
};

#endif  // UPDATE_TOOL_DROVIKDLG_H_
