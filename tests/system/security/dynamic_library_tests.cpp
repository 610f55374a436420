#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "system/security/dynamic_library.h"
#include "tests/support/test_files.h"

using txtest::ProgramFolder;
using txtest::TempPath;
using utils::system::DynamicLibrary;

namespace {

// A folder of the test's own holding a planted "Rstrtmgr.dll" (the fake library program).
class PlantedLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = TempPath(L"tx-planted");
    ASSERT_FALSE(folder_.empty());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    planted_ = folder_ + L"\\Rstrtmgr.dll";
    const std::wstring source = ProgramFolder() + L"\\fake_system_library.exe";
    ASSERT_TRUE(CopyFileW(source.c_str(), planted_.c_str(), TRUE)) << "missing " << std::string(source.begin(), source.end());
  }
  void TearDown() override {
    SetDllDirectoryW(nullptr);
    DeleteFileW(planted_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }

  std::wstring folder_;
  std::wstring planted_;
};

}  // namespace

TEST(DynamicLibraryTest, MissingLibraryIsNotLoadedAndFreesTrivially) {
  DynamicLibrary library(L"tx-no-such-library-8d41.dll");
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.Handle(), nullptr);
  EXPECT_NE(library.LoadError(), 0u);
  EXPECT_EQ(library.GetProc(L"Anything"), nullptr);
  EXPECT_TRUE(library.Free());
}

TEST(DynamicLibraryTest, EntryPointsAreFoundByNameAndKept) {
  DynamicLibrary library(L"kernel32.dll");
  ASSERT_TRUE(library.IsLoaded());
  EXPECT_EQ(library.LoadError(), 0u);
  FARPROC expected = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTickCount64");
  ASSERT_NE(expected, nullptr);
  EXPECT_EQ(library.GetProc(L"GetTickCount64"), expected);
  EXPECT_EQ(library.GetProc(L"GetTickCount64"), expected);
  auto tick = library.GetProcAs<ULONGLONG(WINAPI*)()>(L"GetTickCount64");
  ASSERT_NE(tick, nullptr);
  EXPECT_GT(tick(), 0u);
  EXPECT_EQ(library.GetProc(L"TxNoSuchEntryPoint"), nullptr);
  EXPECT_EQ(library.GetProc(L""), nullptr);
  EXPECT_TRUE(library.Free());
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(library.GetProc(L"GetTickCount64"), nullptr) << "nothing is answered once freed";
  EXPECT_TRUE(library.Free());
  EXPECT_TRUE(library.Load());
  EXPECT_EQ(library.GetProc(L"GetTickCount64"), expected);
}

// The system libraries other parts of the system load at run time, with an entry point each:
// all come from the system folder (also under WoW64, where it is redirected).
TEST(DynamicLibraryTest, SystemLibrariesInUseLoadFromTheSystemFolder) {
  const struct {
    const wchar_t* library;
    const wchar_t* entry_point;
  } cases[] = {
      {L"ntdll.dll", L"NtQuerySystemInformation"}, {L"kernel32.dll", L"QueryFullProcessImageNameW"},
      {L"Advapi32.dll", L"RegDeleteTreeW"},        {L"psapi.dll", L"GetModuleFileNameExW"},
      {L"Rstrtmgr.dll", L"RmGetList"},             {L"userenv.dll", L"GetProfilesDirectoryW"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.library, c.library + wcslen(c.library)));
    DynamicLibrary library(c.library);
    ASSERT_TRUE(library.IsLoaded()) << library.LoadError();
    EXPECT_NE(library.GetProc(c.entry_point), nullptr);
  }
}

// A system library is named by file name only; anything that could point elsewhere is refused.
TEST(DynamicLibraryTest, SystemLibraryNamesWithPathsAreRefused) {
  const wchar_t* const names[] = {L"", L"C:\\windows\\system32\\kernel32.dll", L"..\\kernel32.dll",
                                  L"sub/kernel32.dll", L"C:kernel32.dll"};
  for (const wchar_t* name : names) {
    DynamicLibrary library(name);
    EXPECT_FALSE(library.IsLoaded()) << std::string(name, name + wcslen(name));
    EXPECT_EQ(library.LoadError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

TEST(DynamicLibraryTest, ExplicitPathMustBeFullyQualified) {
  const wchar_t* const paths[] = {L"", L"kernel32.dll", L"sub\\x.dll", L"\\x.dll", L"C:x.dll"};
  for (const wchar_t* path : paths) {
    DynamicLibrary library(path, DynamicLibrary::Source::kExplicitPath);
    EXPECT_FALSE(library.IsLoaded()) << std::string(path, path + wcslen(path));
    EXPECT_EQ(library.LoadError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
}

// A planted copy in a searched folder is what a bare-name load picks up; the system-folder load
// must still get the real library.
TEST_F(PlantedLibrary, SystemFolderLoadIgnoresPlantedCopy) {
  ASSERT_EQ(GetModuleHandleW(L"Rstrtmgr.dll"), nullptr) << "the test needs the library not yet loaded";
  ASSERT_TRUE(SetDllDirectoryW(folder_.c_str()));
  HMODULE bare = LoadLibraryW(L"Rstrtmgr.dll");
  const bool bare_got_planted = bare != nullptr && GetProcAddress(bare, "FakeLibraryMarker") != nullptr;
  if (bare != nullptr) FreeLibrary(bare);
  RecordProperty("bare_name_load_took_planted_copy", bare_got_planted ? "yes" : "no");

  DynamicLibrary library(L"Rstrtmgr.dll");
  ASSERT_TRUE(library.IsLoaded());
  EXPECT_EQ(library.GetProc(L"FakeLibraryMarker"), nullptr);
  EXPECT_NE(library.GetProc(L"RmStartSession"), nullptr);
  wchar_t loaded_from[MAX_PATH] = {};
  GetModuleFileNameW(library.Handle(), loaded_from, MAX_PATH);
  EXPECT_EQ(std::wstring(loaded_from).find(folder_), std::wstring::npos);
}

// The seam for tests: a library of the caller's choice, by full path.
TEST_F(PlantedLibrary, ExplicitPathLoadsTheChosenLibrary) {
  DynamicLibrary fake(planted_, DynamicLibrary::Source::kExplicitPath);
  ASSERT_TRUE(fake.IsLoaded()) << fake.LoadError();
  auto marker = fake.GetProcAs<int (*)()>(L"FakeLibraryMarker");
  ASSERT_NE(marker, nullptr);
  EXPECT_EQ(marker(), 0x7A11);
  EXPECT_EQ(fake.GetProc(L"RmStartSession"), nullptr);

  // With the fake held under the same file name, the system library is still the real one.
  DynamicLibrary real(L"Rstrtmgr.dll");
  ASSERT_TRUE(real.IsLoaded());
  EXPECT_NE(real.Handle(), fake.Handle());
  EXPECT_NE(real.GetProc(L"RmStartSession"), nullptr);
  EXPECT_TRUE(fake.Free());
  EXPECT_TRUE(real.Free());
}
