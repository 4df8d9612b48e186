// The headless back end of the MFC stand-in (see MfcHeadless.h).
#include "windows/mfc/MfcHeadless.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace mfc_headless {
namespace {

// Private messages of the back end's own controls (the application's range is below).
constexpr UINT kEnable = 0xBF00;     // wParam: enable; returns whether it was disabled
constexpr UINT kIsEnabled = 0xBF01;  // returns the enabled flag

struct Host;

// An HWND is the address of its Window (AsHwnd), so a handle stays usable only as long as the Host
// that holds the Window.
struct Window {
  Host* host = nullptr;
  int id = 0;  // 0: the dialog itself
  std::string cls;
  std::string text;
  bool enabled = true;
  // Progress range and position, 0 to 100 until PBM_SETRANGE32 changes them.
  int lower = 0, upper = 100, pos = 0;
  CWnd* wnd = nullptr;        // the bound object: the dialog, or a DDX_Control member
  std::unique_ptr<CWnd> own;  // GetDlgItem's object for a control that nothing bound
};

// `due` is an absolute time on the clock G().now, in milliseconds; each firing adds `period` to
// it.
struct Timer {
  UINT_PTR id;
  uint32_t period;
  uint32_t due;
};

struct Item {
  std::function<void()> work;
  bool done = false;
  bool posted = false;  // nobody waits: the dialog's thread deletes it once run or dropped
};

// One Host for each running DoModal, shared so Run and Post can keep it alive while they wait;
// `thread` is the thread that DoModal runs on, and only that thread delivers messages to its
// windows.
struct Host : std::enable_shared_from_this<Host> {
  std::thread::id thread;
  UINT template_id = 0;
  int w = 0, h = 0;
  Window dialog;
  std::vector<std::unique_ptr<Window>> controls;
  std::vector<Timer> timers;  // dialog thread only
  CMenu system_menu;
  INT_PTR result = 0;

  std::mutex lock;  // guards the members below and the objects of the controls
  std::condition_variable changed;
  std::deque<Item*> queue;
  // `ended` is set by EndDialog and stops the message loop; `closed` is set once WM_DESTROY has
  // been delivered, after which Run and Post queue nothing.
  bool ended = false;
  bool closed = false;

