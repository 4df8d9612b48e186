// The headless back end of the MFC stand-in: dialogs kept in memory, each run on the thread that
// calls DoModal with a message queue of its own. What a user would see (titles, captions, enabled
// flags, progress, message boxes, menus, icons, timers) goes into one ordered event log that
// tests compare. Timers run on an injected clock that only Advance moves. Message boxes are
// recorded and answered with their default button (what Enter presses) unless a test answers
// them; a dialog run modally from the dialog's thread (an about box) is shown, logged and ended
// with IDOK at once.
//
// One top-level dialog at a time (one DialogRunner); the log and clock are process-wide.
#ifndef WINDOWS_MFC_MFCHEADLESS_H_
#define WINDOWS_MFC_MFCHEADLESS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "windows/mfc/afxwin.h"

namespace mfc_headless {

// The resources of the program, as its .rc file holds them for the Win32 back end.
struct ControlTemplate {
  int id;
  const char* cls;  // "Button", "Static", "msctls_progress32"
  const char* text;
  int x, y, w, h;  // dialog units
  bool disabled;
};
struct DialogTemplate {
  UINT id;
  const char* caption;
  int w, h;
  std::vector<ControlTemplate> controls;
};
// Defined by the program (its headless resource table): null when it has no such resource.
const DialogTemplate* ResourceDialog(UINT id);
const char* ResourceString(UINT id);

// Runs `dialog`'s DoModal on a dialog thread of its own. The constructor returns once
// OnInitDialog has run (or DoModal has failed); the destructor closes the dialog (WM_CLOSE) if it
// is still open and joins the thread. Every call below blocks until the dialog's thread has done
// the work and must not be made from that thread.
class DialogRunner {
 public:
  explicit DialogRunner(CDialog* dialog);
  ~DialogRunner();
  DialogRunner(const DialogRunner&) = delete;
  DialogRunner& operator=(const DialogRunner&) = delete;

  // SendMessage to the dialog, or to its control `id` (a BM_CLICK on a disabled button does
  // nothing, as on Windows).
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  LRESULT SendTo(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  // Runs `work` on the dialog's thread (false once the dialog has ended).
  bool Call(const std::function<void()>& work);
  // Moves the clock on by `ms`, running every timer that falls due on the way in time order.
  void Advance(uint32_t ms);
  // Ends the dialog with WM_CLOSE and waits for DoModal to return; its result.
  INT_PTR Close();

 private:
  CDialog* dialog_;
  std::thread thread_;
  INT_PTR result_ = 0;
  bool closed_ = false;
};

// A control as it stands; found false when the running dialog has no such control.
struct ControlState {
  bool found = false;
  std::string cls;
  std::string text;
  bool enabled = false;
  int lower = 0, upper = 0, pos = 0;
};
ControlState Control(int id);
std::string Title();

// The event log since the last ClearLog, one line per change, for example
//   "title Kestrune Flasher    ver: 1"  "text 1089 Status"  "enable 1097 0"
//   "range 1000 0 100"  "pos 1000 5"  "msgbox <text>"  "menu separator"  "menu 16 <text>"
//   "icon big"  "icon small"  "timer set 1 1250"  "timer kill 1"  "dialog 100 open"
//   "dialog 100 end 1"  "draw icon 10 20"
std::vector<std::string> Log();
void ClearLog();
std::vector<std::string> MessageBoxes();  // their texts, in order, since ClearLog
uint32_t Now();                           // the injected clock, in ms
void SetIconic(bool iconic);              // what IsIconic reports
// Answers the message boxes from now on: `answer` gets each box's text and type (the MB_ flags)
// on the thread that shows it and returns the button pressed (IDOK, IDCANCEL, IDYES, IDNO). Null
// (the start) answers each with its default button: the first, or the second with MB_DEFBUTTON2
// (IDOK for MB_OK, IDCANCEL for MB_OKCANCEL, IDNO for MB_YESNO).
void SetMessageBoxAnswer(std::function<int(const std::string& text, UINT type)> answer);

}  // namespace mfc_headless

#endif  // WINDOWS_MFC_MFCHEADLESS_H_
