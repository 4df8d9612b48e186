// The update sequence: the handlers of Connect, Fw Update, the update message and the finishing
// routine. The dialog's map routes to them; the sequence and its workers are not built yet, so
// each handler is an entry point that does nothing.
#include "update-tool/DrovikDlg.h"

void CDrovikDlg::OnConnect() {}

void CDrovikDlg::OnFwUpdate() {}

LRESULT CDrovikDlg::OnUpdateMessage(WPARAM, LPARAM) {
  return 0;
}

void CDrovikDlg::OnUpdateFinish() {}
