#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/drives/async_create_file.h"
#include "foundation/drives/drive.h"
#include "foundation/drives/drive_inventory.h"
#include "foundation/drives/volume.h"
#include "system/os/system_functions.h"

namespace fs = utils::filesystem;

namespace {

// A letter with no drive behind it.
wchar_t UnusedLetter() {
  DWORD used = GetLogicalDrives();
  for (int i = 25; i >= 3; --i) {
    if ((used & (1u << i)) == 0) return static_cast<wchar_t>(L'A' + i);
  }
  return 0;
}

std::wstring TempFolder() {
  wchar_t temp[MAX_PATH] = {0};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"tx_inventory_" + std::to_wstring(GetCurrentProcessId());
}

}  // namespace

TEST(VolumeTest, SystemDriveIsNtfsWithGuidName) {
  fs::Volume c(L'C');
  ASSERT_TRUE(c.present);
  EXPECT_FALSE(c.access_denied);
  EXPECT_EQ(L"C:", c.name);
  EXPECT_EQ(L"\\\\.\\C:", c.device_path);
  EXPECT_EQ(L"\\DosDevices\\C:", c.dos_device_name);
  EXPECT_TRUE(c.remote_name.empty());
  EXPECT_EQ(L"C:\\", c.volume_path);
  EXPECT_EQ(0u, c.volume_guid_name.find(L"\\\\?\\Volume{")) << c.volume_guid_name;
  EXPECT_EQ(DRIVE_FIXED, c.drive_type);
  EXPECT_EQ(fs::kFileSystemNtfs, c.file_system);
  EXPECT_EQ(L"NTFS", c.file_system_name);
  EXPECT_GT(c.total_bytes, 0u);
  EXPECT_LE(c.free_bytes, c.total_bytes);
  EXPECT_EQ(fs::FormatSize(static_cast<int64_t>(c.total_bytes)), c.total_size_text);
  EXPECT_FALSE(c.device_target.empty());
  EXPECT_FALSE(c.removable);
  EXPECT_NE(-1, c.device_type);
}

TEST(VolumeTest, MissingLetterIsNotPresent) {
  wchar_t letter = UnusedLetter();
  ASSERT_NE(0, letter);
  fs::Volume none(letter);
  EXPECT_FALSE(none.present);
  EXPECT_FALSE(none.access_denied);
  EXPECT_EQ(-1, none.drive_type);
  EXPECT_TRUE(none.device_target.empty());
}

TEST(VolumeTest, ListAndFindVolumes) {
  std::vector<fs::Volume> volumes = fs::ListVolumes(false);
  ASSERT_FALSE(volumes.empty());
  bool has_c = false;
  for (size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_TRUE(volumes[i].present);
    if (i > 0) {
      EXPECT_LT(volumes[i - 1].letter, volumes[i].letter);
    }
    if (volumes[i].letter == L'C') has_c = true;
  }
  EXPECT_TRUE(has_c);
  fs::Volume c(L'C');
  std::vector<fs::Volume> found = fs::FindVolumes(c.drive_type, c.device_number, c.partition_number);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(L'C', found.front().letter);
  EXPECT_TRUE(fs::FindVolumes(DRIVE_FIXED, 99, 99).empty());
}

TEST(VolumeTest, GetRemoteNameOfLocalDriveIsEmpty) {
  EXPECT_EQ(L"", fs::GetRemoteName(L"C:"));
  EXPECT_EQ(L"", fs::GetRemoteName(L""));
}

namespace {

std::wstring g_remote_target;
std::wstring FakeRemote(const std::wstring& drive_name) {
  return drive_name == L"C:" ? g_remote_target : std::wstring();
}

}  // namespace

// Wine knows no network drives: a stand-in remote name sends the query down the remote path.
TEST(VolumeTest, RemoteDriveIsOpenedOnWorkerThread) {
  std::wstring folder = TempFolder();
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring file = folder + L"\\share.dat";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);

  g_remote_target = file;
  fs::RemoteNameFunction previous = fs::SetRemoteNameFunction(&FakeRemote);
  fs::Volume reachable(L'C');
  g_remote_target = folder + L"\\missing.dat";
  fs::Volume unreachable(L'C');
  fs::SetRemoteNameFunction(previous);

  EXPECT_TRUE(reachable.present);
  EXPECT_EQ(file, reachable.remote_name);
  EXPECT_EQ(L"C:\\", reachable.volume_path);  // details come from the drive letter
  EXPECT_FALSE(unreachable.present);
  EXPECT_FALSE(unreachable.access_denied);

  // The opener closed its handle: the file can be deleted.
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  RemoveDirectoryW(folder.c_str());
}