  Window* Find(int id) {
    for (auto& c : controls) {
      if (c->id == id)
        return c.get();
    }
    return nullptr;
  }
};

// Process-wide record of the trace lines and message boxes, the clock that Advance moves, and the
// outermost dialog that DialogRunner talks to.
struct Global {
  std::mutex lock;  // guards every member
  std::condition_variable changed;
  std::vector<std::string> log;
  std::vector<std::string> boxes;
  std::function<int(const std::string&, UINT)> answer;  // null: each box's default button
  uint32_t now = 0;
  std::shared_ptr<Host> top;
  bool top_ready = false;  // OnInitDialog of the top dialog has run, or DoModal failed
  bool iconic = false;
};

Global& G() {
  static Global* global = new Global;  // lives until exit: dialogs may outlive static objects
  return *global;
}

thread_local Host* t_host = nullptr;  // the innermost dialog running on this thread

void Record(const std::string& line) {
  std::lock_guard<std::mutex> hold(G().lock);
  G().log.push_back(line);
}

Window* AsWindow(HWND hwnd) {
  return reinterpret_cast<Window*>(hwnd);
}

HWND AsHwnd(Window* window) {
  return reinterpret_cast<HWND>(window);
}

// Returns the bound object, or else creates a plain CWnd once, under the host's lock, whose handle
// points back at this Window, so its messages reach DefProc; later calls reuse it.
CWnd* ObjectOf(Window* w) {
  std::lock_guard<std::mutex> hold(w->host->lock);
  if (w->wnd)
    return w->wnd;
  if (!w->own) {
    w->own = std::make_unique<CWnd>();
    w->own->m_hWnd = AsHwnd(w);
  }
  return w->own.get();
}

// On the dialog's thread.
LRESULT Deliver(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  return ObjectOf(w)->WindowProc(message, wParam, lParam);
}

// Runs `work` on the host's thread and waits; false when the dialog has ended.
bool Run(Host* host, const std::function<void()>& work) {
  if (std::this_thread::get_id() == host->thread) {
    work();
    return true;
  }
  std::shared_ptr<Host> keep = host->shared_from_this();
  Item item;
  item.work = work;
  std::unique_lock<std::mutex> hold(host->lock);
  if (host->closed)
    return false;
  host->queue.push_back(&item);
  host->changed.notify_all();
  host->changed.wait(hold, [&] { return item.done; });
  return true;
}

// Queues `work` for the host's thread without waiting; false when the dialog has ended.
bool Post(Host* host, std::function<void()> work) {
  // The Item goes to the heap and ownership passes to the queue: the loop deletes it after running
  // it, and the close deletes it unrun.
  std::shared_ptr<Host> keep = host->shared_from_this();
  auto item = std::make_unique<Item>();
  item->work = std::move(work);
  item->posted = true;
  std::lock_guard<std::mutex> hold(host->lock);
  if (host->closed)
    return false;
  host->queue.push_back(item.release());
  host->changed.notify_all();
  return true;
}

std::string Name(const Window* w) {
  return std::to_string(w->id);
}

// The handling that a window gets when no map entry takes a message. Text, enable, range and
// position changes are recorded as trace lines such as "text 1051 Connect".
LRESULT DefProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      w->text = reinterpret_cast<const char*>(lParam);
      Record(w->id == 0 ? "title " + w->text : "text " + Name(w) + " " + w->text);
      return TRUE;
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    case WM_GETTEXT: {
      if (wParam == 0)
        return 0;
      // Copies at most wParam - 1 characters and a terminator: with a 4-byte buffer and the text
      // "Connect", "Con" is copied and 3 is returned.
      size_t n = std::min(static_cast<size_t>(wParam) - 1, w->text.size());
      char* out = reinterpret_cast<char*>(lParam);
      memcpy(out, w->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case kEnable: {
      bool was_disabled = !w->enabled;
      w->enabled = wParam != 0;
      Record("enable " + Name(w) + (w->enabled ? " 1" : " 0"));
      return was_disabled;
    }
    case kIsEnabled:
      return w->enabled;
    case PBM_SETRANGE32: {
      // Returns the old range packed as lower in the low word and upper in the high word.
      LRESULT old = (w->lower & 0xFFFF) | ((w->upper & 0xFFFF) << 16);
      w->lower = static_cast<int>(wParam);
      w->upper = static_cast<int>(lParam);
      Record("range " + Name(w) + " " + std::to_string(w->lower) + " " + std::to_string(w->upper));
      return old;
    }
    case PBM_SETPOS: {
      int old = w->pos;
      w->pos = static_cast<int>(wParam);
      Record("pos " + Name(w) + " " + std::to_string(w->pos));
      return old;
    }
    case BM_CLICK:
      // A click on a disabled control, or on the dialog itself, sends nothing; otherwise it
      // reaches the dialog as BN_CLICKED with the control's id.
      if (w->enabled && w->id != 0)
        Deliver(&w->host->dialog, WM_COMMAND, MAKEWPARAM(w->id, BN_CLICKED),
                reinterpret_cast<LPARAM>(AsHwnd(w)));
      return 0;
    case WM_SETICON:
      Record(wParam == ICON_BIG ? "icon big" : "icon small");
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing with SC_CLOSE. A
      // close then becomes an IDCANCEL click on the dialog, which ends it through OnCancel unless
      // the dialog's map handles IDCANCEL.
      if ((wParam & 0xFFF0) == SC_CLOSE)
        Deliver(&w->host->dialog, WM_CLOSE, 0, 0);
      return 0;
    case WM_CLOSE:
      if (w->id == 0)
        Deliver(w, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
      return 0;
    default:
      return 0;
  }
}

// Fires every timer whose due time falls within now + ms, earliest first, setting the clock to
// each due time before delivering WM_TIMER, so a handler sees the time of its own firing. For
// example, with a timer of period 100 due at 100, Advance(250) from 0 fires at 100 and at 200,
// leaves it due at 300 and ends at 250. The signed differences keep the order right across a wrap
// of the 32-bit clock.
void AdvanceOnThread(Host* host, uint32_t ms) {
  uint32_t now;
  {
    std::lock_guard<std::mutex> hold(G().lock);
    now = G().now;
  }
  const uint32_t target = now + ms;
  for (;;) {
    // The scan starts over after each firing because a handler may set or kill timers; the id is
    // copied and `due` is moved on before delivery for the same reason.
    Timer* next = nullptr;
    for (Timer& t : host->timers) {
      if (static_cast<int32_t>(target - t.due) >= 0 &&
          (!next || static_cast<int32_t>(next->due - t.due) > 0))
        next = &t;
    }
    if (!next)
      break;
    const UINT_PTR id = next->id;
    {
      std::lock_guard<std::mutex> hold(G().lock);
      G().now = next->due;
    }
    next->due += next->period;  // Win32 timers repeat until killed
    Deliver(&host->dialog, WM_TIMER, id, 0);
  }
  std::lock_guard<std::mutex> hold(G().lock);
  G().now = target;
}

std::shared_ptr<Host> Top() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().top;
}

void SignalTopReady() {
  std::lock_guard<std::mutex> hold(G().lock);
  G().top_ready = true;
  G().changed.notify_all();
}

}  // namespace

