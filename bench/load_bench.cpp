// The library's load and free as a host sees them, beside a plain system library: both are loaded
// by full path and freed again in a small host program (tx_library_host, of the tests) that
// imports nothing else, so each load maps what the library needs, as in an installer's process.
// The host alternates which goes first; the first load in its process is reported on its own, as
// is the first export call after a load (which binds the libraries loaded on first use).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "bench/harness.h"

namespace {

constexpr int kRounds = 20;

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

std::wstring SystemLibrary(const wchar_t* name) {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder) + L"\\" + name;
}

// The host's standard output; empty when it could not run or failed.
std::string RunHost(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return std::string();
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  const std::wstring program = ProgramFolder() + L"\\tx_library_host.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write;
  startup.hStdError = write;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION info = {};
  const BOOL started =
      CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  CloseHandle(write);
  std::string output;
  if (started) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read, buffer, sizeof(buffer), &got, nullptr) && got > 0) output.append(buffer, got);
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (code != 0) {
      std::printf("    the host failed with exit code %lu\n", static_cast<unsigned long>(code));
      output.clear();
    }
  }
  CloseHandle(read);
  return output;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n == 0) return 0;
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void PrintPair(const char* what, const std::vector<double>& figure, const std::vector<double>& anchor) {
  const double f = Median(figure), a = Median(anchor);
  std::printf("    %-40s %10.3f ms (median of %zu)\n", (std::string("tarvexdll.dll ") + what).c_str(), f,
              figure.size());
  std::printf("    %-40s %10.3f ms (median of %zu)\n", (std::string("crypt32.dll ") + what).c_str(), a,
              anchor.size());
  std::printf("    time ratio figure/anchor %.3f\n", a > 0 ? f / a : 0.0);
}

}  // namespace

TX_BENCH_GROUP(load) {
  const std::wstring library = ProgramFolder() + L"\\tarvexdll.dll";
  const std::wstring anchor = SystemLibrary(L"crypt32.dll");
  const std::string output =
      RunHost(L"time \"" + library + L"\" \"" + anchor + L"\" " + std::to_wstring(kRounds));
  if (output.empty()) {
    std::printf("load: the host program did not run\n\n");
    return;
  }
  std::vector<double> load, free, anchor_load, anchor_free;
  double first[4] = {}, call[2] = {};
  std::istringstream lines(output);
  std::string word;
  while (lines >> word) {
    if (word == "first") {
      lines >> first[0] >> first[1] >> first[2] >> first[3];
    } else if (word == "round") {
      double v[4];
      lines >> v[0] >> v[1] >> v[2] >> v[3];
      load.push_back(v[0]);
      free.push_back(v[1]);
      anchor_load.push_back(v[2]);
      anchor_free.push_back(v[3]);
    } else if (word == "call") {
      lines >> call[0] >> call[1];
    }
  }
  std::printf("load: LoadLibraryW by full path in a fresh host, beside crypt32.dll\n");
  PrintPair("load", load, anchor_load);
  std::printf("load: FreeLibrary, beside crypt32.dll\n");
  PrintPair("free", free, anchor_free);
  std::printf("\n");
  bench::Report("load: first load in the host's process", "tarvexdll.dll load", first[0]);
  bench::Report("load: free after the first load in the host's process", "tarvexdll.dll free", first[1]);
  bench::Report("load: first load in the host's process (after the library's)", "crypt32.dll load", first[2]);
  bench::Report("load: first export call after a load (StopRunning, no match)", "first call", call[0]);
  bench::Report("load: the same export called again", "second call", call[1]);
}
