// Reparse data parsed from made-up buffers, and junctions live where the platform can make them
// (under Wine setting a reparse point gives 50, so those tests are skipped there).

#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/file_functions.h"
#include "foundation/files/reparse_point.h"
#include "foundation/files/tree_delete.h"
#include "tests/support/test_files.h"

namespace {

using namespace utils::filesystem;

void PutWord(std::vector<unsigned char>& bytes, size_t offset, uint16_t value) {
  bytes[offset] = static_cast<unsigned char>(value);
  bytes[offset + 1] = static_cast<unsigned char>(value >> 8);
}

void PutDword(std::vector<unsigned char>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<unsigned char>(value >> (8 * i));
}

// A REPARSE_DATA_BUFFER for a mount point or symbolic link: substitute name then print name,
// each followed by a NUL as the file system stores them.
std::vector<unsigned char> MakeLinkData(uint32_t tag, const std::wstring& substitute, const std::wstring& print) {
  const size_t path_buffer = tag == kReparseTagSymlink ? 20 : 16;
  const uint16_t substitute_bytes = static_cast<uint16_t>(substitute.size() * 2);
  const uint16_t print_bytes = static_cast<uint16_t>(print.size() * 2);
  std::vector<unsigned char> bytes(path_buffer + substitute_bytes + 2 + print_bytes + 2, 0);
  PutDword(bytes, 0, tag);
  PutWord(bytes, 4, static_cast<uint16_t>(bytes.size() - 8));
  PutWord(bytes, 8, 0);
  PutWord(bytes, 10, substitute_bytes);
  PutWord(bytes, 12, static_cast<uint16_t>(substitute_bytes + 2));
  PutWord(bytes, 14, print_bytes);
  if (tag == kReparseTagSymlink) PutDword(bytes, 16, 1);  // relative-link flag
  std::memcpy(bytes.data() + path_buffer, substitute.data(), substitute_bytes);
  std::memcpy(bytes.data() + path_buffer + substitute_bytes + 2, print.data(), print_bytes);
  return bytes;
}

TEST(ReparseData, MountPointAndSymbolicLinkNames) {
  ReparseData data;
  std::vector<unsigned char> junction = MakeLinkData(kReparseTagMountPoint, L"\\??\\C:\\target", L"C:\\target");
  EXPECT_TRUE(ParseReparseData(junction.data(), junction.size(), &data));
  EXPECT_EQ(kReparseTagMountPoint, data.tag);
  EXPECT_EQ(L"\\??\\C:\\target", data.substitute_name);
  EXPECT_EQ(L"C:\\target", data.print_name);

  // A symbolic link's names come after its flags word.
  std::vector<unsigned char> link = MakeLinkData(kReparseTagSymlink, L"..\\other", L"..\\other");
  EXPECT_TRUE(ParseReparseData(link.data(), link.size(), &data));
  EXPECT_EQ(kReparseTagSymlink, data.tag);
  EXPECT_EQ(L"..\\other", data.substitute_name);
  EXPECT_EQ(L"..\\other", data.print_name);

  // An empty print name stays empty.
  std::vector<unsigned char> bare = MakeLinkData(kReparseTagMountPoint, L"\\??\\Volume{1}\\", L"");
  EXPECT_TRUE(ParseReparseData(bare.data(), bare.size(), &data));
  EXPECT_EQ(L"\\??\\Volume{1}\\", data.substitute_name);
  EXPECT_EQ(L"", data.print_name);
}

TEST(ReparseData, OtherTagsGiveOnlyTheTag) {
  std::vector<unsigned char> bytes(24, 0xEE);
  PutDword(bytes, 0, 0x80000013);  // a tag of another file-system filter
  PutWord(bytes, 4, 16);
  ReparseData data;
  EXPECT_TRUE(ParseReparseData(bytes.data(), bytes.size(), &data));
  EXPECT_EQ(0x80000013u, data.tag);
  EXPECT_TRUE(data.substitute_name.empty());
  EXPECT_TRUE(data.print_name.empty());
}

TEST(ReparseData, NamesOutsideTheDataAreNeverRead) {
  ReparseData data;
  std::vector<unsigned char> junction = MakeLinkData(kReparseTagMountPoint, L"\\??\\C:\\target", L"C:\\target");

  struct Corruption {
    const char* what;
    size_t offset;
    uint16_t value;
  };
  const Corruption corruptions[] = {
      {"substitute offset past the end", 8, 0x7000},
      {"substitute length past the end", 10, 0x7FFE},
      {"print name past the end", 12, 0xFFF0},
      {"odd length", 14, 7},
      {"data length shorter than the names", 4, 10},
  };
  for (const Corruption& c : corruptions) {
    std::vector<unsigned char> bytes = junction;
    PutWord(bytes, c.offset, c.value);
    EXPECT_FALSE(ParseReparseData(bytes.data(), bytes.size(), &data)) << c.what;
    EXPECT_EQ(kReparseTagMountPoint, data.tag) << c.what;
  }
  // Fewer bytes at hand than the header claims.
  EXPECT_FALSE(ParseReparseData(junction.data(), 20, &data));
  EXPECT_TRUE(data.print_name.empty());
  EXPECT_FALSE(ParseReparseData(junction.data(), 6, &data));
  EXPECT_FALSE(ParseReparseData(junction.data(), 2, &data));
  EXPECT_EQ(0u, data.tag);
  EXPECT_FALSE(ParseReparseData(nullptr, 100, &data));
  EXPECT_FALSE(ParseReparseData(junction.data(), junction.size(), nullptr));
}

TEST(ReparsePointRecord, ReadingAnOrdinaryItemFails) {
  txtest::ScratchFolder scratch(L"reparse");
  ASSERT_TRUE(scratch.MakeDir(L"plain"));
  ReparsePoint point(scratch.Path(L"plain"));
  EXPECT_FALSE(point.read);
  EXPECT_NE(0u, point.last_error);
  EXPECT_EQ(0u, point.tag);
  EXPECT_FALSE(point.Delete());
  EXPECT_TRUE(DirectoryExists(scratch.Path(L"plain")));

  ReparsePoint missing(scratch.Path(L"missing"));
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), missing.last_error);
}

