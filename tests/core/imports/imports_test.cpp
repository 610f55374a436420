// The library's own imports never come from the host program's folder: the Windows libraries it
// uses that are not known DLLs are taken from the system folder, however a host sits.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/core/exports/exports_test_support.h"

namespace {

using exports_test::ScratchDirectory;
using txtest::ProgramFolder;

// The libraries that every supported Windows version maps from its known-DLL list (or, ntdll,
// before anything else): the loader never searches the program's folder for them.
const char* const kKnownLibraries[] = {"kernel32.dll", "advapi32.dll", "user32.dll", "gdi32.dll",
                                       "shell32.dll",  "shlwapi.dll",  "ole32.dll",  "oleaut32.dll",
                                       "msvcrt.dll",   "ws2_32.dll",   "ntdll.dll"};

std::vector<std::wstring> SystemFolderLibraries() {
  std::vector<std::wstring> names;
  std::string list = TX_SYSTEM_FOLDER_LIBRARIES;
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!name.empty()) names.push_back(std::wstring(name.begin(), name.end()) + L".dll");
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

std::wstring LibraryPath() { return ProgramFolder() + L"\\tarvexdll.dll"; }
std::wstring StandInFolder() { return ProgramFolder() + L"\\import-standins"; }

bool SameName(const char* a, const char* b) {
  return CompareStringOrdinal(std::wstring(a, a + strlen(a)).c_str(), -1, std::wstring(b, b + strlen(b)).c_str(),
                              -1, TRUE) == CSTR_EQUAL;
}

// The names in the library file's import directory, read from its image mapped without loading
// anything it imports.
std::vector<std::string> StaticImports(const std::wstring& path) {
  std::vector<std::string> names;
  HMODULE image = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  if (image == nullptr) return names;
  const BYTE* base = reinterpret_cast<const BYTE*>(image);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (directory.VirtualAddress != 0) {
    for (const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         entry->Name != 0; ++entry) {
      names.push_back(reinterpret_cast<const char*>(base + entry->Name));
    }
  }
  FreeLibrary(image);
  return names;
}

// A copy of the host program in a folder of its own, with the stand-ins beside it.
class HostFolder {
 public:
  explicit HostFolder(const std::vector<std::wstring>& stand_ins) : folder_(L"tx-imports") {
    ok_ = folder_.Created() &&
          CopyFileW((ProgramFolder() + L"\\tx_library_host.exe").c_str(), Host().c_str(), TRUE) != FALSE;
    for (const std::wstring& name : stand_ins) {
      ok_ = ok_ && CopyFileW((StandInFolder() + L"\\" + name).c_str(), folder_.Join(name).c_str(), TRUE) != FALSE;
    }
  }
  bool Ready() const { return ok_; }
  std::wstring Host() const { return folder_.Join(L"tx_library_host.exe"); }
  std::wstring Join(const std::wstring& name) const { return folder_.Join(name); }
  // The stand-ins that left their marker.
  std::vector<std::wstring> Loaded(const std::vector<std::wstring>& stand_ins) const {
    std::vector<std::wstring> loaded;
    for (const std::wstring& name : stand_ins) {
      if (txtest::PathExists(folder_.Join(name + L".loaded"))) loaded.push_back(name);
    }
    return loaded;
  }
  // The host's exit code, or a failure to start or to end in time.
  DWORD Run(const std::wstring& arguments) const {
    txtest::ChildProcess host(Host(), arguments);
    if (!host.Started()) return 0xFFFF0001;
    if (!host.WaitForExit(60000)) return 0xFFFF0002;
    return host.ExitCode();
  }
  std::string Log() const { return exports_test::ReadBytes(Host() + L".log"); }

 private:
  ScratchDirectory folder_;
  bool ok_ = false;
};

std::string Join(const std::vector<std::wstring>& names) {
  std::string text;
  for (const std::wstring& name : names) text += (text.empty() ? "" : ", ") + exports_test::Acp(name);
  return text;
}

TEST(LibraryImports, StaticImportsAreKnownLibrariesOnly) {
  const std::vector<std::string> imports = StaticImports(LibraryPath());
  ASSERT_FALSE(imports.empty()) << "no import directory read from the library, error " << GetLastError();
  for (const std::string& name : imports) {
    bool known = false;
    for (const char* library : kKnownLibraries) known = known || SameName(name.c_str(), library);
    EXPECT_TRUE(known) << name << " is imported statically but is not a known DLL";
  }
}

// The fixture itself: a stand-in beside the host is what the system's search order finds. (Wine
// prefers its own build of most of these libraries to a file beside the program; Windows takes
// the file beside the program for each of them.)
TEST(LibraryImports, AStandInBesideTheHostIsFoundByTheSearchOrder) {
  const std::vector<std::wstring> stand_ins = SystemFolderLibraries();
  ASSERT_FALSE(stand_ins.empty());
  HostFolder folder(stand_ins);
  ASSERT_TRUE(folder.Ready());
  for (const std::wstring& name : stand_ins) {
    EXPECT_EQ(folder.Run(L"load " + name), 0u) << exports_test::Acp(name);
  }
  EXPECT_FALSE(folder.Loaded(stand_ins).empty()) << "no stand-in was loaded by its bare name";
}

TEST(LibraryImports, StandInsBesideTheHostAreNeverLoadedAndTheExportsWork) {
  const std::vector<std::wstring> stand_ins = SystemFolderLibraries();
  HostFolder folder(stand_ins);
  ASSERT_TRUE(folder.Ready());
  ScratchDirectory installation(L"tx-imports-install");
  ASSERT_TRUE(exports_test::MakeInstallation(installation, L"TxImportsTest"));

  const DWORD code = folder.Run(L"exports \"" + LibraryPath() + L"\" \"" + installation.Path() + L"\"");

  EXPECT_EQ(code, 0u) << folder.Log();
  EXPECT_TRUE(folder.Loaded(stand_ins).empty()) << "stand-ins loaded: " << Join(folder.Loaded(stand_ins));
  EXPECT_FALSE(txtest::PathExists(installation.Path()));
}

}  // namespace
