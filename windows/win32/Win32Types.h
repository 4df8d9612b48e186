// The Windows types and constants the update tool's portable code uses. Under _WIN32 they come
// from <windows.h>; elsewhere they are declared here with the widths Windows gives them (DWORD and
// LONG are 32 bits on every Windows, also where `long` is 64 bits on Linux).
//
// Wide strings: portable code holds them as char16_t (wchar_t is 4 bytes on Linux); the adapter
// that makes a Win32 call with one converts it there (on Windows both are 2-byte UTF-16 units).
#ifndef WINDOWS_WIN32_WIN32TYPES_H_
#define WINDOWS_WIN32_WIN32TYPES_H_

#include <cstdint>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
typedef int32_t HRESULT;
typedef void* HANDLE;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define WAIT_OBJECT_0 ((DWORD)0x00000000L)
#define WAIT_ABANDONED ((DWORD)0x00000080L)
#define WAIT_TIMEOUT ((DWORD)258L)
#define WAIT_FAILED ((DWORD)0xFFFFFFFF)
#define INFINITE ((DWORD)0xFFFFFFFF)
#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#endif  // _WIN32

static_assert(sizeof(DWORD) == 4, "DWORD is 32 bits on Windows");
static_assert(sizeof(LONG) == 4, "LONG is 32 bits on Windows");
static_assert(sizeof(HRESULT) == 4, "HRESULT is 32 bits on Windows");
static_assert(sizeof(GUID) == 16, "GUID is 16 bytes");

#endif  // WINDOWS_WIN32_WIN32TYPES_H_
