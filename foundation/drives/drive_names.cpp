#include "foundation/drives/drive_names.h"

#include "foundation/text/wide_text.h"

namespace utils {
namespace filesystem {

const GUID kGptBasicDataGuid = {0xebd0a0a2, 0xb9e5, 0x4433, {0x87, 0xc0, 0x68, 0xb6, 0xb7, 0x26, 0x99, 0xc7}};
const GUID kGptEntryUnusedGuid = {0x00000000, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
const GUID kGptSystemGuid = {0xc12a7328, 0xf81f, 0x11d2, {0xba, 0x4b, 0x00, 0xa0, 0xc9, 0x3e, 0xc9, 0x3b}};
const GUID kGptMsftReservedGuid = {0xe3c9e316, 0x0b5c, 0x4db8, {0x81, 0x7d, 0xf9, 0x2d, 0xf0, 0x02, 0x15, 0xae}};
const GUID kGptLdmMetadataGuid = {0x5808c8aa, 0x7e8f, 0x42e0, {0x85, 0xd2, 0xe1, 0xe9, 0x04, 0x34, 0xcf, 0xb3}};
const GUID kGptLdmDataGuid = {0xaf9b60a0, 0x1431, 0x4f62, {0xbc, 0x68, 0x33, 0x11, 0x71, 0x4a, 0x69, 0xad}};
const GUID kGptMsftRecoveryGuid = {0xde94bba4, 0x06d1, 0x4d40, {0xa1, 0x6a, 0xbf, 0xd5, 0x01, 0x79, 0xd6, 0xac}};

namespace {

std::wstring Whole(int64_t value, const wchar_t* unit) {
  return FormatString(L"%I64d %ls", static_cast<long long>(value), unit);
}

// The value divided by 1000.0 once per unit step, with two decimals.
std::wstring Decimal(int64_t value, int steps, const wchar_t* unit) {
  double scaled = static_cast<double>(value);
  for (int i = 0; i < steps; ++i) scaled /= 1000.0;
  return FormatString(L"%.2f %ls", scaled, unit);
}

struct MbrName {
  int first;
  int last;
  const wchar_t* name;
};

constexpr MbrName kMbrNames[] = {
    {0x00, 0x00, L""},
    {0x01, 0x01, L"FAT12"},
    {0x02, 0x03, L"Xenix"},
    {0x04, 0x04, L"FAT16"},
    {0x05, 0x05, L"Extended"},
    {0x07, 0x07, L"NTFS"},
    {0x08, 0x08, L"DELL (spanning)"},
    {0x0A, 0x0A, L"OS/2 BM"},
    {0x0B, 0x0C, L"FAT32"},
    {0x0F, 0x0F, L"Extended"},
    {0x11, 0x11, L"Hidden FAT"},
    {0x12, 0x12, L"Config/diagnostics"},
    {0x14, 0x14, L"Hidden FAT"},
    {0x16, 0x16, L"Hidden FAT"},
    {0x17, 0x17, L"Hidden NTFS"},
    {0x1B, 0x1C, L"Hidden FAT"},
    {0x1E, 0x1E, L"Hidden FAT"},
    {0x3C, 0x3C, L"PMagic recovery"},
    {0x3D, 0x3D, L"Hidden NetWare"},
    {0x41, 0x41, L"Linux/MINIX"},
    {0x42, 0x42, L"SFS/LDM/Linux Swap"},
    {0x43, 0x43, L"Linux"},
    {0x51, 0x51, L"Novell"},
    {0x55, 0x55, L"EZ-Drive"},
    {0x63, 0x63, L"UNIX"},
    {0x64, 0x69, L"Novell"},
    {0x74, 0x74, L"Scramdisk"},
    {0x78, 0x78, L"XOSL FS"},
    {0x80, 0x81, L"MINIX"},
    {0x82, 0x82, L"Linux Swap"},
    {0x83, 0x83, L"Linux"},
    {0x86, 0x87, L"NTFS volume set"},
    {0x93, 0x93, L"Hidden Linux"},
    {0x9F, 0x9F, L"BSD/OS"},
    {0xA0, 0xA1, L"Hibernation"},
    {0xA5, 0xA5, L"BSD"},
    {0xA8, 0xA8, L"Mac OS-X"},
    {0xA9, 0xA9, L"NetBSD"},
    {0xAB, 0xAB, L"Mac OS-X Boot"},
    {0xB8, 0xB8, L"BSDI BSD/386 swap"},
    {0xC2, 0xC2, L"Hidden Linux"},
    {0xC3, 0xC3, L"Hidden Linux swap"},
    {0xFB, 0xFB, L"VMware"},
    {0xFC, 0xFC, L"VMware swap"},
    {0xFD, 0xFD, L"Linux RAID"},
    {0xFE, 0xFE, L"WinNT hidden"},
};

struct GptName {
  const GUID* type;
  const wchar_t* name;
};

const GptName kGptNames[] = {
    {&kGptBasicDataGuid, L"Basic Data"},      {&kGptEntryUnusedGuid, L"Unused"},
    {&kGptSystemGuid, L"System"},             {&kGptMsftReservedGuid, L"MSFT Reserved"},
    {&kGptLdmMetadataGuid, L"LDM Metadata"},  {&kGptLdmDataGuid, L"LDM Data"},
    {&kGptMsftRecoveryGuid, L"MSFT Recovery"},
};

}  // namespace

std::wstring FormatSize(int64_t v) {
  constexpr int64_t kKilo = 1000;
  constexpr int64_t kMega = kKilo * 1000;
  constexpr int64_t kGiga = kMega * 1000;
  constexpr int64_t kTera = kGiga * 1000;
  constexpr int64_t kPeta = kTera * 1000;
  if (v > 99 * kPeta) return Whole(v / kPeta, L"PB");
  if (v > kPeta) return Decimal(v, 5, L"PB");
  if (v > 99 * kTera) return Whole(v / kTera, L"TB");
  if (v > kTera) return Decimal(v, 4, L"TB");
  if (v > 99 * kGiga) return Whole(v / kGiga, L"GB");
  if (v < 0) return Whole(v, L"bytes");
  if (v > kGiga) return Decimal(v, 3, L"GB");
  if (v > 99 * kMega) return Whole(v / kMega, L"MB");
  if (v > kMega) return Decimal(v, 2, L"MB");
  if (v > kKilo) return Whole(v / kKilo, L"KB");
  return Whole(v, L"bytes");
}

std::wstring FileSystemTypeName(int32_t code) {
  switch (code) {
    case kFileSystemNtfs:
      return L"NTFS";
    case kFileSystemExFat:
      return L"exFAT";
    case kFileSystemFat12:
      return L"FAT12";
    case kFileSystemFat16:
      return L"FAT16";
    case kFileSystemFat32:
      return L"FAT32";
    case kFileSystemHpfs:
      return L"HPFS";
    case kFileSystemCdfs:
      return L"CDFS";
    default:
      return FormatString(L"0x%02X", static_cast<unsigned>(code));
  }
}

std::wstring MbrPartitionTypeName(int32_t type) {
  if (type == 0x06) return FormatString(L"%ls (0x%02X)", L"Unformatted", 6u);
  for (const MbrName& row : kMbrNames) {
    if (type >= row.first && type <= row.last) return row.name;
  }
  return FormatString(L"0x%02X", static_cast<unsigned>(type));
}

std::wstring GptPartitionTypeName(const GUID& type) {
  for (const GptName& row : kGptNames) {
    if (IsEqualGUID(type, *row.type)) return row.name;
  }
  return std::wstring();
}

}  // namespace filesystem
}  // namespace utils