TEST(AsyncCreateFileTest, OpensOnItsThreadAndReportsErrors) {
  std::wstring folder = TempFolder() + L"_async";
  CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring file = folder + L"\\a.txt";
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);

  {
    fs::AsyncCreateFile opener(file, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0);
    EXPECT_EQ(nullptr, opener.ResultHandle());
    ASSERT_TRUE(opener.Start());
    opener.Thread().WaitWhileRunning(5000);
    EXPECT_FALSE(opener.Thread().IsRunning());
    EXPECT_EQ(0u, opener.ResultError());
    HANDLE taken = opener.TakeHandle();
    ASSERT_NE(INVALID_HANDLE_VALUE, taken);
    ASSERT_NE(nullptr, taken);
    EXPECT_EQ(nullptr, opener.TakeHandle());  // handed out once
    CloseHandle(taken);
  }
  {
    fs::AsyncCreateFile opener(folder + L"\\none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
    ASSERT_TRUE(opener.Start());
    opener.Thread().WaitWhileRunning(5000);
    EXPECT_EQ(INVALID_HANDLE_VALUE, opener.ResultHandle());
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), opener.ResultError());
  }
  {
    // Opened without sharing and never taken: the destructor closes it.
    fs::AsyncCreateFile opener(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0);
    ASSERT_TRUE(opener.Start());
    opener.Thread().WaitWhileRunning(5000);
    EXPECT_NE(INVALID_HANDLE_VALUE, opener.ResultHandle());
  }
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  RemoveDirectoryW(folder.c_str());
}

TEST(DriveInventoryTest, LiveInventoryUnderWine) {
  UINT mode_before = utils::system::GetProcessErrorMode();
  fs::DriveInventory inventory;
  EXPECT_EQ(mode_before, utils::system::GetProcessErrorMode());

  // PhysicalDrive0 opens; Wine's descriptor names nothing.
  ASSERT_FALSE(inventory.hard_drives.empty());
  const fs::Harddrive& disk = inventory.hard_drives.front();
  EXPECT_EQ(0, disk.index);
  EXPECT_TRUE(disk.present);
  EXPECT_EQ(DRIVE_FIXED, disk.kind);
  EXPECT_EQ(L"\\\\.\\PhysicalDrive0", disk.device_path);
  EXPECT_TRUE(disk.serial.empty());
  EXPECT_TRUE(disk.vendor.empty());
  EXPECT_TRUE(disk.product.empty());
  EXPECT_TRUE(disk.volumes.empty());
  for (size_t i = 1; i < inventory.hard_drives.size(); ++i) {
    EXPECT_LT(inventory.hard_drives[i - 1].index, inventory.hard_drives[i].index);
  }

  bool has_c = false;
  for (const fs::Volume& volume : inventory.volumes) {
    if (volume.letter != L'C') continue;
    has_c = true;
    EXPECT_EQ(fs::kFileSystemNtfs, volume.file_system);
    EXPECT_EQ(0u, volume.volume_guid_name.find(L"\\\\?\\Volume{"));
    // The system drive's own device target translates back to C:.
    EXPECT_EQ(L"C:\\Windows\\notepad.exe", inventory.DevicePathToDosPath(volume.device_target + L"\\Windows\\notepad.exe"));
  }
  EXPECT_TRUE(has_c);
  EXPECT_EQ(L"\\Device\\NoSuchVolume\\x", inventory.DevicePathToDosPath(L"\\Device\\NoSuchVolume\\x"));

  // Wine has no RAM disk or floppy devices; a probed device that is present carries its kind.
  EXPECT_TRUE(inventory.ram_drives.empty());
  EXPECT_TRUE(inventory.floppy_drives.empty());
  for (const fs::CDRomDrive& cd : inventory.cdrom_drives) EXPECT_EQ(DRIVE_CDROM, cd.kind);
}

TEST(DriveInventoryTest, AbsentDevicesAreNotPresent) {
  fs::Harddrive missing(64);
  EXPECT_FALSE(missing.present);
  EXPECT_TRUE(missing.partitions.empty());
  fs::Floppydrive floppy(8);
  EXPECT_FALSE(floppy.present);
  EXPECT_EQ(L"\\Device\\Floppy8", floppy.device_path);
  fs::CDRomDrive cd(8);
  EXPECT_FALSE(cd.present);
  EXPECT_EQ(L"\\Device\\CdRom8", cd.device_path);
  fs::Partition partition(63, 5);
  EXPECT_FALSE(partition.present);
}
