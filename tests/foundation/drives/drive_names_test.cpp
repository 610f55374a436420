#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "foundation/drives/drive_names.h"

namespace fs = utils::filesystem;

TEST(DriveNamesTest, FormatSizeUsesDecimalUnits) {
  const struct {
    int64_t bytes;
    const wchar_t* text;
  } cases[] = {
      {0, L"0 bytes"},
      {-5, L"-5 bytes"},
      {1000, L"1000 bytes"},
      {1001, L"1 KB"},
      {1000000, L"1000 KB"},  // kilobytes never get decimals
      {1500000, L"1.50 MB"},
      {99000000, L"99.00 MB"},
      {99000001, L"99 MB"},
      {250000000, L"250 MB"},
      {1000000000, L"1000 MB"},
      {1234567890, L"1.23 GB"},
      {99000000001LL, L"99 GB"},
      {500107862016LL, L"500 GB"},
      {2500000000000LL, L"2.50 TB"},
      {99000000000001LL, L"99 TB"},
      {2000000000000000LL, L"2.00 PB"},
      {99000000000000001LL, L"99 PB"},
      {INT64_MAX, L"9223 PB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, fs::FormatSize(c.bytes)) << c.bytes;
}

TEST(DriveNamesTest, FileSystemNames) {
  EXPECT_EQ(L"0x00", fs::FileSystemTypeName(fs::kFileSystemUnknown));
  EXPECT_EQ(L"NTFS", fs::FileSystemTypeName(fs::kFileSystemNtfs));
  EXPECT_EQ(L"exFAT", fs::FileSystemTypeName(fs::kFileSystemExFat));
  EXPECT_EQ(L"FAT12", fs::FileSystemTypeName(fs::kFileSystemFat12));
  EXPECT_EQ(L"FAT16", fs::FileSystemTypeName(fs::kFileSystemFat16));
  EXPECT_EQ(L"FAT32", fs::FileSystemTypeName(fs::kFileSystemFat32));
  EXPECT_EQ(L"HPFS", fs::FileSystemTypeName(fs::kFileSystemHpfs));
  EXPECT_EQ(L"CDFS", fs::FileSystemTypeName(fs::kFileSystemCdfs));
  EXPECT_EQ(L"0x2A", fs::FileSystemTypeName(42));
}

TEST(DriveNamesTest, MbrPartitionTypes) {
  const struct {
    int32_t type;
    const wchar_t* name;
  } cases[] = {
      {0x00, L""},
      {0x01, L"FAT12"},
      {0x03, L"Xenix"},
      {0x05, L"Extended"},
      {0x0F, L"Extended"},
      {0x06, L"Unformatted (0x06)"},
      {0x07, L"NTFS"},
      {0x0C, L"FAT32"},
      {0x1B, L"Hidden FAT"},
      {0x1D, L"0x1D"},
      {0x17, L"Hidden NTFS"},
      {0x42, L"SFS/LDM/Linux Swap"},
      {0x64, L"Novell"},
      {0x69, L"Novell"},
      {0x6A, L"0x6A"},
      {0x83, L"Linux"},
      {0xC2, L"Hidden Linux"},
      {0xEE, L"0xEE"},
      {0xFE, L"WinNT hidden"},
      {0xFF, L"0xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.name, fs::MbrPartitionTypeName(c.type)) << c.type;
}

TEST(DriveNamesTest, GptPartitionTypes) {
  EXPECT_EQ(L"Basic Data", fs::GptPartitionTypeName(fs::kGptBasicDataGuid));
  EXPECT_EQ(L"Unused", fs::GptPartitionTypeName(GUID{}));
  EXPECT_EQ(L"System", fs::GptPartitionTypeName(fs::kGptSystemGuid));
  EXPECT_EQ(L"MSFT Reserved", fs::GptPartitionTypeName(fs::kGptMsftReservedGuid));
  EXPECT_EQ(L"LDM Metadata", fs::GptPartitionTypeName(fs::kGptLdmMetadataGuid));
  EXPECT_EQ(L"LDM Data", fs::GptPartitionTypeName(fs::kGptLdmDataGuid));
  EXPECT_EQ(L"MSFT Recovery", fs::GptPartitionTypeName(fs::kGptMsftRecoveryGuid));
  // A Linux filesystem partition is no Windows type.
  const GUID linux_data = {0x0fc63daf, 0x8483, 0x4772, {0x8e, 0x79, 0x3d, 0x69, 0xd8, 0x47, 0x7d, 0xe4}};
  EXPECT_EQ(L"", fs::GptPartitionTypeName(linux_data));
}
