// Drives the flasher's main dialog from another process in the same desktop, as a user would,
// and writes what it found to a result file ("PASS" on its last line when every check held).
//   FlasherDriver RESULT check    the title, the captions and enabled flags of the buttons, the
//                                 status line; then the about box from the system menu, found
//                                 and closed with its OK button
//   FlasherDriver RESULT close    closes the dialog
// Windows are searched for at most 20 s (another process: nothing to wait on but the clock).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr char kTitle[] = "Kestrune Flasher 64-bit    ver: 3.0.0.4";
constexpr DWORD kSearchMs = 20000;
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
  for (DWORD waited = 0; waited < kSearchMs; waited += kPollMs) {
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

// A message box or modal box that `owner` opened.
HWND FindBox(HWND owner) {
  for (DWORD waited = 0; waited < kSearchMs; waited += kPollMs) {
    OwnedSearch search = {owner, nullptr};
    EnumWindows(&FindOwnedDialog, reinterpret_cast<LPARAM>(&search));
    if (search.found)
      return search.found;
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
  } else if (main_window && strcmp(argv[2], "close") == 0) {
    PostMessageA(main_window, WM_CLOSE, 0, 0);
  }
  fprintf(g_out, "%s\n", g_ok ? "PASS" : "FAILED");
  fclose(g_out);
  return g_ok ? 0 : 1;
}
