// Drives the flasher's main dialog from another process in the same desktop, as a user would,
// and writes what it found to a result file ("PASS" on its last line when every check held).
//   FlasherDriver RESULT check    the title, the captions and enabled flags of the buttons, the
//                                 status line; then the about box from the system menu, found
//                                 and closed with its OK button
//   FlasherDriver RESULT update   a whole update on the simulator: once the simulator has
//                                 marked detection, Connect, a screenshot asked
//                                 for ("shot ready"), Fw Update, the status line followed to the
//                                 final box, whose text it checks and leaves open for a
//                                 screenshot
//   FlasherDriver RESULT close    presses OK on a box still open, then closes the dialog
//   FlasherDriver RESULT search-close
//                                 once detection has seen the transmitter, Connect (no LT7911D
//                                 image: the drive search runs, busy clear), then the caption's
//                                 close while the search runs; the window must go
// A screenshot is asked for with a line "shot NAME"; the script answers by creating the file
// "shot-NAME.done" in the current directory.
// Windows and answers are waited for at most 20 s, the update's end for at most 90 s (another
// process: nothing to wait on but the clock).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kTitle[] = "Kestrune Flasher 64-bit    ver: 3.0.0.4";
constexpr DWORD kSearchMs = 20000;
// The program is started beside the driver: on a busy machine wine takes far longer to bring a
// process's first window up than anything the dialog does afterwards takes to show.
constexpr DWORD kStartMs = 60000;
constexpr DWORD kUpdateMs = 90000;
constexpr DWORD kPollMs = 100;

FILE* g_out = nullptr;
bool g_ok = true;

void Check(bool ok, const std::string& what) {
  fprintf(g_out, "%s %s\n", ok ? "ok" : "FAIL", what.c_str());
  fflush(g_out);
  g_ok = g_ok && ok;
}

std::string Text(HWND window) {
  char buffer[256] = {};
  SendMessageA(window, WM_GETTEXT, sizeof(buffer), reinterpret_cast<LPARAM>(buffer));
  return buffer;
}

HWND FindMain() {
  for (DWORD waited = 0; waited < kStartMs; waited += kPollMs) {
    if (HWND w = FindWindowA(nullptr, kTitle))
      return w;
    Sleep(kPollMs);
  }
  return nullptr;
}

