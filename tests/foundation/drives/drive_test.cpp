#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/drives/device_io.h"
#include "foundation/drives/drive.h"
#include "foundation/drives/drive_inventory.h"
#include "foundation/drives/partition.h"

namespace fs = utils::filesystem;

namespace {

// A STORAGE_DEVICE_DESCRIPTOR image: the fixed part, then the texts at the offsets given.
class Descriptor {
 public:
  Descriptor() : bytes_(40, 0) {}
  // Appends an 8-bit text with its NUL and answers its offset.
  uint32_t AddText(const std::string& text, bool terminate = true) {
    uint32_t offset = static_cast<uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    if (terminate) bytes_.push_back(0);
    return offset;
  }
  void SetOffsets(uint32_t vendor, uint32_t product, uint32_t serial) {
    Put(12, vendor);
    Put(16, product);
    Put(24, serial);
  }
  std::vector<uint8_t> Bytes(uint32_t declared_size = 0) {
    std::vector<uint8_t> out = bytes_;
    uint32_t size = declared_size != 0 ? declared_size : static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    return out;
  }

 private:
  void Put(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  std::vector<uint8_t> bytes_;
};

}  // namespace

TEST(StorageDescriptorTest, ReadsTextsAtTheirOffsets) {
  Descriptor d;
  uint32_t vendor = d.AddText("ACME    ");
  uint32_t product = d.AddText("FastDisk 9000");
  uint32_t serial = d.AddText("3132");
  d.SetOffsets(vendor, product, serial);
  std::vector<uint8_t> bytes = d.Bytes();
  std::wstring s, v, p;
  ASSERT_TRUE(fs::ParseStorageDeviceDescriptor(bytes.data(), bytes.size(), &s, &v, &p));
  EXPECT_EQ(L"3132", s);
  EXPECT_EQ(L"ACME    ", v);
  EXPECT_EQ(L"FastDisk 9000", p);
}

TEST(StorageDescriptorTest, UnusableOffsetsLeaveOutputsAlone) {
  Descriptor d;
  uint32_t product = d.AddText("Disk");
  // Vendor 0, serial -1, product fine.
  d.SetOffsets(0, product, 0xFFFFFFFFu);
  std::vector<uint8_t> bytes = d.Bytes();
  std::wstring s = L"keep-s", v = L"keep-v", p;
  ASSERT_TRUE(fs::ParseStorageDeviceDescriptor(bytes.data(), bytes.size(), &s, &v, &p));
  EXPECT_EQ(L"keep-s", s);
  EXPECT_EQ(L"keep-v", v);
  EXPECT_EQ(L"Disk", p);

  // An offset at or past the declared size is not used, even when bytes lie there.
  Descriptor beyond;
  uint32_t text = beyond.AddText("Hidden");
  beyond.SetOffsets(text, text, text);
  std::vector<uint8_t> cut = beyond.Bytes(text);
  std::wstring s2, v2, p2;
  ASSERT_TRUE(fs::ParseStorageDeviceDescriptor(cut.data(), cut.size(), &s2, &v2, &p2));
  EXPECT_TRUE(s2.empty() && v2.empty() && p2.empty());

  // All offsets 0, as Wine reports them.
  Descriptor empty;
  std::vector<uint8_t> none = empty.Bytes();
  std::wstring s3, v3, p3;
  EXPECT_TRUE(fs::ParseStorageDeviceDescriptor(none.data(), none.size(), &s3, &v3, &p3));
  EXPECT_TRUE(s3.empty() && v3.empty() && p3.empty());

  std::vector<uint8_t> stub(8, 0);
  EXPECT_FALSE(fs::ParseStorageDeviceDescriptor(stub.data(), stub.size(), &s3, &v3, &p3));
  EXPECT_FALSE(fs::ParseStorageDeviceDescriptor(nullptr, 100, &s3, &v3, &p3));
}

TEST(StorageDescriptorTest, TextsStopAtHundredBytesAndAtTheEnd) {
  Descriptor d;
  uint32_t long_text = d.AddText(std::string(150, 'x'));
  d.SetOffsets(long_text, 0, 0);
  std::vector<uint8_t> bytes = d.Bytes();
  std::wstring v;
  ASSERT_TRUE(fs::ParseStorageDeviceDescriptor(bytes.data(), bytes.size(), nullptr, &v, nullptr));
  EXPECT_EQ(std::wstring(100, L'x'), v);

  // An unterminated text at the very end is read up to the end, never beyond.
  Descriptor tail;
  uint32_t last = tail.AddText("ENDS", false);
  tail.SetOffsets(last, 0, 0);
  std::vector<uint8_t> tail_bytes = tail.Bytes();
  std::wstring t;
  ASSERT_TRUE(fs::ParseStorageDeviceDescriptor(tail_bytes.data(), tail_bytes.size(), nullptr, &t, nullptr));
  EXPECT_EQ(L"ENDS", t);
}

TEST(DiskSerialTest, NormalizesReportedSerials) {
  const struct {
    const wchar_t* reported;
    const wchar_t* normal;
  } cases[] = {
      {L"3132", L"21"},                // hex of "12", pair-swapped
      {L"574457442d31", L"DWDW1-"},    // hex of "WDWD-1"
      {L"2020202020205744", L"DW"},    // hex of "      WD", swapped, then trimmed
      {L"0123", L"0123"},              // decodes to a control byte: kept
      {L"c3a9", L"c3a9"},              // decodes to bytes from 0x80 up: kept
      {L"", L""},
      {L"  WD-1234  ", L"WD-1234"},
      {L"S3Z\u0416\u20AC", L"S3Z??"},
      {L"ABC\u00E9", L"ABC\u00E9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.normal, fs::NormalizeDiskSerial(c.reported))
        << "from " << std::string(c.reported, c.reported + wcslen(c.reported));
  }
}

TEST(PartitionTest, TakesOverMbrAndGptInformation) {
  fs::Partition mbr(1, 2, false);
  EXPECT_EQ(L"\\Device\\Harddisk1\\Partition2", mbr.device_path);
  EXPECT_EQ(-1, mbr.mbr_type);
  EXPECT_EQ(-1, mbr.starting_offset);
  PARTITION_INFORMATION_EX info;
  std::memset(&info, 0, sizeof(info));
  info.PartitionStyle = PARTITION_STYLE_MBR;
  info.StartingOffset.QuadPart = 1048576;
  info.PartitionLength.QuadPart = 500107862016LL;
  info.Mbr.PartitionType = 0x07;
  info.Mbr.BootIndicator = TRUE;
  info.Mbr.RecognizedPartition = TRUE;
  info.Mbr.HiddenSectors = 2048;
  mbr.ApplyPartitionInfo(info);
  EXPECT_EQ(0, mbr.style);
  EXPECT_EQ(7, mbr.mbr_type);
  EXPECT_EQ(L"NTFS", mbr.type_name);
  EXPECT_TRUE(mbr.boot_indicator);
  EXPECT_TRUE(mbr.recognized);
  EXPECT_EQ(2048u, mbr.hidden_sectors);
  EXPECT_EQ(1048576, mbr.starting_offset);
  EXPECT_EQ(L"500 GB", mbr.size_text);

  fs::Partition gpt(0, 1, false);
  std::memset(&info, 0, sizeof(info));
  info.PartitionStyle = PARTITION_STYLE_GPT;
  info.PartitionLength.QuadPart = 104857600;
  info.RewritePartition = TRUE;
  info.Gpt.PartitionType = fs::kGptSystemGuid;
  info.Gpt.PartitionId = fs::kGptBasicDataGuid;
  info.Gpt.Attributes = 0x8000000000000001ULL;
  wcsncpy(info.Gpt.Name, L"EFI system partition", 36);
  gpt.ApplyPartitionInfo(info);
  EXPECT_EQ(1, gpt.style);
  EXPECT_EQ(L"System", gpt.type_name);
  EXPECT_EQ(L"EFI system partition", gpt.gpt_name);
  EXPECT_EQ(0x8000000000000001ULL, gpt.gpt_attributes);
  EXPECT_TRUE(gpt.rewrite);
  EXPECT_EQ(-1, gpt.mbr_type);
  EXPECT_EQ(L"104 MB", gpt.size_text);

  // A name filling all 36 characters has no NUL: it is cut there.
  for (wchar_t& c : info.Gpt.Name) c = L'n';
  info.Gpt.PartitionType = GUID{0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  gpt.ApplyPartitionInfo(info);
  EXPECT_EQ(std::wstring(36, L'n'), gpt.gpt_name);
  EXPECT_EQ(L"", gpt.type_name);
}

TEST(DevicePathTest, NativePathsGoThroughGlobalRoot) {
  EXPECT_EQ(L"\\\\.\\GLOBALROOT\\Device\\CdRom0", fs::OpenableDevicePath(L"\\Device\\CdRom0"));
  EXPECT_EQ(L"\\\\.\\PhysicalDrive3", fs::OpenableDevicePath(L"\\\\.\\PhysicalDrive3"));
  EXPECT_EQ(L"\\\\.\\GLOBALROOT\\\\", fs::OpenableDevicePath(L"\\\\"));  // too short for a Win32 path
}

namespace {

fs::Volume HandMade(wchar_t letter, const std::wstring& target) {
  fs::Volume volume(letter, false);
  volume.name = std::wstring(1, letter) + L":";
  volume.device_target = target;
  return volume;
}

}  // namespace

TEST(DevicePathTest, TranslatesLeadingTargetOnly) {
  std::vector<fs::Volume> volumes = {
      HandMade(L'A', L""),  // a volume whose target is unknown matches nothing
      HandMade(L'C', L"\\Device\\HarddiskVolume1"),
      HandMade(L'D', L"\\Device\\HarddiskVolume10"),
      HandMade(L'E', L"\\Device\\CdRom0"),
  };
  const struct {
    const wchar_t* path;
    const wchar_t* expected;
  } cases[] = {
      {L"\\Device\\HarddiskVolume1\\x.exe", L"C:\\x.exe"},
      {L"\\device\\harddiskvolume1\\Windows\\a.dll", L"C:\\Windows\\a.dll"},
      {L"\\Device\\HarddiskVolume10\\y.exe", L"D:\\y.exe"},
      {L"\\Device\\HarddiskVolume1", L"C:"},
      {L"\\Device\\HarddiskVolume12\\z.exe", L"\\Device\\HarddiskVolume12\\z.exe"},
      {L"\\Device\\HarddiskVolume1\\sub\\Device\\HarddiskVolume1\\f", L"C:\\sub\\Device\\HarddiskVolume1\\f"},
      {L"\\Device\\CdRom0\\setup.exe", L"E:\\setup.exe"},
      {L"\\Device\\Mup\\server\\share\\f", L"\\Device\\Mup\\server\\share\\f"},
      {L"C:\\already\\dos", L"C:\\already\\dos"},
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.expected, fs::DevicePathToDosPath(volumes, c.path));
}
