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

#include "platform/mfc/MfcHeadless.h"
#include "tests/support/update-tool/DevLibFixture.h"
#include "update-tool/DrovikDlg.h"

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
  // Reads the dialog's state on its thread.
  template <typename T>
  T Read(T CDrovikDlg::*field) {
    T value{};
    runner_->Call([&] { value = dlg_.get()->*field; });
    return value;
  }
  template <typename T>
  void Write(T CDrovikDlg::*field, T value) {
    runner_->Call([&] { dlg_.get()->*field = value; });
  }
  std::string ReadText(CString CDrovikDlg::*field) { return Read(field).str(); }

  fs::path dir_;
  fs::path old_dir_;
  std::unique_ptr<CDrovikDlg> dlg_;
  std::unique_ptr<mfc_headless::DialogRunner> runner_;
};

}  // namespace drovik_test

#endif  // TESTS_UPDATE_TOOL_APP_DROVIKFIXTURE_H_