struct OwnedSearch {
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindOwnedDialog(HWND window, LPARAM param) {
  OwnedSearch* search = reinterpret_cast<OwnedSearch*>(param);
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof(cls));
  if (strcmp(cls, "#32770") == 0 && GetWindow(window, GW_OWNER) == search->owner &&
      IsWindowVisible(window)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// Asks the script for a screenshot and waits until it is taken.
void Shot(const std::string& name) {
  fprintf(g_out, "shot %s\n", name.c_str());
  fflush(g_out);
  const std::string done = "shot-" + name + ".done";
  bool taken = false;
  for (DWORD waited = 0; waited < kSearchMs && !taken; waited += kPollMs) {
    taken = GetFileAttributesA(done.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!taken)
      Sleep(kPollMs);
  }
  Check(taken, "screenshot " + name);
}

// A message box or modal box that `owner` opened, searched for up to `ms`.
HWND FindBox(HWND owner, DWORD ms = kSearchMs) {
  for (DWORD waited = 0;; waited += kPollMs) {
    OwnedSearch search = {owner, nullptr};
    EnumWindows(&FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found)
      return search.found;
    if (waited >= ms)
      return nullptr;
    Sleep(kPollMs);
  }
}

// The text of a message box: its static control (id 0xFFFF).
std::string BoxText(HWND box) {
  HWND text = GetDlgItem(box, 0xFFFF);
  return text ? Text(text) : std::string();
}

void PressOk(HWND box) {
  HWND ok = GetDlgItem(box, IDOK);
  if (!ok)
    ok = GetDlgItem(box, IDCANCEL);  // a message box with one button may give it either id
  if (ok)
    PostMessageA(ok, BM_CLICK, 0, 0);
}

// Clicks a button of the main dialog without waiting for its handler.
void Click(HWND main, int id) {
  PostMessageA(GetDlgItem(main, id), BM_CLICK, 0, 0);
}

// Logs every new status text until a box opens; the box, or null after `ms`.
HWND FollowStatus(HWND main, DWORD ms) {
  std::string last;
  for (DWORD waited = 0; waited < ms; waited += kPollMs) {
    std::string now = Text(GetDlgItem(main, 1089));
    if (now != last) {
      fprintf(g_out, "status %s\n", now.c_str());
      fflush(g_out);
      last = now;
    }
    if (HWND box = FindBox(main, 0))
      return box;
    Sleep(kPollMs);
  }
  return nullptr;
}

void CheckControl(HWND main, int id, const char* text, bool enabled) {
  HWND control = GetDlgItem(main, id);
  Check(control != nullptr, "control " + std::to_string(id));
  if (!control)
    return;
  Check(Text(control) == text, "caption of " + std::to_string(id) + ": " + Text(control));
  Check((IsWindowEnabled(control) != FALSE) == enabled, "enabled flag of " + std::to_string(id));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  g_out = fopen(argv[1], "wb");  // plain line feeds for the script
  if (!g_out)
    return 2;
  HWND main_window = FindMain();
  Check(main_window != nullptr, "main dialog found by title");
  if (main_window && strcmp(argv[2], "check") == 0) {
    Check(Text(main_window) == kTitle, "title");
    CheckControl(main_window, 1051, "Connect", true);
    CheckControl(main_window, 1097, "Fw Update", false);
    CheckControl(main_window, 1089, "Status", true);
    // The about box: opened from the system menu's command, closed with OK.
    PostMessageA(main_window, WM_SYSCOMMAND, 0x0010, 0);
    HWND box = FindBox(main_window);
    Check(box != nullptr, "about box found");
    if (box) {
      Check(Text(box) == "Kestrune Flasher", "about box caption: " + Text(box));
      HWND ok = GetDlgItem(box, IDOK);
      Check(ok != nullptr, "about box OK button");
      if (ok) {
        SendMessageA(ok, BM_CLICK, 0, 0);
        bool closed = false;
        for (DWORD waited = 0; waited < kSearchMs && !closed; waited += kPollMs) {
          closed = !IsWindow(box);
          if (!closed)
            Sleep(kPollMs);
        }
        Check(closed, "about box closed by OK");
      }
    }
  } else if (main_window && strcmp(argv[2], "update") == 0) {
    // The bridge chip goes through the library once detection has read the version (the
    // simulator marks that with the file "detected"): Connect then asks for no drive.
    bool detected = false;
    for (DWORD waited = 0; waited < kSearchMs && !detected; waited += kPollMs) {
      detected = GetFileAttributesA("detected") != INVALID_FILE_ATTRIBUTES;
      if (!detected)
        Sleep(kPollMs);
    }
    Check(detected, "transmitter detected");
    Click(main_window, 1051);
    HWND update = GetDlgItem(main_window, 1097);
    for (DWORD waited = 0; waited < kSearchMs && !IsWindowEnabled(update); waited += kPollMs)
      Sleep(kPollMs);
    CheckControl(main_window, 1051, "DisConnect", true);
    CheckControl(main_window, 1097, "Fw Update", true);
    Shot("ready");
    Click(main_window, 1097);
    HWND box = FollowStatus(main_window, kUpdateMs);
    Check(box != nullptr, "the update's box");
    if (box)
      Check(BoxText(box) == "INFO: Fw Update Complete!!!", "final box text: " + BoxText(box));
  } else if (main_window && strcmp(argv[2], "search-close") == 0) {
    bool detected = false;
    for (DWORD waited = 0; waited < kSearchMs && !detected; waited += kPollMs) {
      detected = GetFileAttributesA("detected") != INVALID_FILE_ATTRIBUTES;
      if (!detected)
        Sleep(kPollMs);
    }
    Check(detected, "transmitter detected");
    Click(main_window, 1051);
    HWND connect = GetDlgItem(main_window, 1051);
    bool searching = false;
    for (DWORD waited = 0; waited < kSearchMs && !searching; waited += kPollMs) {
      searching = Text(connect) == "Wait Connect to MSC";
      if (!searching)
        Sleep(kPollMs);
    }
    Check(searching, "drive search running");
    PostMessageA(main_window, WM_SYSCOMMAND, SC_CLOSE, 0);  // the caption's close button
    bool gone = false;
    for (DWORD waited = 0; waited < kSearchMs && !gone; waited += kPollMs) {
      gone = !IsWindow(main_window);
      if (!gone)
        Sleep(kPollMs);
    }
    Check(gone, "window closed during the search");
  } else if (main_window && strcmp(argv[2], "close") == 0) {
    if (HWND box = FindBox(main_window, 0)) {
      PressOk(box);
      for (DWORD waited = 0; waited < kSearchMs && IsWindow(box); waited += kPollMs)
        Sleep(kPollMs);
      CheckControl(main_window, 1051, "DisConnect", true);
      CheckControl(main_window, 1097, "Fw Update", true);
    }
    PostMessageA(main_window, WM_CLOSE, 0, 0);
  }
  fprintf(g_out, "%s\n", g_ok ? "PASS" : "FAILED");
  fclose(g_out);
  return g_ok ? 0 : 1;
}
