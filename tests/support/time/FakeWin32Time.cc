#include "tests/support/time/FakeWin32Time.h"

#include <atomic>

namespace pmtest {

namespace {

std::atomic<FakeWin32Time*> g_active{nullptr};

void FakeSleep(DWORD ms) {
  FakeTime::Instance()->Sleep(static_cast<int64_t>(ms) * 1000);
}

DWORD FakeTickCount() {
  return static_cast<DWORD>(FakeTime::Instance()->NowUs() / 1000);
}

}  // namespace

FakeWin32Time::FakeWin32Time(DWORD startMs) {
  time()->Reset(static_cast<int64_t>(startMs) * 1000, FakeTime::Mode::kRunsFree);
  table_.Sleep = &FakeSleep;
  table_.TickCount = &FakeTickCount;
  g_active.store(this);
  old_ = w32::TimeSeam().Install(&table_);
}

FakeWin32Time::~FakeWin32Time() {
  w32::TimeSeam().Install(old_);
  g_active.store(nullptr);
  time()->EndScope();
}

void FakeWin32Time::Set(DWORD ms) {
  time()->Set(static_cast<int64_t>(ms) * 1000);
}

void FakeWin32Time::Advance(DWORD ms) {
  time()->Advance(static_cast<int64_t>(ms) * 1000);
}

void FakeWin32Time::JumpAt(DWORD at, DWORD to) {
  // The first millisecond from now on whose tick count reads |at| (now itself included), and the
  // time whose count reads |to| as seen from there (a difference of less than 2^31 either way).
  const int64_t nowMs = static_cast<int64_t>(Millis());
  const int64_t atMs = nowMs + static_cast<DWORD>(at - Now());
  const int64_t toMs = atMs + static_cast<int32_t>(to - at);
  time()->JumpAt(atMs * 1000, toMs * 1000);
}

void FakeWin32Time::OnSleep(std::function<void(DWORD ms)> hook) {
  if (!hook) {
    time()->OnSleep(nullptr);
    return;
  }
  time()->OnSleep([hook = std::move(hook)](int64_t us) { hook(static_cast<DWORD>(us / 1000)); });
}

FakeWin32Time* FakeWin32Time::Active() {
  return g_active.load();
}

void FakeWin32Time::AdvanceActive(DWORD ms) {
  if (FakeWin32Time* active = g_active.load())
    active->Advance(ms);
}

}  // namespace pmtest
