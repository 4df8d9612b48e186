// The window-system types and constants that the MFC stand-in and the code above it use. Under
// _WIN32 they come from <windows.h>; elsewhere they are declared with the widths Windows gives
// them (WPARAM, LPARAM and LRESULT are as wide as a pointer).
#ifndef WINDOWS_MFC_MFCTYPES_H_
#define WINDOWS_MFC_MFCTYPES_H_

#include <cstdint>

#include "windows/win32/Win32Handles.h"
#include "windows/win32/Win32Types.h"

#ifdef _WIN32
#include <commctrl.h>
#include <dbt.h>
#else
typedef uint32_t UINT;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef const char* LPCTSTR;
typedef struct HWND__* HWND;
typedef struct HICON__* HICON;
typedef struct HDC__* HDC;
typedef struct HMENU__* HMENU;
struct RECT {
  LONG left, top, right, bottom;
};

#define LOWORD(l) ((WORD)(((uintptr_t)(l)) & 0xffff))
#define HIWORD(l) ((WORD)((((uintptr_t)(l)) >> 16) & 0xffff))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)((WORD)(l) | ((DWORD)(WORD)(h) << 16)))

#define WM_DESTROY 0x0002
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYDRAGICON 0x0037
#define WM_ICONERASEBKGND 0x0027
#define WM_SETICON 0x0080
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_DEVICECHANGE 0x0219
#define WM_APP 0x8000
#define BN_CLICKED 0
#define BM_CLICK 0x00F5
#define PBM_SETPOS (0x0400 + 2)
#define PBM_SETRANGE32 (0x0400 + 6)
#define ICON_SMALL 0
#define ICON_BIG 1
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNO 0x00000004L
#define MB_ICONWARNING 0x00000030L
#define MB_DEFBUTTON2 0x00000100L
#define MB_TYPEMASK 0x0000000FL
#define MB_DEFMASK 0x00000F00L
#define MF_STRING 0x00000000L
#define MF_SEPARATOR 0x00000800L
#define SM_CXICON 11
#define SM_CYICON 12
#define DBT_DEVNODES_CHANGED 0x0007
#define SC_CLOSE 0xF060

int GetSystemMetrics(int index);
#endif  // _WIN32

#endif  // WINDOWS_MFC_MFCTYPES_H_