// Makes `link` (an empty directory) a junction to `target`; false when the platform cannot.
bool MakeJunction(const std::wstring& link, const std::wstring& target) {
  HANDLE handle = CreateFileW(link.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  std::vector<unsigned char> data = MakeLinkData(kReparseTagMountPoint, L"\\??\\" + target, target);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                            &returned, nullptr);
  CloseHandle(handle);
  if (!ok) return false;
  // The platform must also report and read it back, or the test would follow a plain folder.
  ReparsePoint check(link);
  return IsReparsePoint(link) && check.read && check.tag == kReparseTagMountPoint;
}

class JunctionTest : public ::testing::Test {
 protected:
  JunctionTest() : scratch_(L"junction") {}
  void SetUp() override {
    ASSERT_TRUE(scratch_.MakeDir(L"target"));
    ASSERT_TRUE(scratch_.MakeFile(L"target\\sentinel.txt", "target"));
    ASSERT_TRUE(scratch_.MakeDir(L"tree"));
    ASSERT_TRUE(scratch_.MakeFile(L"tree\\own.txt"));
    ASSERT_TRUE(scratch_.MakeDir(L"tree\\link"));
    if (!MakeJunction(scratch_.Path(L"tree\\link"), scratch_.Path(L"target"))) {
      GTEST_SKIP() << "this platform cannot create junctions";
    }
  }
  txtest::ScratchFolder scratch_;
};

TEST_F(JunctionTest, ReadsTheLinkItself) {
  ReparsePoint point(scratch_.Path(L"tree\\link"));
  EXPECT_TRUE(point.read);
  EXPECT_EQ(L"\\??\\" + scratch_.Path(L"target"), point.substitute_name);
  EXPECT_EQ(scratch_.Path(L"target"), point.print_name);
}

TEST_F(JunctionTest, DeletePathRemovesTheLinkDataAndThenTheEmptyFolder) {
  const std::wstring link = scratch_.Path(L"tree\\link");
  EXPECT_TRUE(DeletePath(link, true));
  EXPECT_TRUE(DirectoryExists(link));
  EXPECT_FALSE(IsReparsePoint(link));
  EXPECT_FALSE(scratch_.Exists(L"tree\\link\\sentinel.txt"));
  ASSERT_TRUE(MakeJunction(link, scratch_.Path(L"target")));
  EXPECT_TRUE(DeletePath(link, false));
  EXPECT_FALSE(scratch_.Exists(L"tree\\link"));
  EXPECT_EQ("target", scratch_.ReadFile(L"target\\sentinel.txt"));
}

TEST_F(JunctionTest, TreeDeleteNeverEntersAJunction) {
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree")));
  EXPECT_FALSE(scratch_.Exists(L"tree"));
  EXPECT_EQ("target", scratch_.ReadFile(L"target\\sentinel.txt"));
}

TEST_F(JunctionTest, TreeRootThatIsAJunctionIsRemovedAsALink) {
  EXPECT_TRUE(DeleteTree(scratch_.Path(L"tree\\link")));
  EXPECT_FALSE(scratch_.Exists(L"tree\\link"));
  EXPECT_EQ("target", scratch_.ReadFile(L"target\\sentinel.txt"));
  EXPECT_TRUE(scratch_.Exists(L"tree\\own.txt"));
}

TEST_F(JunctionTest, AccessListResetsRefuseTheLink) {
  DWORD error = 0;
  EXPECT_FALSE(ResetFileDacl(scratch_.Path(L"tree\\link"), &error));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), error);
  EXPECT_FALSE(ResetDaclTree(scratch_.Path(L"tree\\link"), true, kUnlimitedDepth, &error));
}

}  // namespace
