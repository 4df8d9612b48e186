// The library mutex held by another process for longer than a transfer waits: every transfer
// fails after 1000 ms without touching the device, and works again once the other process lets
// go. On Windows (and under wine) the other process is real, with the real adapters: a helper
// program of ours that holds the named mutex. Elsewhere the portable mutex's "held elsewhere"
// hook stands for it.
#include <chrono>
#include <string>

#include "tests/support/update-tool/DevLibFixture.h"

namespace sim {
namespace dev_lib_mutex_process_test {

#ifdef _WIN32
// The helper program: takes the named mutex, signals `held`, keeps the mutex until `release` is
// signalled (at most 30 s).
class OtherProcess {
 public:
  OtherProcess() {
    std::string tag = std::to_string(GetCurrentProcessId());
    held_name_ = "devlib test held " + tag;
    release_name_ = "devlib test release " + tag;
    held_ = CreateEventA(nullptr, TRUE, FALSE, held_name_.c_str());
    release_ = CreateEventA(nullptr, TRUE, FALSE, release_name_.c_str());
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    dir = dir.substr(0, dir.find_last_of("\\/") + 1);
    std::string command =
        "\"" + dir + "devlib_mutex_holder.exe\" \"" + held_name_ + "\" \"" + release_name_ + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof(si);
    started_ = CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi_) != 0;
  }
  ~OtherProcess() {
    Release();
    if (started_) {
      CloseHandle(pi_.hThread);
      CloseHandle(pi_.hProcess);
    }
    CloseHandle(held_);
    CloseHandle(release_);
  }
  bool WaitHeld() { return started_ && WaitForSingleObject(held_, 10000) == WAIT_OBJECT_0; }
  DWORD Release() {
    SetEvent(release_);
    DWORD code = 1;
    if (started_ && WaitForSingleObject(pi_.hProcess, 10000) == WAIT_OBJECT_0)
      GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  std::string held_name_, release_name_;
  HANDLE held_ = nullptr, release_ = nullptr;
  PROCESS_INFORMATION pi_ = {};
  bool started_ = false;
};
#else
class OtherProcess {
 public:
  OtherProcess() { w32::PortableMutexSetHeldElsewhere(kVnMutexName, true); }
  ~OtherProcess() { Release(); }
  bool WaitHeld() { return true; }
  DWORD Release() {
    w32::PortableMutexSetHeldElsewhere(kVnMutexName, false);
    return 0;
  }
};
#endif

using MutexProcessTest = DevLibTest;

TEST_F(MutexProcessTest, TransfersTimeOutWhileAnotherProcessHoldsTheMutex) {
  sim_.SetDevices(kVnKindHid, 1);
  ASSERT_EQ(1, devapi_OpenKind(kVnKindHid));
  sim_.ClearCalls();
  OtherProcess other;
  ASSERT_TRUE(other.WaitHeld());

  auto start = std::chrono::steady_clock::now();
  uint32_t value = 3;
  EXPECT_EQ(E_FAIL, devapi_RegRead(0, 0x80, 1, &value));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_EQ(3u, value);
  uint8_t generation = 0;
  EXPECT_EQ(0, devapi_GetDevChipGen(0, &generation));
  EXPECT_EQ(1, generation);
  EXPECT_TRUE(sim_.Calls().empty());

  EXPECT_EQ(0u, other.Release());
  EXPECT_EQ(S_OK, devapi_RegRead(0, 0x80, 1, &value));
  EXPECT_EQ(0x12u, value);
}

}  // namespace dev_lib_mutex_process_test
}  // namespace sim
