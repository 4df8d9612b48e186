// The parts of the MFC stand-in that both back ends share: strings, message maps, the message
// routing of windows and dialogs, and the application object.
#include "windows/mfc/afxwin.h"

#include <cstdio>
#include <vector>

// Measures first with vsnprintf on a copy of the argument list, because that pass consumes the
// list it is given, then formats into size + 1 bytes so the terminator fits and keeps exactly
// `size` characters; a negative size (a formatting error) leaves the string empty.
void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int size = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (size < 0) {
    text_.clear();
  } else {
    std::vector<char> buffer(static_cast<size_t>(size) + 1);
    vsnprintf(buffer.data(), buffer.size(), format, args);
    text_.assign(buffer.data(), static_cast<size_t>(size));
  }
  va_end(args);
}

// The root of every map chain: an entry list holding only its terminator and no base map, so
// DispatchMessageMap's walk stops here.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, &entries[0]};
  return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
  return GetThisMessageMap();
}

// A WM_COMMAND matches an entry on its notification code (high word) and control id (low word);
// any other message matches with both zero. The class's own map is searched before its base maps
// and the first match wins, so a derived entry overrides a base one. For example, a click on
// button 1051 arrives as MAKEWPARAM(1051, BN_CLICKED): code BN_CLICKED, id 1051. Each entry list
// ends at the entry with a null thunk.
bool CCmdTarget::DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  const UINT code = message == WM_COMMAND ? HIWORD(wParam) : 0;
  const UINT id = message == WM_COMMAND ? LOWORD(wParam) : 0;
  for (const AFX_MSGMAP* map = GetMessageMap(); map;
       map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->thunk; ++e) {
      if (e->nMessage == message && e->nCode == code && e->nID == id) {
        *result = e->thunk(this, wParam, lParam);
        return true;
      }
    }
  }
  return false;
}

void CWnd::DoDataExchange(CDataExchange*) {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers may run a nested message (a modal box): keep the outer one for Default().
  const Current outer = current_;
  current_ = {message, wParam, lParam};
  LRESULT result = 0;
  if (!DispatchMessageMap(message, wParam, lParam, &result))
    result = DefWindowProc(message, wParam, lParam);
  current_ = outer;
  return result;
}

// Replays the message being handled, as saved by WindowProc, to DefWindowProc.
LRESULT CWnd::Default() {
  return DefWindowProc(current_.message, current_.wParam, current_.lParam);
}

BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

void CWnd::OnSysCommand(UINT, LPARAM) {
  Default();
}

void CWnd::OnPaint() {
  Default();
}

void CWnd::OnTimer(UINT_PTR) {
  Default();
}

void CWnd::OnDestroy() {
  Default();
}

CDialog::CDialog(UINT templateId, CWnd* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  UpdateData(TRUE);
  EndDialog(IDOK);
}

void CDialog::OnCancel() {
  EndDialog(IDCANCEL);
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // WM_INITDIALOG skips the message map, and OnInitDialog's result is the message's result.
  if (message == WM_INITDIALOG)
    return OnInitDialog();
  LRESULT result = CWnd::WindowProc(message, wParam, lParam);
  return result;
}

// Reached only when no map entry took the message, so a dialog that maps IDOK or IDCANCEL replaces
// these default endings.
LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
    if (LOWORD(wParam) == IDOK) {
      OnOK();
      return 0;
    }
    if (LOWORD(wParam) == IDCANCEL) {
      OnCancel();
      return 0;
    }
  }
  return CWnd::DefWindowProc(message, wParam, lParam);
}

namespace {
CWinApp* g_app = nullptr;  // set by the one application object, before main
}  // namespace

// Registers the application object; the destructor clears the registration only when it still
// points at this object.
CWinApp::CWinApp() {
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this)
    g_app = nullptr;
}

BOOL CWinApp::InitInstance() {
  return TRUE;
}

void CWinApp::OnHelp() {}

BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp* AfxGetApp() {
  // Tests make dialogs without the program's application object.
  static CWinApp* fallback = nullptr;
  // Made once, and its constructor sets g_app, so the return is non-null from then on.
  if (!g_app && !fallback)
    fallback = new CWinApp;
  return g_app;
}
