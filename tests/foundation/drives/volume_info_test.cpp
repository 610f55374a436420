#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/drives/volume_info.h"

namespace fs = utils::filesystem;

namespace {

void Put16(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  s[at] = static_cast<uint8_t>(v);
  s[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& s, size_t at, uint32_t v) {
  Put16(s, at, v & 0xFFFF);
  Put16(s, at + 2, v >> 16);
}

struct BootSector {
  uint32_t bytes_per_sector = 512;
  uint32_t sectors_per_cluster = 4;
  uint32_t reserved = 1;
  uint32_t fats = 2;
  uint32_t root_entries = 512;
  uint32_t sectors_per_fat16 = 200;
  uint32_t sectors_per_fat32 = 0;
  uint8_t jump0 = 0xEB;
  uint8_t jump2 = 0x90;
  uint32_t signature = 0xAA55;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> s(512, 0);
    s[0] = jump0;
    s[1] = 0x3C;
    s[2] = jump2;
    Put16(s, 11, bytes_per_sector);
    s[13] = static_cast<uint8_t>(sectors_per_cluster);
    Put16(s, 14, reserved);
    s[16] = static_cast<uint8_t>(fats);
    Put16(s, 17, root_entries);
    Put16(s, 22, sectors_per_fat16);
    Put32(s, 36, sectors_per_fat32);
    Put16(s, 510, signature);
    return s;
  }
};

uint32_t Parse(const BootSector& sector, uint64_t* first) {
  std::vector<uint8_t> bytes = sector.Bytes();
  return fs::ParseFatBootSector(bytes.data(), bytes.size(), first);
}

}  // namespace

TEST(FatBootSectorTest, ComputesFirstDataByte) {
  uint64_t first = 1;
  BootSector fat16;
  EXPECT_EQ(0u, Parse(fat16, &first));
  EXPECT_EQ((32u + 200u * 2u + 1u) * 512u, first);  // root directory of 32 sectors

  BootSector fat32;
  fat32.root_entries = 0;
  fat32.reserved = 32;
  fat32.sectors_per_fat16 = 0;
  fat32.sectors_per_fat32 = 961;
  fat32.sectors_per_cluster = 8;
  EXPECT_EQ(0u, Parse(fat32, &first));
  EXPECT_EQ((961u * 2u + 32u) * 512u, first);

  BootSector jump_e9;
  jump_e9.jump0 = 0xE9;
  jump_e9.jump2 = 0x00;
  EXPECT_EQ(0u, Parse(jump_e9, &first));

  // Beyond 4 GiB: computed in 64 bits, not wrapped.
  BootSector large;
  large.bytes_per_sector = 4096;
  large.sectors_per_fat16 = 0;
  large.sectors_per_fat32 = 0x00FFFFFF;
  large.root_entries = 0;
  large.reserved = 32;
  EXPECT_EQ(0u, Parse(large, &first));
  EXPECT_EQ((0x00FFFFFFull * 2 + 32) * 4096, first);
}

TEST(FatBootSectorTest, RefusesUnsoundSectors) {
  struct Case {
    const char* what;
    BootSector sector;
  };
  std::vector<Case> cases;
  BootSector s;
  s.signature = 0x55AA;
  cases.push_back({"no signature", s});
  s = BootSector();
  s.jump0 = 0x00;
  cases.push_back({"no jump", s});
  s = BootSector();
  s.jump2 = 0x00;
  cases.push_back({"short jump without nop", s});
  s = BootSector();
  s.sectors_per_fat16 = 0;
  cases.push_back({"no sectors per FAT", s});
  s = BootSector();
  s.bytes_per_sector = 0;
  cases.push_back({"zero bytes per sector", s});
  s = BootSector();
  s.bytes_per_sector = 3000;
  cases.push_back({"bytes per sector not a power of two", s});
  s = BootSector();
  s.bytes_per_sector = 256;
  cases.push_back({"bytes per sector below 512", s});
  s = BootSector();
  s.bytes_per_sector = 8192;
  cases.push_back({"bytes per sector above 4096", s});
  s = BootSector();
  s.sectors_per_cluster = 0;
  cases.push_back({"zero sectors per cluster", s});
  s = BootSector();
  s.sectors_per_cluster = 3;
  cases.push_back({"sectors per cluster not a power of two", s});
  for (const Case& c : cases) {
    uint64_t first = 77;
    EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA), Parse(c.sector, &first)) << c.what;
    EXPECT_EQ(0u, first) << c.what;
  }
  std::vector<uint8_t> short_sector(100, 0);
  EXPECT_EQ(static_cast<uint32_t>(ERROR_INVALID_DATA),
            fs::ParseFatBootSector(short_sector.data(), short_sector.size(), nullptr));
}

TEST(FatBootSectorTest, FatTypeFromClusterCount) {
  EXPECT_EQ(fs::kFileSystemFat12, fs::FatTypeFromClusters(0));
  EXPECT_EQ(fs::kFileSystemFat12, fs::FatTypeFromClusters(4084));
  EXPECT_EQ(fs::kFileSystemFat16, fs::FatTypeFromClusters(4085));
  EXPECT_EQ(fs::kFileSystemFat16, fs::FatTypeFromClusters(65524));
  EXPECT_EQ(fs::kFileSystemFat32, fs::FatTypeFromClusters(65525));
}

namespace {

// A file in a fresh temporary folder on C:, removed again by the fixture.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {0};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    folder_ = std::wstring(temp) + L"tx_drives_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::wstring& file : files_) DeleteFileW(file.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring WriteFile(const std::wstring& name, const std::vector<uint8_t>& bytes) {
    std::wstring path = folder_ + L"\\" + name;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    if (!bytes.empty()) ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    files_.push_back(path);
    return path;
  }
  HANDLE OpenForRead(const std::wstring& path) {
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  }

  std::wstring folder_;
  std::vector<std::wstring> files_;
};

