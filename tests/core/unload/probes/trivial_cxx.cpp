// A trivial C++ library built with the same toolchain and options as the product library: what
// a load and free of it costs is what the toolchain's own run-time support costs.
#include <windows.h>

#include <string>

namespace {

const std::wstring g_greeting = L"a static object, built at load and destroyed at unload";

}  // namespace

extern "C" __declspec(dllexport) size_t WINAPI TxTrivialLength() { return g_greeting.size(); }
