// A trivial C++ library built with the same toolchain and options as the product library: what
// a load and free of it costs is what the toolchain's own run-time support costs. It does the two
// things of that support that leave something behind: it has unwind tables to register, and one
// of its local statics is built while a second thread waits for it.
#include <windows.h>

#include <string>

namespace {

const std::wstring g_greeting = L"a static object, built at load and destroyed at unload";

struct SlowlyBuilt {
  SlowlyBuilt() { Sleep(50); }
  std::wstring text = L"built once";
};

const SlowlyBuilt& Shared() {
  static const SlowlyBuilt shared;
  return shared;
}

DWORD WINAPI BuildShared(void*) { return static_cast<DWORD>(Shared().text.size()); }

}  // namespace

// Two threads ask for the same local static at once; the answer is its text's length.
extern "C" __declspec(dllexport) size_t TxTrivialMeetAtAStatic() {
  HANDLE other = CreateThread(nullptr, 0, &BuildShared, nullptr, 0, nullptr);
  if (other != nullptr) Sleep(10);
  const size_t length = Shared().text.size() + g_greeting.size() * 0;
  if (other != nullptr) {
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
  }
  return length;
}