// Runs the dialog's DoModal on a thread of its own and returns only once OnInitDialog has run, or
// DoModal has failed, so Top() can be used straight away.
DialogRunner::DialogRunner(CDialog* dialog) : dialog_(dialog) {
  {
    std::lock_guard<std::mutex> hold(G().lock);
    G().top_ready = false;
  }
  thread_ = std::thread([this] { result_ = dialog_->DoModal(); });
  std::unique_lock<std::mutex> hold(G().lock);
  G().changed.wait(hold, [] { return G().top_ready; });
}

DialogRunner::~DialogRunner() {
  Close();
}

// Delivers to the outermost dialog on its thread and returns the result; 0 when no dialog is open
// or it has closed.
LRESULT DialogRunner::Send(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  std::shared_ptr<Host> host = Top();
  if (host)
    Run(host.get(), [&] { result = Deliver(&host->dialog, message, wParam, lParam); });
  return result;
}

LRESULT DialogRunner::SendTo(int id, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  std::shared_ptr<Host> host = Top();
  if (!host)
    return 0;
  Window* w = host->Find(id);
  if (w)
    Run(host.get(), [&] { result = Deliver(w, message, wParam, lParam); });
  return result;
}

bool DialogRunner::Call(const std::function<void()>& work) {
  std::shared_ptr<Host> host = Top();
  return host && Run(host.get(), work);
}

void DialogRunner::Advance(uint32_t ms) {
  std::shared_ptr<Host> host = Top();
  if (host)
    Run(host.get(), [&] { AdvanceOnThread(host.get(), ms); });
}

// Asks the dialog to close and waits for its thread; later calls only return the result kept from
// the first.
INT_PTR DialogRunner::Close() {
  if (!closed_) {
    Send(WM_CLOSE);
    thread_.join();
    closed_ = true;
  }
  return result_;
}

