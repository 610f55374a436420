#pragma once
// Runs txsquatter (tests/programs/txsquatter): another process that makes the stop-event names of
// the next thread identifiers first, for the given worker names, before the test starts any
// worker. The window runs from the lowest identifier to well above the highest one in use now:
// the system hands out free low identifiers again or the next ones above.

#include <windows.h>

#include <memory>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace txtest {

class NameSquatter {
 public:
  // `open_and_set`: the events get a null access list and are set every few milliseconds; else
  // an empty access list that refuses everyone.
  NameSquatter(const std::wstring& stems, bool open_and_set) {
    from_ = 4;
    to_ = HighestThreadIdNow() + kWindowAbove;
    const std::wstring ready_name = UniqueTag(L"TxSquatterReady");
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, ready_name.c_str());
    if (ready == nullptr) return;
    wchar_t range[64];
    swprintf(range, 64, L"--from 0x%lx --to 0x%lx", from_, to_);
    child_.reset(new ChildProcess(ProgramFolder() + L"\\txsquatter.exe",
                                  std::wstring(L"--access ") + (open_and_set ? L"null --set-every 5" : L"empty") +
                                      L" " + range + L" --names " + stems + L" --ready " + ready_name +
                                      L" --life 300000"));
    HANDLE waits[2] = {ready, nullptr};
    if (child_->Started()) {
      // Leaves early when the squatter gives up.
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, child_->Id());
      waits[1] = process;
      ready_ = process != nullptr && WaitForMultipleObjects(2, waits, FALSE, 120000) == WAIT_OBJECT_0;
      if (process) CloseHandle(process);
    }
    CloseHandle(ready);
  }

  // Every name of the window exists before the test goes on.
  bool Ready() const { return ready_; }
  bool Covers(DWORD thread_id) const { return thread_id >= from_ && thread_id <= to_; }
  bool Running() const { return child_ && child_->Running(); }

 private:
  static const unsigned long kWindowAbove = 0x2000;

  static DWORD WINAPI Nothing(void*) { return 0; }

  // The identifier the system gives a thread made now.
  static unsigned long HighestThreadIdNow() {
    unsigned long highest = GetCurrentThreadId();
    for (int i = 0; i < 4; ++i) {
      DWORD id = 0;
      HANDLE thread = CreateThread(nullptr, 0, &Nothing, nullptr, 0, &id);
      if (thread == nullptr) continue;
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      if (id > highest) highest = id;
    }
    return highest;
  }

  std::unique_ptr<ChildProcess> child_;
  unsigned long from_ = 0;
  unsigned long to_ = 0;
  bool ready_ = false;
};

}  // namespace txtest
