#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "system/os/os_version.h"
#include "system/os/system_functions.h"

using utils::system::OSVersion;

namespace {

struct VersionCase {
  DWORD major, minor, build;
  BYTE product_type;
  int32_t identifier;
  const wchar_t* name;
};

}  // namespace

TEST(OSVersionTest, ClassifiesEveryKnownRelease) {
  const BYTE ws = VER_NT_WORKSTATION, dc = VER_NT_DOMAIN_CONTROLLER, srv = VER_NT_SERVER;
  const VersionCase cases[] = {
      {5, 0, 2195, ws, 2, L"Windows 2000"},
      {5, 0, 2195, srv, 2, L"Windows 2000"},
      {5, 1, 2600, ws, 3, L"Windows XP"},
      {5, 2, 3790, srv, 4, L"Windows Server 2003"},
      {5, 2, 3790, ws, 4, L"Windows Server 2003"},  // XP x64 shares the number
      {6, 0, 6002, ws, 5, L"Windows Vista"},
      {6, 0, 6002, srv, 6, L"Windows Server 2008"},
      {6, 0, 6002, dc, 6, L"Windows Server 2008"},
      {6, 1, 7601, ws, 7, L"Windows 7"},
      {6, 1, 7601, srv, 8, L"Windows Server 2008 R2"},
      {6, 2, 9200, ws, 9, L"Windows 8"},
      {6, 2, 9200, dc, 10, L"Windows Server 2012"},
      {6, 3, 9600, ws, 11, L"Windows 8.1"},
      {6, 3, 9600, srv, 12, L"Windows Server 2012 R2"},
      {6, 3, 0, 0, 12, L"Windows Server 2012 R2"},  // no product type counts as not workstation
      {10, 0, 19045, ws, 13, L"Windows 10"},
      {10, 0, 17763, ws, 13, L"Windows 10"},
      {10, 0, 14393, srv, 14, L"Windows Server 2016"},
      {10, 0, 20348, srv, 14, L"Windows Server 2016"},
      {10, 0, 17763, srv, 15, L"Windows Server 2019"},
      {10, 0, 17763, dc, 15, L"Windows Server 2019"},
      {4, 0, 1381, ws, 0, L""},
      {6, 4, 9841, ws, 0, L""},
      {10, 1, 0, ws, 0, L""},
      {0, 0, 0, 0, 0, L""},
  };
  for (const VersionCase& c : cases) {
    std::wstring name = L"stale";
    EXPECT_EQ(c.identifier, OSVersion::Classify(c.major, c.minor, c.build, c.product_type, &name))
        << c.major << "." << c.minor << "." << c.build << " type " << int(c.product_type);
    EXPECT_EQ(c.name, name) << c.major << "." << c.minor << "." << c.build;
  }
}

TEST(OSVersionTest, FullTextWithAndWithoutServicePack) {
  OSVersion version;
  version.Assign(6, 1, 7601, VER_NT_WORKSTATION, L"Service Pack 1", true);
  EXPECT_EQ(utils::system::kWindows7, version.identifier);
  EXPECT_EQ(L"64-bit", version.architecture);
  EXPECT_EQ(L"Windows 7 (6.1.7601 Service Pack 1) 64-bit", version.full_text);
  version.Assign(6, 1, 7600, VER_NT_WORKSTATION, L"", false);
  EXPECT_EQ(L"Windows 7 (6.1.7600) 32-bit", version.full_text);
  version.Assign(6, 5, 1, VER_NT_WORKSTATION, L"", false);
  EXPECT_EQ(0, version.identifier);
  EXPECT_EQ(L" (6.5.1) 32-bit", version.full_text);
}

TEST(OSVersionTest, ExplicitVersionLeavesBuildAndTypeEmpty) {
  OSVersion version;
  version.Detect(6, 3);
  EXPECT_EQ(utils::system::kWindowsServer2012R2, version.identifier);
  EXPECT_EQ(L"Windows Server 2012 R2", version.name);
  EXPECT_EQ(0u, version.build);
  EXPECT_EQ(0, version.product_type);
  EXPECT_TRUE(version.service_pack.empty());
}

TEST(OSVersionTest, RunningSystemIsWine7Sp1On64Bit) {
  OSVersion version;
  EXPECT_EQ(6u, version.major);
  EXPECT_EQ(1u, version.minor);
  EXPECT_EQ(7601u, version.build);
  EXPECT_EQ(VER_NT_WORKSTATION, version.product_type);
  EXPECT_EQ(utils::system::kWindows7, version.identifier);
  EXPECT_TRUE(version.is_64bit);
  EXPECT_TRUE(utils::system::IsWow64());
  EXPECT_FALSE(utils::system::IsProcess64Bit());
  EXPECT_EQ(L"Windows 7 (6.1.7601 Service Pack 1) 64-bit", version.full_text);
}

TEST(SystemFunctionsTest, ErrorModeSwitchesAndRestores) {
  UINT saved = utils::system::GetProcessErrorMode();
  EXPECT_TRUE(utils::system::EnableErrorDialogs(false));
  EXPECT_EQ(static_cast<UINT>(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX),
            utils::system::GetProcessErrorMode() & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  EXPECT_TRUE(utils::system::EnableErrorDialogs(true));
  EXPECT_EQ(0u, utils::system::GetProcessErrorMode() & (SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX));
  EXPECT_TRUE(utils::system::SetProcessErrorMode(saved));
  EXPECT_EQ(saved, utils::system::GetProcessErrorMode());
}

TEST(SystemFunctionsTest, MachineFacts) {
  EXPECT_EQ(0, utils::system::GetSafeBootMode());
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ASSERT_TRUE(GetComputerNameW(name, &size));
  EXPECT_EQ(name, utils::system::GetLocalComputerName());
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serial, utils::system::GetSystemVolumeSerial());
  // Wine's flush is a stub that succeeds; the connectivity answer depends on the host.
  EXPECT_TRUE(utils::system::FlushDnsCache());
  utils::system::IsInternetConnected();
}

TEST(SystemFunctionsTest, MachineIdIsBase64OfNameAndSerial) {
  EXPECT_EQ(L"UEMxLWExYjI=", utils::system::FormatMachineId(L"PC1", 0xA1B2));  // "PC1-a1b2"
  EXPECT_EQ(L"LTA=", utils::system::FormatMachineId(L"", 0));                // "-0"
  std::wstring id;
  EXPECT_TRUE(utils::system::GetMachineId(&id));
  EXPECT_EQ(utils::system::FormatMachineId(utils::system::GetLocalComputerName(),
                                           utils::system::GetSystemVolumeSerial()),
            id);
  EXPECT_TRUE(utils::system::GetMachineId(nullptr));
}
