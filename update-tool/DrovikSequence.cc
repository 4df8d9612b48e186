// The update sequence's handlers and the dialog's side of it: the map routes Connect, Fw Update,
// the update message and the finishing command to the sequence with the dialog's UpdateState,
// and the sequence reaches the dialog's controls through DialogUi.
#include <string>

#include "update-tool/DrovikDlg.h"
#include "update-tool/flasher/UpdateSequence.h"

#ifdef _WIN32
#include <windows.h>
#endif

void CDrovikDlg::OnConnect() {
  ::OnConnect(this);
}

void CDrovikDlg::OnFwUpdate() {
  ::OnFwUpdate(this);
}

LRESULT CDrovikDlg::OnUpdateMessage(WPARAM, LPARAM lParam) {
  const uint32_t code = static_cast<uint32_t>(lParam);
  if (code == UPD_FIND_DRIVE)
    m_searching = true;
  else if (code == UPD_DRIVE_FOUND || code == UPD_DRIVE_NOT_FOUND)
    m_searching = false;
  ::OnUpdateMessage(this, code);
  return 0;
}

void CDrovikDlg::OnUpdateFinish() {
  ::OnUpdateFinish(this);
}

void CDrovikDlg::DialogUi::SetStatus(const std::string& text) {
  dlg_->m_status.SetWindowText(text.c_str());
}

void CDrovikDlg::DialogUi::SetProgressRange(uint32_t upper) {
  dlg_->m_progress.SendMessage(PBM_SETRANGE32, 0, static_cast<LPARAM>(upper));
}

void CDrovikDlg::DialogUi::SetProgressPos(uint32_t position) {
  dlg_->m_progress.SendMessage(PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

void CDrovikDlg::DialogUi::SetConnectCaption(const char* text) {
  dlg_->GetDlgItem(IDC_BTN_CONNECT)->SetWindowText(text);
}

void CDrovikDlg::DialogUi::EnableButton(int id, bool enable) {
  dlg_->GetDlgItem(id)->EnableWindow(enable ? TRUE : FALSE);
}

void CDrovikDlg::DialogUi::ShowMessage(const std::string& text) {
  AfxMessageBox(text.c_str(), MB_OK);
}

void CDrovikDlg::DialogUi::SendUpdateMessage(uint32_t code) {
  dlg_->SendMessage(WM_UPDATE_MESSAGE, 0, static_cast<LPARAM>(code));
}

void CDrovikDlg::DialogUi::WorkerEnded() {
  dlg_->PostMessage(WM_UPDATE_WORKER_ENDED, 0, 0);
}

void CDrovikDlg::DialogUi::Log(const std::string& text) {
#ifdef _WIN32
  OutputDebugStringA(text.c_str());
#else
  (void)text;
#endif
}