// The control is read on the dialog's thread, so a handler cannot be changing it meanwhile;
// `found` stays false when no dialog is open or the id is not in its template.
ControlState Control(int id) {
  ControlState state;
  std::shared_ptr<Host> host = Top();
  if (!host)
    return state;
  Window* w = host->Find(id);
  if (!w)
    return state;
  Run(host.get(), [&] {
    state.found = true;
    state.cls = w->cls;
    state.text = w->text;
    state.enabled = w->enabled;
    state.lower = w->lower;
    state.upper = w->upper;
    state.pos = w->pos;
  });
  return state;
}

std::string Title() {
  std::string title;
  std::shared_ptr<Host> host = Top();
  if (host)
    Run(host.get(), [&] { title = host->dialog.text; });
  return title;
}

std::vector<std::string> Log() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().log;
}

// Clears the recorded message boxes as well as the trace.
void ClearLog() {
  std::lock_guard<std::mutex> hold(G().lock);
  G().log.clear();
  G().boxes.clear();
}

std::vector<std::string> MessageBoxes() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().boxes;
}

void SetMessageBoxAnswer(std::function<int(const std::string& text, UINT type)> answer) {
  std::lock_guard<std::mutex> hold(G().lock);
  G().answer = std::move(answer);
}

uint32_t Now() {
  std::lock_guard<std::mutex> hold(G().lock);
  return G().now;
}

void SetIconic(bool iconic) {
  std::lock_guard<std::mutex> hold(G().lock);
  G().iconic = iconic;
}

}  // namespace mfc_headless

using mfc_headless::AsHwnd;
using mfc_headless::AsWindow;
using mfc_headless::Window;

// The control's object, created on first use when no DDX_Control bound one; null for an id the
// template does not have.
CWnd* CWnd::GetDlgItem(int id) const {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return nullptr;
  Window* control = w->host->Find(id);
  return control ? mfc_headless::ObjectOf(control) : nullptr;
}

// Returns nonzero when the window was disabled before the call.
BOOL CWnd::EnableWindow(BOOL enable) {
  return static_cast<BOOL>(SendMessage(mfc_headless::kEnable, enable ? 1 : 0, 0));
}

BOOL CWnd::IsWindowEnabled() const {
  return static_cast<BOOL>(const_cast<CWnd*>(this)->SendMessage(mfc_headless::kIsEnabled, 0, 0));
}

void CWnd::SetWindowText(const char* text) {
  SendMessage(WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

void CWnd::GetWindowText(CString& text) const {
  CWnd* self = const_cast<CWnd*>(this);
  // One byte more than the text's length leaves room for the terminator.
  std::vector<char> buffer(static_cast<size_t>(self->SendMessage(WM_GETTEXTLENGTH, 0, 0)) + 1);
  self->SendMessage(WM_GETTEXT, buffer.size(), reinterpret_cast<LPARAM>(buffer.data()));
  text = buffer.data();
}

// Delivered through Run: at once on the dialog's thread, otherwise the caller blocks until it has
// been handled; the result is 0 once the dialog has closed or the window has no handle.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return 0;
  LRESULT result = 0;
  mfc_headless::Run(w->host, [&] { result = mfc_headless::Deliver(w, message, wParam, lParam); });
  return result;
}

// FALSE once the dialog has closed; otherwise the message is queued and this returns without
// waiting.
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return FALSE;
  return mfc_headless::Post(
             w->host,
             [w, message, wParam, lParam] { mfc_headless::Deliver(w, message, wParam, lParam); })
             ? TRUE
             : FALSE;
}

// Setting an id that is already running replaces it, so its period starts again from the current
// clock; the first firing is due at now + elapse.
UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*) {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return 0;
  const uint32_t now = mfc_headless::Now();
  auto& timers = w->host->timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(),
                              [id](const mfc_headless::Timer& t) { return t.id == id; }),
               timers.end());
  timers.push_back({id, elapse, now + elapse});
  mfc_headless::Record("timer set " + std::to_string(id) + " " + std::to_string(elapse));
  return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return FALSE;
  auto& timers = w->host->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [id](const mfc_headless::Timer& t) { return t.id == id; });
  // The kill is recorded even for an id that is not running.
  mfc_headless::Record("timer kill " + std::to_string(id));
  if (it == timers.end())
    return FALSE;
  timers.erase(it);
  return TRUE;
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(
      SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL) const {
  Window* w = AsWindow(m_hWnd);
  return w ? &w->host->system_menu : nullptr;
}

