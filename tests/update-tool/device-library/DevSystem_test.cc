// The version and token checks and the registration routines, on a recording system seam: what
// would be loaded, called or started is recorded, never executed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/time/FakeWin32Time.h"
#include "update-tool/device-library/DevSystem.h"
#include "windows/win32/Win32Seams.h"
#include "windows/win32/Win32System.h"

namespace dev_system_test {

// Holds what the recording seam reports, plus a log of the calls and sleeps that would have
// happened.
struct Machine {
  w32::OsVersion version{10, 0, 19045, 2};
  bool token_ok = true;
  DWORD elevation_type = 3;  // limited
  DWORD elevated = 0;
  bool program_exists = true;
  bool start_ok = true;
  std::vector<std::string> calls;
  std::vector<DWORD> sleeps;
};

// The seam's lambdas capture nothing, so they reach the machine through this global, set in SetUp
// and cleared in TearDown.
Machine* g_machine;

// The entries follow the order of the SystemCalls fields: version, token query, library export
// call, program folder, file check and elevated start.
const w32::SystemCalls kRecorder = {
    [](w32::OsVersion* v) -> BOOL {
      *v = g_machine->version;
      return TRUE;
    },
    [](int info_class, DWORD* value, DWORD* returned) -> BOOL {
      if (!g_machine->token_ok)
        return FALSE;
      *value =
          info_class == w32::kTokenElevationType ? g_machine->elevation_type : g_machine->elevated;
      *returned = 4;
      return TRUE;
    },
    [](const char* library, const char* export_name) -> BOOL {
      g_machine->calls.push_back(std::string("call ") + library + " " + export_name);
      return TRUE;
    },
    [](char* folder, size_t capacity) -> size_t {
      std::string dir = "C:\\Tools\\Flasher";
      // Returns 0 when the folder and its terminator would not fit in the capacity.
      if (dir.size() + 1 > capacity)
        return 0;
      dir.copy(folder, dir.size());
      folder[dir.size()] = 0;
      return dir.size();
    },
    [](const char* path) -> BOOL {
      g_machine->calls.push_back(std::string("exists ") + path);
      return g_machine->program_exists;
    },
    [](const char* path) -> BOOL {
      g_machine->calls.push_back(std::string("runas ") + path);
      return g_machine->start_ok;
    },
};

class DevSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_machine = &machine_;
    // Install returns the previous table, which TearDown puts back so later tests see the real
    // seam.
    old_system_ = w32::SystemSeam().Install(&kRecorder);
    time_.OnSleep([](DWORD ms) { g_machine->sleeps.push_back(ms); });
  }
  void TearDown() override {
    w32::SystemSeam().Install(old_system_);
    time_.OnSleep(nullptr);
    g_machine = nullptr;
  }
  Machine machine_;
  const w32::SystemCalls* old_system_;
  pmtest::FakeWin32Time time_;  // its sleeps recorded
};

// The Vista check needs major version 6 or more on platform 2. Before that, the elevation-type
// query returns E_FAIL and leaves the preset 77.
TEST_F(DevSystemTest, VersionAndTokens) {
  struct Case {
    w32::OsVersion version;
    bool vista;
  } cases[] = {
      {{6, 0, 6000, 2}, true},
      {{10, 0, 1, 2}, true},
      {{5, 1, 2600, 2}, false},  // NT 5
      {{6, 0, 0, 1}, false},     // not the NT platform
  };
  for (const Case& c : cases) {
    machine_.version = c.version;
    EXPECT_EQ(c.vista, IsVistaOrLater());
    uint32_t type = 77;
    EXPECT_EQ(c.vista ? S_OK : E_FAIL, GetTokenElevationType(&type));
    EXPECT_EQ(c.vista ? 3u : 77u, type);
  }
  machine_.version = {10, 0, 1, 2};
  machine_.elevated = 1;
  uint32_t elevated = 0;
  EXPECT_EQ(S_OK, IsTokenElevated(&elevated));
  EXPECT_EQ(1u, elevated);
  machine_.token_ok = false;
  EXPECT_EQ(E_FAIL, IsTokenElevated(&elevated));
}

// Registration calls DllRegisterServer directly and sleeps 300 ms before NT 6, with a full token
// (type 2) or when elevated. A limited, unelevated or unreadable token instead checks for
// Install_UvcCtrl.exe in the program folder, starts it elevated and sleeps 1500 ms.
TEST_F(DevSystemTest, RegistrationDirectOrThroughTheProgram) {
  struct Case {
    w32::OsVersion version;
    DWORD type;
    DWORD elevated;
    bool token_ok;
    std::vector<std::string> calls;
    std::vector<DWORD> sleeps;
  } cases[] = {
      {{5, 1, 0, 2}, 3, 0, true, {"call ctl.ax DllRegisterServer"}, {300}},   // before NT 6
      {{10, 0, 0, 2}, 2, 0, true, {"call ctl.ax DllRegisterServer"}, {300}},  // full token
      {{10, 0, 0, 2}, 3, 1, true, {"call ctl.ax DllRegisterServer"}, {300}},  // elevated
      {{10, 0, 0, 2},
       3,
       0,
       true,
       {"exists C:\\Tools\\Flasher\\Install_UvcCtrl.exe ",
        "runas C:\\Tools\\Flasher\\Install_UvcCtrl.exe "},
       {1500}},
      {{10, 0, 0, 2},
       2,
       1,
       false,  // token unreadable: the program
       {"exists C:\\Tools\\Flasher\\Install_UvcCtrl.exe ",
        "runas C:\\Tools\\Flasher\\Install_UvcCtrl.exe "},
       {1500}},
  };
  for (const Case& c : cases) {
    // The machine is reset for each case so the call and sleep logs hold only that case.
    machine_ = Machine();
    machine_.version = c.version;
    machine_.elevation_type = c.type;
    machine_.elevated = c.elevated;
    machine_.token_ok = c.token_ok;
    RegisterExtensionControl("ctl.ax");
    EXPECT_EQ(c.calls, machine_.calls);
    EXPECT_EQ(c.sleeps, machine_.sleeps);
  }
  // No program, or it could not be started: no wait.
  machine_ = Machine();
  machine_.program_exists = false;
  RegisterExtensionControl("ctl.ax");
  EXPECT_TRUE(machine_.sleeps.empty());
  machine_ = Machine();
  machine_.start_ok = false;
  RegisterExtensionControl("ctl.ax");
  EXPECT_TRUE(machine_.sleeps.empty());

  machine_ = Machine();
  // Unregistering calls DllUnregisterServer directly, with no program check, even on a default
  // limited token.
  UnregisterExtensionControl("ctl.ax");
  EXPECT_EQ(std::vector<std::string>{"call ctl.ax DllUnregisterServer"}, machine_.calls);
}

// The portable system reports Vista or later, and registering through it records no sleep.
// TearDown reinstalls the saved table afterward.
TEST_F(DevSystemTest, PortableAdapterStartsNothing) {
  w32::SystemSeam().Install(&w32::PortableSystem());
  EXPECT_TRUE(IsVistaOrLater());
  RegisterExtensionControl("ctl.ax");
  EXPECT_TRUE(machine_.sleeps.empty());
}

}  // namespace dev_system_test
