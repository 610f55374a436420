// Binding the delay-loaded libraries before an export works: a library that cannot be had from
// the system folder, or lacks an entry point, ends the export with its answer for failure and the
// error, before its work starts. The tables here are built by hand in the test's own memory
// (absolute addresses, as the attribute bit allows).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/exports/export_support.h"
#include "core/exports/system_imports.h"

namespace {

// One hand-made delay-load table of one library with one entry point.
struct FakeImport {
  FakeImport(const char* library_name, const char* entry_point) {
    std::strncpy(library, library_name, sizeof(library) - 1);
    name.resize(sizeof(WORD) + std::strlen(entry_point) + 1, 0);
    std::memcpy(name.data() + sizeof(WORD), entry_point, std::strlen(entry_point));
    names[0].u1.AddressOfData = static_cast<DWORD>(reinterpret_cast<uintptr_t>(name.data()));
    descriptor.grAttrs = 0;
    descriptor.rvaDLLName = static_cast<DWORD>(reinterpret_cast<uintptr_t>(library));
    descriptor.rvaHmod = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&module));
    descriptor.rvaIAT = static_cast<DWORD>(reinterpret_cast<uintptr_t>(addresses));
    descriptor.rvaINT = static_cast<DWORD>(reinterpret_cast<uintptr_t>(names));
    list[0] = &descriptor;
  }
  ~FakeImport() {
    sdk::core::SetDelayLoadDescriptors(nullptr);
    if (module != nullptr) FreeLibrary(module);
  }

  char library[64] = {};
  std::vector<char> name;
  HMODULE module = nullptr;
  FARPROC addresses[2] = {};
  IMAGE_THUNK_DATA32 names[2] = {};
  ImgDelayDescr descriptor = {};
  const ImgDelayDescr* list[2] = {};
};

// Answers of the barrier with a body that records whether it ran.
BOOL Barrier(BOOL on_failure, bool* ran) {
  return sdk::core::ExportBarrier(on_failure, [&] {
    *ran = true;
    return true;
  });
}

// One test in order: once binding succeeded, the module counts as bound for good.
TEST(SystemImports, ABrokenLibraryStopsTheExportAndAWholeOneIsBound) {
  struct Case {
    const char* library;
    const char* entry_point;
    DWORD error;
  };
  const Case broken[] = {
      {"tx-no-such-library-4711.dll", "Anything", ERROR_MOD_NOT_FOUND},
      {"version.dll", "TxNoSuchEntryPoint", ERROR_PROC_NOT_FOUND},
      {"..\\version.dll", "GetFileVersionInfoSizeW", ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : broken) {
    FakeImport fake(c.library, c.entry_point);
    sdk::core::SetDelayLoadDescriptors(fake.list);
    bool ran = false;
    SetLastError(0);
    EXPECT_EQ(Barrier(TRUE, &ran), TRUE) << c.library;
    EXPECT_EQ(GetLastError(), c.error) << c.library;
    EXPECT_FALSE(ran) << c.library;
    SetLastError(0);
    EXPECT_EQ(Barrier(FALSE, &ran), FALSE) << c.library;
    EXPECT_FALSE(ran) << c.library;
  }

  FakeImport whole("version.dll", "GetFileVersionInfoSizeW");
  sdk::core::SetDelayLoadDescriptors(whole.list);
  bool ran = false;
  EXPECT_EQ(Barrier(FALSE, &ran), TRUE);
  EXPECT_TRUE(ran);
  ASSERT_NE(whole.module, nullptr);
  wchar_t path[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetModuleFileNameW(whole.module, path, MAX_PATH);
  GetSystemDirectoryW(system, MAX_PATH);
  EXPECT_EQ(_wcsnicmp(path, system, wcslen(system)), 0) << "loaded from elsewhere";
  EXPECT_EQ(whole.addresses[0], GetProcAddress(whole.module, "GetFileVersionInfoSizeW"));
}

}  // namespace
