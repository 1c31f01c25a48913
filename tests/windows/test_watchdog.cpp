// SPDX-License-Identifier: BSD-2-Clause
// Ends a Windows suite program whose test runs longer than a test ever should, naming the test,
// so that a hang costs seconds and says where it is instead of using up the runner's limit.
// Linked into every suite program; it installs itself before main runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// Far above the slowest test under wine (a few seconds), far below the runner's limit.
constexpr ULONGLONG kLimitMilliseconds = 30 * 1000;

class Watchdog : public testing::EmptyTestEventListener {
 public:
  Watchdog() {
    InitializeCriticalSection(&lock_);
    CloseHandle(CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr));
  }

  void OnTestStart(const testing::TestInfo& test) override {
    EnterCriticalSection(&lock_);
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    deadline_ = GetTickCount64() + kLimitMilliseconds;
    LeaveCriticalSection(&lock_);
  }

  void OnTestEnd(const testing::TestInfo&) override {
    EnterCriticalSection(&lock_);
    deadline_ = 0;
    LeaveCriticalSection(&lock_);
  }

 private:
  static DWORD WINAPI Run(void* self) {
    auto* watchdog = static_cast<Watchdog*>(self);
    for (;;) {
      Sleep(250);
      EnterCriticalSection(&watchdog->lock_);
      const bool late = watchdog->deadline_ != 0 && GetTickCount64() > watchdog->deadline_;
      if (late) {
        std::fprintf(stderr, "\n%s did not end within %llu s: ending the suite\n",
                     watchdog->name_.c_str(), kLimitMilliseconds / 1000);
        std::fflush(stdout);
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 124);
      }
      LeaveCriticalSection(&watchdog->lock_);
    }
  }

  CRITICAL_SECTION lock_;
  std::string name_;
  ULONGLONG deadline_ = 0;
};

// The listener list owns the watchdog from here on.
const bool kInstalled = [] {
  testing::UnitTest::GetInstance()->listeners().Append(new Watchdog);
  return true;
}();

}  // namespace