BOOL CWnd::IsIconic() const {
  std::lock_guard<std::mutex> hold(mfc_headless::G().lock);
  return mfc_headless::G().iconic ? TRUE : FALSE;
}

void CWnd::GetClientRect(LPRECT rect) const {
  Window* w = AsWindow(m_hWnd);
  *rect = RECT{0, 0, 0, 0};
  // Only the dialog has a size: a template of 200 x 100 units gives 200 * 6 / 4 = 300 by 100 * 13
  // / 8 = 162 pixels.
  if (w && w->id == 0) {
    // Dialog units of an 8-point font: 6 x 13 pixels per 4 x 8 units.
    rect->right = w->host->w * 6 / 4;
    rect->bottom = w->host->h * 13 / 8;
  }
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = AsWindow(m_hWnd);
  return w ? mfc_headless::DefProc(w, message, wParam, lParam) : 0;
}

// A dialog opened while another runs on the same thread is treated as a box: it runs OnInitDialog
// and ends with IDOK without a loop. The outermost dialog becomes Top(), signals that it is ready
// and runs queued work until EndDialog. A missing template returns -1 but still signals, so the
// DialogRunner constructor does not wait forever.
INT_PTR CDialog::DoModal() {
  using mfc_headless::G;
  using mfc_headless::Host;
  const mfc_headless::DialogTemplate* t = mfc_headless::ResourceDialog(m_nIDTemplate);
  const bool top = mfc_headless::t_host == nullptr;
  if (!t) {
    if (top)
      mfc_headless::SignalTopReady();
    return -1;
  }
  auto host = std::make_shared<Host>();
  host->thread = std::this_thread::get_id();
  host->template_id = t->id;
  host->w = t->w;
  host->h = t->h;
  host->dialog.host = host.get();
  host->dialog.cls = "#32770";
  host->dialog.text = t->caption;
  host->dialog.wnd = this;
  // The host's address serves as the menu handle: non-null and different for each open dialog.
  host->system_menu.m_hMenu = reinterpret_cast<HMENU>(host.get());
  for (const mfc_headless::ControlTemplate& c : t->controls) {
    auto w = std::make_unique<Window>();
    w->host = host.get();
    w->id = c.id;
    w->cls = c.cls;
    w->text = c.text;
    w->enabled = !c.disabled;
    host->controls.push_back(std::move(w));
  }
  m_hWnd = AsHwnd(&host->dialog);
  Host* outer = mfc_headless::t_host;
  mfc_headless::t_host = host.get();
  if (top) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().top = host;
  }
  const std::string name = "dialog " + std::to_string(t->id);
  mfc_headless::Record(name + " open");
  mfc_headless::Deliver(&host->dialog, WM_INITDIALOG, 0, 0);
  if (!top) {
    // A box opened from the dialog's thread: the user reads it and presses OK.
    if (!host->ended)
      EndDialog(IDOK);
  } else {
    mfc_headless::SignalTopReady();
    for (;;) {
      mfc_headless::Item* item;
      {
        std::unique_lock<std::mutex> hold(host->lock);
        host->changed.wait(hold, [&] { return host->ended || !host->queue.empty(); });
        // `ended` is checked before the queue, so work still queued when the dialog ends is
        // released by the close below rather than run.
        if (host->ended)
          break;
        item = host->queue.front();
        host->queue.pop_front();
      }
      // The work runs without the host's lock, so it may take that lock itself, as ObjectOf and
      // EndDialog do.
      item->work();
      if (item->posted) {
        delete item;
        continue;
      }
      std::lock_guard<std::mutex> hold(host->lock);
      item->done = true;
      host->changed.notify_all();
    }
  }
  mfc_headless::Deliver(&host->dialog, WM_DESTROY, 0, 0);
  mfc_headless::Record(name + " end " + std::to_string(host->result));
  {
    std::lock_guard<std::mutex> hold(host->lock);
    host->closed = true;
    // Waiters are woken with their work unrun, and posted items are deleted.
    for (mfc_headless::Item* item : host->queue) {
      if (item->posted)
        delete item;
      else
        item->done = true;
    }
    host->queue.clear();
    host->changed.notify_all();
    // Bound control objects lose their handles here, because their Windows are freed with the Host
    // when DoModal returns.
    for (auto& c : host->controls) {
      if (c->wnd)
        c->wnd->m_hWnd = nullptr;
    }
  }
  if (top) {
    std::lock_guard<std::mutex> hold(G().lock);
    G().top.reset();
  }
  mfc_headless::t_host = outer;
  m_hWnd = nullptr;
  return host->result;
}

