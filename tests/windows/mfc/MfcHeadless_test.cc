// The headless back end of the MFC stand-in: message routing, cross-thread SendMessage, timers
// on the injected clock and the closing of a dialog.
#include "windows/mfc/MfcHeadless.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "update-tool/Resource.h"

namespace mfc_headless_test {

using mfc_headless::Log;

// Records each message it handles as a line of text in seen, so a test can compare order and
// content. Other threads read seen only through runner.Call, which runs on the dialog thread.
class ProbeDlg : public CDialog {
 public:
  ProbeDlg() : CDialog(IDD_MAIN_DIALOG) {}
  std::thread::id dialog_thread;
  std::vector<std::string> seen;  // dialog thread only
  int destroyed = 0;

 protected:
  // The saved thread id lets OnApp check that a send from any worker is handled on the dialog's
  // own thread.
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    dialog_thread = std::this_thread::get_id();
    return TRUE;
  }
  void OnClick() { seen.push_back("click"); }
  // The reply is code + 1, so each sender can tell its own answer. Worker 2's fifth message has
  // code 2005 and must get 2006 back.
  LRESULT OnApp(WPARAM, LPARAM code) {
    EXPECT_EQ(dialog_thread, std::this_thread::get_id());
    seen.push_back("app " + std::to_string(code));
    return code + 1;
  }
  // Timer 2 kills itself on its first firing, so it appears once while timer 1 keeps repeating.
  void OnTimer(UINT_PTR id) {
    seen.push_back("timer " + std::to_string(id) + " at " + std::to_string(mfc_headless::Now()));
    if (id == 2)
      KillTimer(2);
  }
  void OnDestroy() { ++destroyed; }

  DECLARE_MESSAGE_MAP()
};

// clang-format off
BEGIN_MESSAGE_MAP(ProbeDlg, CDialog)
  ON_BN_CLICKED(IDC_BTN_CONNECT, &ProbeDlg::OnClick)
  ON_MESSAGE(WM_APP + 1, &ProbeDlg::OnApp)
  ON_WM_TIMER()
  ON_WM_DESTROY()
END_MESSAGE_MAP()
// clang-format on

class MfcHeadlessTest : public ::testing::Test {
 protected:
  void SetUp() override { mfc_headless::ClearLog(); }
  // The copy is taken on the dialog thread, where the handlers write seen, so it does not race
  // with them.
  std::vector<std::string> Seen(mfc_headless::DialogRunner& runner) {
    std::vector<std::string> seen;
    runner.Call([&] { seen = dlg_.seen; });
    return seen;
  }
  ProbeDlg dlg_;
};

// 4 workers × 50 sends must give 200 handled messages. Any reply other than code + 1 counts in
// wrong.
TEST_F(MfcHeadlessTest, SendFromWorkersBlocksUntilHandledOnDialogThread) {
  mfc_headless::DialogRunner runner(&dlg_);
  constexpr int kWorkers = 4;
  constexpr int kEach = 50;
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const LPARAM code = w * 1000 + i;
        if (dlg_.SendMessage(WM_APP + 1, 0, code) != code + 1)
          ++wrong;
      }
    });
  }
  for (std::thread& t : workers)
    t.join();
  EXPECT_EQ(0, wrong.load());
  EXPECT_EQ(static_cast<size_t>(kWorkers * kEach), Seen(runner).size());
}

// A post returns while the dialog's thread is still busy (here: waiting for the poster itself,
// which a send would deadlock), and the message is handled on that thread afterwards.
TEST_F(MfcHeadlessTest, PostReturnsAtOnceAndRunsOnTheDialogThreadLater) {
  mfc_headless::DialogRunner runner(&dlg_);
  // The dialog thread stays blocked in this lambda until the poster returns. The shared promise
  // keeps the result alive for the detached thread. An empty seen afterwards shows the handler did
  // not run inline.
  runner.Call([&] {
    auto posted = std::make_shared<std::promise<BOOL>>();
    std::future<BOOL> result = posted->get_future();
    std::thread([this, posted] { posted->set_value(dlg_.PostMessage(WM_APP + 1, 0, 7)); }).detach();
    ASSERT_EQ(std::future_status::ready, result.wait_for(std::chrono::seconds(20)));
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(dlg_.seen.empty());
  });
  EXPECT_EQ(std::vector<std::string>{"app 7"}, Seen(runner));
}

TEST_F(MfcHeadlessTest, ClicksReachEnabledButtonsOnly) {
  mfc_headless::DialogRunner runner(&dlg_);
  runner.SendTo(IDC_BTN_CONNECT, BM_CLICK);
  runner.Call([&] { dlg_.GetDlgItem(IDC_BTN_CONNECT)->EnableWindow(FALSE); });
  // The second click meets a disabled button and is dropped, so seen holds one click.
  runner.SendTo(IDC_BTN_CONNECT, BM_CLICK);
  EXPECT_EQ(std::vector<std::string>{"click"}, Seen(runner));
  EXPECT_FALSE(mfc_headless::Control(IDC_BTN_CONNECT).enabled);
  EXPECT_FALSE(mfc_headless::Control(4242).found);
}

TEST_F(MfcHeadlessTest, TimersRepeatInTimeOrderUntilKilled) {
  mfc_headless::DialogRunner runner(&dlg_);
  const uint32_t start = mfc_headless::Now();
  runner.Call([&] {
    dlg_.SetTimer(1, 300, nullptr);
    dlg_.SetTimer(2, 200, nullptr);
  });
  // From start, timer 2 fires at 200 and timer 1 at 300 and 600. Stopping at 650 comes before
  // timer 1's 900.
  runner.Advance(650);
  const auto at = [start](int id, uint32_t ms) {
    return "timer " + std::to_string(id) + " at " + std::to_string(start + ms);
  };
  EXPECT_EQ((std::vector<std::string>{at(2, 200), at(1, 300), at(1, 600)}), Seen(runner));
  EXPECT_EQ(start + 650, mfc_headless::Now());
}

// After Close, Call and PostMessage both report failure instead of blocking on a dialog that is
// gone.
TEST_F(MfcHeadlessTest, CloseDestroysOnceAndEndsSenders) {
  mfc_headless::DialogRunner runner(&dlg_);
  EXPECT_EQ(IDCANCEL, runner.Close());
  EXPECT_EQ(1, dlg_.destroyed);
  EXPECT_EQ(nullptr, dlg_.m_hWnd);
  EXPECT_FALSE(runner.Call([] {}));
  EXPECT_FALSE(dlg_.PostMessage(WM_APP + 1, 0, 1));
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ("dialog 102 end 2", log.back());
}

}  // namespace mfc_headless_test
