// Our own declarations of the MFC names the update tool uses, and nothing more. Two back ends
// implement them: MfcWin32.cc (real windows over plain Win32, Windows only) and MfcHeadless.cc
// (an in-memory dialog on a thread of its own, for tests natively and under wine). Common code
// (CString, the message maps) is in MfcCore.cc.
//
// Threads: a dialog and its controls belong to the thread that runs DoModal. SendMessage from
// another thread blocks until the dialog's thread has run the handler, as on Win32; so do the
// control calls below that are made from another thread (SetWindowText, EnableWindow and the
// progress bar's messages). PostMessage never waits. Timers, UpdateData, menus and painting are
// for the dialog's thread.
//
// Libraries pm_mfc_win32 (Windows only) and pm_mfc_headless (MfcHeadless.h). The headless back end
// writes what a user would see into one event log, runs timers on a clock tests advance and answers
// message boxes with their default button (IDOK for an OK box) unless a test answers them.
#ifndef WINDOWS_MFC_AFXWIN_H_
#define WINDOWS_MFC_AFXWIN_H_

#include <cstdarg>
#include <cstdint>
#include <string>

#include "windows/mfc/MfcTypes.h"

#ifdef __MINGW32__
#define PM_MFC_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define PM_MFC_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

#ifndef _WIN32
typedef HICON HCURSOR;
typedef RECT* LPRECT;
typedef intptr_t INT_PTR;
#endif

#define ID_HELP 0xE146

class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text ? text : "") {}  // NOLINT: converts as MFC's does
  CString(const std::string& text) : text_(text) {}       // NOLINT

  void Format(const char* format, ...) PM_MFC_PRINTF(2, 3);
  // The string resource `id`; FALSE (and empty) when there is none.
  BOOL LoadString(UINT id);
  bool IsEmpty() const { return text_.empty(); }
  int GetLength() const { return static_cast<int>(text_.size()); }
  void Empty() { text_.clear(); }
  int Compare(const char* other) const { return text_.compare(other ? other : ""); }
  operator const char*() const { return text_.c_str(); }  // NOLINT
  CString& operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
  }
  CString& operator+=(const char* text) {
    text_ += text ? text : "";
    return *this;
  }
  const std::string& str() const { return text_; }

  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  friend bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }

 private:
  std::string text_;
};

class CCmdTarget;
class CWnd;
class CMenu;

// One message-map entry: a message (and for WM_COMMAND the notification code and control id)
// with the thunk that calls the handler on the class that declared the map.
typedef LRESULT (*AFX_THUNK)(CCmdTarget* target, WPARAM wParam, LPARAM lParam);
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  AFX_THUNK thunk;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)              \
  const AFX_MSGMAP* theClass::GetMessageMap() const {       \
    return GetThisMessageMap();                             \
  }                                                         \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {         \
    typedef theClass ThisClass;                             \
    typedef baseClass TheBaseClass;                         \
    static_assert(sizeof(ThisClass) > 0, "complete class"); \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                                       \
  { 0, 0, 0, nullptr }                                                                          \
  }                                                                                             \
  ;                                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                           \
  }

#define PM_MFC_THIS(t) static_cast<ThisClass*>(t)
#define ON_WM_SYSCOMMAND()                                                 \
  {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT { \
     PM_MFC_THIS(t)->OnSysCommand(static_cast<UINT>(w), l);                \
     return 0;                                                             \
   }},
#define ON_WM_PAINT()                                             \
  {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     PM_MFC_THIS(t)->OnPaint();                                   \
     return 0;                                                    \
   }},
#define ON_WM_QUERYDRAGICON()                                             \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     return reinterpret_cast<LRESULT>(PM_MFC_THIS(t)->OnQueryDragIcon()); \
   }},
#define ON_WM_TIMER()                                               \
  {WM_TIMER, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM) -> LRESULT { \
     PM_MFC_THIS(t)->OnTimer(static_cast<UINT_PTR>(w));             \
     return 0;                                                      \
   }},
#define ON_WM_DESTROY()                                             \
  {WM_DESTROY, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     PM_MFC_THIS(t)->OnDestroy();                                   \
     return 0;                                                      \
   }},
#define ON_MESSAGE(message, memberFxn)                                                            \
  {message, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l) -> LRESULT {                              \
     return (PM_MFC_THIS(t)->*static_cast<LRESULT (ThisClass::*)(WPARAM, LPARAM)>(memberFxn))(w,  \
                                                                                              l); \
   }},
#define ON_COMMAND(id, memberFxn)                                        \
  {WM_COMMAND, 0, id, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT {     \
     (PM_MFC_THIS(t)->*static_cast<void (ThisClass::*)()>(memberFxn))(); \
     return 0;                                                           \
   }},
#define ON_BN_CLICKED(id, memberFxn)                                          \
  {WM_COMMAND, BN_CLICKED, id, [](CCmdTarget* t, WPARAM, LPARAM) -> LRESULT { \
     (PM_MFC_THIS(t)->*static_cast<void (ThisClass::*)()>(memberFxn))();      \
     return 0;                                                                \
   }},

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  // Runs the handler of the most derived map that has one; false when none has.
  bool DispatchMessageMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
};

class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  ~CWnd() override = default;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND GetSafeHwnd() const { return m_hWnd; }
  // The control `id` of this dialog; null when there is none. The object belongs to the
  // dialog (a bound member when DDX_Control bound one) and lives as long as the dialog.
  CWnd* GetDlgItem(int id) const;
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  void SetWindowText(const char* text);
  void GetWindowText(CString& text) const;
  // Blocks until the window's thread has handled the message.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Queues the message for the window's thread and returns at once; FALSE when the window is
  // gone (a message still queued when it ends is dropped).
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* proc);
  BOOL KillTimer(UINT_PTR id);
  BOOL UpdateData(BOOL save = TRUE);
  HICON SetIcon(HICON icon, BOOL big);
  CMenu* GetSystemMenu(BOOL revert) const;
  BOOL IsIconic() const;
  void GetClientRect(LPRECT rect) const;

  virtual void DoDataExchange(CDataExchange* dx);
  // Message map first, then the default handling.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  HWND m_hWnd = nullptr;

 protected:
  // The default handling of the message being handled.
  LRESULT Default();
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnPaint();
  void OnTimer(UINT_PTR id);
  void OnDestroy();

 private:
  struct Current {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  Current current_ = {0, 0, 0};
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  // Runs the dialog on the calling thread until EndDialog; IDOK, IDCANCEL or the value given to
  // EndDialog, -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  void EndDialog(int result);
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

 protected:
  virtual void OnOK();
  virtual void OnCancel();
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CStatic : public CWnd {};

class CProgressCtrl : public CWnd {
 public:
  void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, lower, upper); }
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, pos, 0)); }
};

class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
  HMENU m_hMenu = nullptr;
};

class CPaintDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON icon);

  HDC m_hDC = nullptr;
  CWnd* m_pWnd;
  void* m_pPaint = nullptr;  // the back end's paint state
};

class CWinApp : public CCmdTarget {
 public:
  CWinApp();
  ~CWinApp() override;
  virtual BOOL InitInstance();
  HICON LoadIcon(UINT id) const;
  void OnHelp();

  CWnd* m_pMainWnd = nullptr;

  DECLARE_MESSAGE_MAP()
};

// The application object (the one CWinApp constructed); never null once one exists.
CWinApp* AfxGetApp();
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// On the dialog's thread. Returns the button pressed.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpId = 0);
void AfxEnableControlContainer();

#endif  // WINDOWS_MFC_AFXWIN_H_
