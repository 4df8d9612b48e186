// The Win32 back end of the MFC stand-in: real windows. A dialog runs with DialogBoxParam on its
// resource template; one dialog procedure routes every message through the dialog's message map
// and leaves what the map and the defaults do not handle to the dialog manager. Control objects
// only forward to the control's own window procedure.

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "windows/mfc/afxwin.h"

namespace {

// Objects of controls that nothing bound, by window; they live until the program ends (a
// handful per dialog).
std::mutex g_lock;  // guards g_controls
std::map<HWND, std::unique_ptr<CWnd>>* g_controls = new std::map<HWND, std::unique_ptr<CWnd>>;

// Set by the default handling of a dialog's message: the dialog manager handles it.
thread_local bool t_unhandled = false;

INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* dialog = nullptr;
  if (message == WM_INITDIALOG) {
    dialog = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, lParam);
    dialog->m_hWnd = hwnd;
  } else {
    dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  }
  if (!dialog)
    return FALSE;
  const bool outer = t_unhandled;
  t_unhandled = false;
  LRESULT result = dialog->WindowProc(message, wParam, lParam);
  const bool unhandled = t_unhandled;
  t_unhandled = outer;
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
    dialog->m_hWnd = nullptr;
  }
  if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON)
    return static_cast<INT_PTR>(result);
  if (unhandled)
    return FALSE;
  SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace

CWnd* CWnd::GetDlgItem(int id) const {
  HWND control = ::GetDlgItem(m_hWnd, id);
  if (!control)
    return nullptr;
  std::lock_guard<std::mutex> hold(g_lock);
  std::unique_ptr<CWnd>& object = (*g_controls)[control];
  if (!object) {
    object = std::make_unique<CWnd>();
    object->m_hWnd = control;
  }
  return object.get();
}

BOOL CWnd::EnableWindow(BOOL enable) {
  return ::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const {
  return ::IsWindowEnabled(m_hWnd);
}

void CWnd::SetWindowText(const char* text) {
  ::SetWindowTextA(m_hWnd, text);
}

void CWnd::GetWindowText(CString& text) const {
  std::vector<char> buffer(static_cast<size_t>(::GetWindowTextLengthA(m_hWnd)) + 1);
  ::GetWindowTextA(m_hWnd, buffer.data(), static_cast<int>(buffer.size()));
  text = buffer.data();
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*) {
  return ::SetTimer(m_hWnd, id, elapse, nullptr);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  return ::KillTimer(m_hWnd, id);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  HMENU menu = ::GetSystemMenu(m_hWnd, revert);
  if (!menu)
    return nullptr;
  thread_local CMenu object;  // like MFC's temporary map: valid until the next call
  object.m_hMenu = menu;
  return &object;
}

BOOL CWnd::IsIconic() const {
  return ::IsIconic(m_hWnd);
}

void CWnd::GetClientRect(LPRECT rect) const {
  ::GetClientRect(m_hWnd, rect);
}

LRESULT CWnd::DefWindowProc(UINT, WPARAM, LPARAM) {
  t_unhandled = true;
  return 0;
}

INT_PTR CDialog::DoModal() {
  // Without a parent a box belongs to the program's main window, as MFC's would.
  HWND parent = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  CWinApp* app = AfxGetApp();
  if (!parent && app && app->m_pMainWnd && app->m_pMainWnd != this)
    parent = app->m_pMainWnd->m_hWnd;
  return ::DialogBoxParamA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(m_nIDTemplate), parent,
                           &DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialog::EndDialog(int result) {
  ::EndDialog(m_hWnd, result);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  return ::AppendMenuA(m_hMenu, flags, id, text);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
  PAINTSTRUCT* paint = new PAINTSTRUCT;
  m_pPaint = paint;
  m_hDC = ::BeginPaint(wnd->m_hWnd, paint);
}

CPaintDC::~CPaintDC() {
  PAINTSTRUCT* paint = static_cast<PAINTSTRUCT*>(m_pPaint);
  ::EndPaint(m_pWnd->m_hWnd, paint);
  delete paint;
}

BOOL CPaintDC::DrawIcon(int x, int y, HICON icon) {
  return ::DrawIcon(m_hDC, x, y, icon);
}

BOOL CString::LoadString(UINT id) {
  char buffer[256] = {};
  int n = ::LoadStringA(::GetModuleHandleA(nullptr), id, buffer, sizeof(buffer));
  text_.assign(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0 ? TRUE : FALSE;
}

HICON CWinApp::LoadIcon(UINT id) const {
  return ::LoadIconA(::GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id));
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (!control.m_hWnd)
    control.m_hWnd = ::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id);
}

int AfxMessageBox(const char* text, UINT type, UINT) {
  CWinApp* app = AfxGetApp();
  HWND owner = app && app->m_pMainWnd ? app->m_pMainWnd->m_hWnd : nullptr;
  char title[MAX_PATH] = "";
  char path[MAX_PATH] = "";
  // MFC's default title: the program's file name without its extension.
  if (::GetModuleFileNameA(nullptr, path, sizeof(path))) {
    const char* name = strrchr(path, '\\');
    snprintf(title, sizeof(title), "%s", name ? name + 1 : path);
    if (char* dot = strrchr(title, '.'))
      *dot = '\0';
  }
  return ::MessageBoxA(owner, text, title, type | MB_TASKMODAL);
}

void AfxEnableControlContainer() {}
