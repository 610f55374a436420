// A trivial C++ library built with the same toolchain and options as the product library: what
// a load and free of it costs is what the toolchain's own run-time support costs. It does the two
// things of that support that leave something behind: it has unwind tables to register, and one
// of its local statics is built while a second thread waits for it.
#include <windows.h>

#include <string>

namespace {

HANDLE g_other = nullptr;
HANDLE g_other_asks = nullptr;

struct SlowlyBuilt;
const SlowlyBuilt& Shared();

DWORD WINAPI AskToo(void*);

// Built on the first thread while a second one asks for it too and waits.
struct SlowlyBuilt {
  SlowlyBuilt() {
    g_other_asks = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_other = CreateThread(nullptr, 0, &AskToo, nullptr, 0, nullptr);
    if (g_other_asks != nullptr && g_other != nullptr) WaitForSingleObject(g_other_asks, 5000);
    // Long enough for the second thread to be waiting inside the static's guard.
    Sleep(100);
  }
  std::wstring text = L"built once";
};

const SlowlyBuilt& Shared() {
  static const SlowlyBuilt shared;
  return shared;
}

DWORD WINAPI AskToo(void*) {
  SetEvent(g_other_asks);
  return static_cast<DWORD>(Shared().text.size());
}

}  // namespace

// Two threads ask for the same local static at once; the answer is its text's length.
extern "C" __declspec(dllexport) size_t TxTrivialMeetAtAStatic() {
  const size_t length = Shared().text.size();
  if (g_other != nullptr) {
    WaitForSingleObject(g_other, INFINITE);
    CloseHandle(g_other);
    g_other = nullptr;
  }
  if (g_other_asks != nullptr) {
    CloseHandle(g_other_asks);
    g_other_asks = nullptr;
  }
  return length;
}
