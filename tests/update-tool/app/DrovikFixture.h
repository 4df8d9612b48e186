// Shared set-up of the dialog's tests: a simulated transmitter, a fresh current directory with
// the files a case asks for, and the dialog run headless on a thread of its own.
#ifndef TESTS_UPDATE_TOOL_APP_DROVIKFIXTURE_H_
#define TESTS_UPDATE_TOOL_APP_DROVIKFIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/support/update-tool/DevLibFixture.h"
#include "tests/support/update-tool/SimDrive.h"
#include "update-tool/DrovikDlg.h"
#include "windows/mfc/MfcHeadless.h"

namespace drovik_test {

namespace fs = std::filesystem;

// Bytes that differ from place to place and from seed to seed: an image written to the wrong
// place or over another shows.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i)
    b[i] = uint8_t(i * 29 + seed + (i >> 8));
  return b;
}

class DrovikTest : public sim::DevLibTest {
 protected:
  void SetUp() override {
    static std::atomic<int> serial{0};
    old_dir_ = fs::current_path();
    // Test programs run side by side: a random part keeps their directories apart.
    dir_ = fs::temp_directory_path() /
           ("drovik-" + std::to_string(std::random_device{}()) + "-" + std::to_string(serial++));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    mfc_headless::ClearLog();
  }
  void TearDown() override {
    runner_.reset();
    drive_.reset();
    fs::current_path(old_dir_);
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
    sim::DevLibTest::TearDown();
  }

  void WriteFile(const std::string& name, const std::string& content = "image") {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }
  void Start() {
    dlg_ = std::make_unique<CDrovikDlg>();
    runner_ = std::make_unique<mfc_headless::DialogRunner>(dlg_.get());
  }
  // The update drive that appears once the transmitter is told to switch: the transmitter then
  // leaves the USB as a library device, Windows tells the dialog, whose detection sees no device
  // (the drive's search waits for that on this thread). The drive also stands in for the clock:
  // its sleeps run on the fake time.
  void MakeDrive(const sim::SimDrive::Config& config) {
    drive_ = std::make_unique<sim::SimDrive>(config, &sim_);
    drive_->OnSwitch([this] {
      sim_.SetDevices(kVnKindUvc, 0);
      runner_->Send(WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
      runner_->Advance(kDetectDelayMs);
    });
  }
  // Presses button `id` and waits until every worker that press led to has ended.
  void Press(int id) {
    runner_->SendTo(id, BM_CLICK);
    WaitWorkers();
  }
  void WaitWorkers() {
    for (;;) {
      std::vector<HANDLE> handles;
      runner_->Call([&] { handles.swap(dlg_->started); });
      if (handles.empty())
        return;
      for (HANDLE h : handles) {
        w32::ThreadSeam().Current().Wait(h, INFINITE);
        w32::ThreadSeam().Current().Close(h);
      }
    }
  }
  // Reads and writes the dialog's state on its thread (its own fields or its UpdateState's).
  template <typename T, typename C>
  T Read(T C::*field) {
    T value{};
    runner_->Call([&] { value = dlg_.get()->*field; });
    return value;
  }
  int Read(std::atomic<int> UpdateState::*field) {
    int value = 0;
    runner_->Call([&] { value = (dlg_.get()->*field).load(); });
    return value;
  }
  template <typename T, typename C>
  void Write(T C::*field, T value) {
    runner_->Call([&] { dlg_.get()->*field = value; });
  }
  void Write(std::atomic<int> UpdateState::*field, int value) {
    runner_->Call([&] { (dlg_.get()->*field).store(value); });
  }

  fs::path dir_;
  fs::path old_dir_;
  std::unique_ptr<CDrovikDlg> dlg_;
  std::unique_ptr<mfc_headless::DialogRunner> runner_;
  std::unique_ptr<sim::SimDrive> drive_;
};

}  // namespace drovik_test

#endif  // TESTS_UPDATE_TOOL_APP_DROVIKFIXTURE_H_