using ReadFatBootSectorTest = TempFileTest;

}  // namespace

TEST_F(ReadFatBootSectorTest, ReadsSectorThroughBlockHandle) {
  BootSector fat32;
  fat32.root_entries = 0;
  fat32.reserved = 32;
  fat32.sectors_per_fat16 = 0;
  fat32.sectors_per_fat32 = 961;
  std::vector<uint8_t> image = fat32.Bytes();
  image.resize(4096, 0);
  std::wstring path = WriteFile(L"fat32.img", image);

  fs::VolumeInfoBlock block;
  std::memset(&block, 0, sizeof(block));
  block.volume_handle = OpenForRead(path);
  ASSERT_NE(INVALID_HANDLE_VALUE, block.volume_handle);
  block.total_clusters = 1000000;
  EXPECT_TRUE(fs::ReadFatBootSector(&block));
  EXPECT_EQ(0u, GetLastError());
  EXPECT_EQ(fs::kFileSystemFat32, block.file_system);
  EXPECT_EQ((961u * 2u + 32u) * 512u, block.first_data_byte);

  // The code is set already: refused.
  EXPECT_FALSE(fs::ReadFatBootSector(&block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  fs::FreeVolumeInfoBlock(&block);
  EXPECT_EQ(nullptr, block.volume_handle);
}

TEST_F(ReadFatBootSectorTest, RefusesBadSectorsAndBlocks) {
  BootSector unsigned_sector;
  unsigned_sector.signature = 0;
  std::wstring bad = WriteFile(L"bad.img", unsigned_sector.Bytes());
  std::wstring tiny = WriteFile(L"tiny.img", std::vector<uint8_t>(100, 0xEB));

  fs::VolumeInfoBlock block;
  std::memset(&block, 0, sizeof(block));
  block.volume_handle = OpenForRead(bad);
  EXPECT_FALSE(fs::ReadFatBootSector(&block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_DATA), GetLastError());
  EXPECT_EQ(fs::kFileSystemUnknown, block.file_system);
  EXPECT_EQ(0u, block.first_data_byte);
  CloseHandle(block.volume_handle);

  block.volume_handle = OpenForRead(tiny);
  EXPECT_FALSE(fs::ReadFatBootSector(&block));  // short read
  CloseHandle(block.volume_handle);

  block.volume_handle = nullptr;
  EXPECT_FALSE(fs::ReadFatBootSector(&block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
  block.volume_handle = INVALID_HANDLE_VALUE;
  EXPECT_FALSE(fs::ReadFatBootSector(&block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());

  EXPECT_FALSE(fs::ReadFatBootSector(nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
}

TEST(FillVolumeInfoBlockTest, RefusesMissingPathAndUnusableBlock) {
  fs::VolumeInfoBlock block;
  std::memset(&block, 0, sizeof(block));
  EXPECT_FALSE(fs::FillVolumeInfoBlock(nullptr, &block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(fs::FillVolumeInfoBlock(L"", &block));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_FALSE(fs::FillVolumeInfoBlock(L"C:\\", nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());

  // Memory the block would live in that cannot be read, or read but not written.
  void* page = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS);
  ASSERT_NE(nullptr, page);
  auto* unreadable = static_cast<fs::VolumeInfoBlock*>(page);
  EXPECT_FALSE(fs::FillVolumeInfoBlock(L"C:\\", unreadable));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  fs::FreeVolumeInfoBlock(unreadable);  // nothing happens
  EXPECT_FALSE(fs::ReadFatBootSector(unreadable));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_ADDRESS), GetLastError());
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(page, 4096, PAGE_READONLY, &old));
  EXPECT_FALSE(fs::FillVolumeInfoBlock(L"C:\\", unreadable));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
  VirtualFree(page, 0, MEM_RELEASE);
}

TEST(FillVolumeInfoBlockTest, DescribesSystemDrive) {
  fs::VolumeInfoBlock block;
  std::memset(&block, 0, sizeof(block));
  ASSERT_TRUE(fs::FillVolumeInfoBlock(L"C:\\tarvex", &block)) << GetLastError();
  EXPECT_EQ(0u, GetLastError());
  ASSERT_NE(nullptr, block.volume_path);
  EXPECT_STREQ(L"C:\\", block.volume_path);
  ASSERT_NE(nullptr, block.volume_guid_name);
  std::wstring guid = block.volume_guid_name;
  EXPECT_EQ(0u, guid.find(L"\\\\?\\Volume{")) << guid;
  EXPECT_EQ(L'}', guid.back()) << guid;
  EXPECT_EQ(2, block.drive_number);
  EXPECT_EQ(static_cast<uint32_t>(DRIVE_FIXED), block.drive_type);
  EXPECT_EQ(fs::kFileSystemNtfs, block.file_system);
  EXPECT_NE(nullptr, block.volume_handle);
  EXPECT_NE(INVALID_HANDLE_VALUE, block.volume_handle);
  EXPECT_GT(block.total_clusters, 0u);
  EXPECT_EQ(block.bytes_per_sector * block.sectors_per_cluster, block.bytes_per_cluster);
  EXPECT_EQ(block.total_clusters - block.free_clusters, block.used_clusters);
  DWORD serial = 0;
  GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(serial, block.serial_number);

  fs::FreeVolumeInfoBlock(&block);
  EXPECT_EQ(nullptr, block.volume_path);
  EXPECT_EQ(nullptr, block.volume_guid_name);
  EXPECT_EQ(nullptr, block.volume_handle);
  EXPECT_EQ(0u, block.total_clusters);
  fs::FreeVolumeInfoBlock(nullptr);
}
