// The main dialog: start-up, the system menu, painting and device detection. Settings are in
// DrovikSettings.cc, the update sequence in DrovikSequence.cc.
#include "update-tool/DrovikDlg.h"

#include "update-tool/AboutDlg.h"
#include "update-tool/DrovikVersion.h"
#include "update-tool/device-library/devapi.h"
#include "update-tool/flasher/Lt7911d.h"
#include "update-tool/flasher/MscDrive.h"
#include "update-tool/flasher/UpdateSequence.h"

namespace {
constexpr uint16_t kRv1126VersionRegister = 0x80;
}  // namespace

CDrovikDlg::CDrovikDlg(CWnd* parent) : CDialog(IDD_MAIN_DIALOG, parent) {
  m_hIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
  ui = &m_ui;
  // The bridge chip's step, as the sequence's default workers have it.
  workers.lt7911d_update = LT7911DUpdateThread;
}

void CDrovikDlg::DoDataExchange(CDataExchange* dx) {
  CDialog::DoDataExchange(dx);
  DDX_Control(dx, IDC_STATIC_STATUS, m_status);
  DDX_Control(dx, IDC_PROGRESS, m_progress);
}

// clang-format off
BEGIN_MESSAGE_MAP(CDrovikDlg, CDialog)
  ON_WM_SYSCOMMAND()
  ON_WM_PAINT()
  ON_WM_QUERYDRAGICON()
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_DEVICECHANGE, &CDrovikDlg::OnDeviceChange)
  ON_BN_CLICKED(IDC_BTN_CONNECT, &CDrovikDlg::OnConnect)
  ON_BN_CLICKED(IDC_BTN_FW_UPDATE, &CDrovikDlg::OnFwUpdate)
  ON_BN_CLICKED(IDC_BTN_FINISH, &CDrovikDlg::OnUpdateFinish)
  ON_MESSAGE(WM_UPDATE_MESSAGE, &CDrovikDlg::OnUpdateMessage)
  ON_MESSAGE(WM_UPDATE_WORKER_ENDED, &CDrovikDlg::OnWorkerEnded)
END_MESSAGE_MAP()
// clang-format on

BOOL CDrovikDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_libConnected = 0;

  CMenu* system_menu = GetSystemMenu(FALSE);
  if (system_menu) {
    CString about;
    about.LoadString(IDS_ABOUTBOX);
    if (!about.IsEmpty()) {
      system_menu->AppendMenu(MF_SEPARATOR);
      system_menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
    }
  }
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  SetTimer(kDetectTimerId, kDetectDelayMs, nullptr);
  SetWindowText(kDrovikTitle);
  GetDlgItem(IDC_BTN_FW_UPDATE)->EnableWindow(FALSE);

  m_connected = 0;
  m_hasLt = 0;
  m_ltPath = "";
  m_hasEdid = 0;
  m_edidPath = "";
  m_hasMcu = 0;
  m_mcuPath = "";
  m_hasRootfs = 0;
  m_rootfsPath = "rootfs.img";
  m_hasBoot = 0;
  m_bootPath = "boot.img";
  m_rvVersion = 0;
  LoadSettings();
  return TRUE;
}

void CDrovikDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg about;
    about.DoModal();
  } else {
    CDialog::OnSysCommand(id, lParam);
  }
}

void CDrovikDlg::OnPaint() {
  if (!IsIconic()) {
    CDialog::OnPaint();
    return;
  }
  CPaintDC dc(this);
  SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);
  const int cx_icon = GetSystemMetrics(SM_CXICON);
  const int cy_icon = GetSystemMetrics(SM_CYICON);
  RECT rect;
  GetClientRect(&rect);
  const int x = (rect.right - rect.left - cx_icon + 1) / 2;
  const int y = (rect.bottom - rect.top - cy_icon + 1) / 2;
  dc.DrawIcon(x, y, m_hIcon);
}

HCURSOR CDrovikDlg::OnQueryDragIcon() {
  return static_cast<HCURSOR>(m_hIcon);
}

void CDrovikDlg::OnTimer(UINT_PTR id) {
  if (id == kDetectTimerId) {
    KillTimer(kDetectTimerId);
    if (m_busy && !m_searching) {
      // Detection closes and reopens the library, which a running step may be using: try
      // again once the step has had time to end. The drive search is the exception: it waits
      // for detection to see the switch.
      SetTimer(kDetectTimerId, kDetectDelayMs, nullptr);
    } else {
      UpdateData(TRUE);
      DetectDevice();
      UpdateData(FALSE);
    }
  }
  CDialog::OnTimer(id);
}

LRESULT CDrovikDlg::OnDeviceChange(WPARAM, LPARAM) {
  KillTimer(kDetectTimerId);
  SetTimer(kDetectTimerId, kDetectDelayMs, nullptr);
  return TRUE;
}

void CDrovikDlg::OnCancel() {
  RequestClose(IDCANCEL);
}

void CDrovikDlg::OnOK() {
  RequestClose(IDOK);
}

void CDrovikDlg::RequestClose(int result) {
  if (m_closePending)
    return;  // already waiting for the search
  UpdClose close = UpdRequestClose(this);
  if (close == UpdClose::kConfirm) {
    // The box's default goes back to the dialog: an Enter meant for the dialog keeps the key.
    if (AfxMessageBox(kLtCloseLosesKeyText, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
      return;
    // The box served the dialog's messages (the drive search's reports): judge anew.
    close = UpdRequestClose(this, true);
  }
  switch (close) {
    case UpdClose::kRefused:
    case UpdClose::kConfirm:
      return;
    case UpdClose::kWait:
      m_closePending = result;
      return;
    case UpdClose::kNow:
      EndNow(result);
      return;
  }
}

void CDrovikDlg::EndNow(int result) {
  if (result == IDOK)
    CDialog::OnOK();
  else
    CDialog::OnCancel();
}

LRESULT CDrovikDlg::OnWorkerEnded(WPARAM, LPARAM) {
  UpdWorkerEnded(this);
  if (m_closePending && workers_running == 0)
    EndNow(m_closePending);
  return 0;
}

void CDrovikDlg::OnDestroy() {
  CDialog::OnDestroy();
  // Every worker has ended or is told to: the drive is closed once none can use it.
  closing = true;
  UpdJoinWorkers(this);
  CloseDrive(this);
  if (m_libConnected) {
    devapi_Close();
    m_libConnected = 0;
  }
}

void CDrovikDlg::DetectDevice() {
  if (m_libConnected) {
    devapi_Close();
    m_libConnected = 0;
  }
  if (devapi_Open() && devapi_GetCount() > 0) {
    m_libConnected = 1;
    m_rvVersion = ReadRv1126Version();
  } else {
    m_libConnected = 0;
    devapi_Close();
  }
}

uint32_t CDrovikDlg::ReadRv1126Version() {
  uint32_t version = 0;
  if (devapi_RegRead(0, kRv1126VersionRegister, 4, &version) != S_OK) {
    AfxMessageBox("Rv1126: Read Fw Version Fail\r\n");
    return 0;
  }
  return version;
}