// Records the result and wakes the loop; nothing happens for a dialog without a handle.
void CDialog::EndDialog(int result) {
  Window* w = AsWindow(m_hWnd);
  if (!w)
    return;
  std::lock_guard<std::mutex> hold(w->host->lock);
  w->host->result = result;
  w->host->ended = true;
  w->host->changed.notify_all();
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text) {
  if (flags & MF_SEPARATOR)
    mfc_headless::Record("menu separator");
  else
    mfc_headless::Record("menu " + std::to_string(id) + " " + (text ? text : ""));
  return TRUE;
}

CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd) {
  m_hDC = reinterpret_cast<HDC>(wnd->m_hWnd);
}

CPaintDC::~CPaintDC() = default;

BOOL CPaintDC::DrawIcon(int x, int y, HICON) {
  mfc_headless::Record("draw icon " + std::to_string(x) + " " + std::to_string(y));
  return TRUE;
}

BOOL CString::LoadString(UINT id) {
  const char* text = mfc_headless::ResourceString(id);
  text_ = text ? text : "";
  return text ? TRUE : FALSE;
}

HICON CWinApp::LoadIcon(UINT id) const {
  // A distinct non-zero handle for each id.
  return reinterpret_cast<HICON>(static_cast<uintptr_t>(0x10000 + id));
}

// Binds once: a control that already has a handle keeps it, and an id that is not in the template
// leaves the control unbound.
void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
  if (control.m_hWnd)
    return;
  Window* dialog = AsWindow(dx->m_pDlgWnd->m_hWnd);
  Window* w = dialog ? dialog->host->Find(id) : nullptr;
  if (!w)
    return;
  std::lock_guard<std::mutex> hold(dialog->host->lock);
  w->wnd = &control;
  control.m_hWnd = AsHwnd(w);
}

// Every box is recorded. An installed answer decides the result; otherwise the default button
// does, so MB_YESNO | MB_DEFBUTTON2 returns IDNO, and a box with only OK returns IDOK.
int AfxMessageBox(const char* text, UINT type, UINT) {
  std::function<int(const std::string&, UINT)> answer;
  {
    std::lock_guard<std::mutex> hold(mfc_headless::G().lock);
    mfc_headless::G().log.push_back(std::string("msgbox ") + text);
    mfc_headless::G().boxes.push_back(text);
    answer = mfc_headless::G().answer;
  }
  if (answer)
    return answer(text, type);
  const bool second = (type & MB_DEFMASK) == MB_DEFBUTTON2;
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
      return second ? IDCANCEL : IDOK;
    case MB_YESNO:
      return second ? IDNO : IDYES;
    default:
      return IDOK;
  }
}

void AfxEnableControlContainer() {}

#ifndef _WIN32
// 32 pixels for an icon's width and height, 0 for any other index.
int GetSystemMetrics(int index) {
  return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}
#endif
