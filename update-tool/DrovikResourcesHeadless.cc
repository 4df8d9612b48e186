// The resources of Kestrune Flasher for the headless dialogs: the same templates and strings as
// KestruneFlasher.rc.
#include "update-tool/DrovikVersion.h"
#include "update-tool/Resource.h"
#include "windows/mfc/MfcHeadless.h"

namespace mfc_headless {

// Maps a dialog id to its template; any id other than the main dialog and the about box gives
// nullptr.
const DialogTemplate* ResourceDialog(UINT id) {
  // Function-local statics are built once, on the first call, so the pointers handed out stay
  // valid for the rest of the program.
  static const DialogTemplate kMain = {
      IDD_MAIN_DIALOG,
      DROVIK_TEMPLATE_CAPTION,
      238,
      93,
      {
          {IDC_BTN_CONNECT, "Button", "Connect", 15, 12, 73, 14, false},
          {IDC_BTN_FW_UPDATE, "Button", "Fw Update", 15, 30, 73, 14, false},
          {IDC_STATIC_STATUS, "Static", "Status", 18, 48, 131, 8, false},
          {IDC_PROGRESS, "msctls_progress32", "", 18, 60, 194, 14, false},
      }};
  // The about box takes its caption, version line and notice from the DROVIK_ macros, so the texts
  // live in one place.
  static const DialogTemplate kAbout = {
      IDD_ABOUTBOX,
      DROVIK_PRODUCT_NAME,
      235,
      55,
      {
          {IDC_STATIC_ICON, "Static", "", 11, 14, 21, 20, false},
          {IDC_STATIC_VERSION, "Static", DROVIK_ABOUT_VERSION, 40, 14, 114, 8, false},
          {IDC_STATIC_NOTICE, "Static", DROVIK_NOTICE, 40, 26, 114, 8, false},
          {IDOK, "Button", "OK", 178, 7, 50, 14, false},
      }};
  switch (id) {
    case IDD_MAIN_DIALOG:
      return &kMain;
    case IDD_ABOUTBOX:
      return &kAbout;
    default:
      return nullptr;
  }
}

// Only IDS_ABOUTBOX resolves, to the text OnInitDialog appends to the system menu; any other
// string id gives nullptr.
const char* ResourceString(UINT id) {
  return id == IDS_ABOUTBOX ? DROVIK_ABOUT_ITEM : nullptr;
}

}  // namespace mfc_headless
