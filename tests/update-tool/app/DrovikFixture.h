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

#include "tests/support/update-tool/DevLibFixture.h"
#include "update-tool/DrovikDlg.h"
#include "windows/mfc/MfcHeadless.h"

namespace drovik_test {

namespace fs = std::filesystem;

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
};

}  // namespace drovik_test

#endif  // TESTS_UPDATE_TOOL_APP_DROVIKFIXTURE_H_
