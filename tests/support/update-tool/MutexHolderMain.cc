// Helper program of the device library's tests on Windows: holds the library's named mutex in a
// process of its own. Arguments: the name of an event to signal once the mutex is held, and the
// name of an event that ends the hold (after at most 30 s). Exit code 0 when all went so.
#include "update-tool/device-library/DevLibRecords.h"
#include "windows/win32/Win32Types.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kVnMutexName);
  if (!mutex || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0)
    return 3;
  HANDLE held = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]);
  HANDLE release = OpenEventA(SYNCHRONIZE, FALSE, argv[2]);
  if (!held || !release)
    return 4;
  SetEvent(held);
  DWORD r = WaitForSingleObject(release, 30000);
  ReleaseMutex(mutex);
  return r == WAIT_OBJECT_0 ? 0 : 5;
}
