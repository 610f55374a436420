// StopRTP against a protection service of the test's own: txtestservice.exe installed under the
// protection service's name for the length of the test (skipped where such a service exists).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/core/exports/exports_test_support.h"
#include "tests/system/services/service_test_support.h"
#include "core/exports/tarvexdll.h"

namespace {

const wchar_t kServiceName[] = L"txrtservice";

class OwnProtectionService {
 public:
  explicit OwnProtectionService(const std::wstring& arguments) {
    manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (manager_ == nullptr) return;
    SC_HANDLE existing = OpenServiceW(manager_, kServiceName, SERVICE_QUERY_STATUS);
    if (existing != nullptr || GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
      if (existing != nullptr) CloseServiceHandle(existing);
      preexisting_ = true;
      return;
    }
    const std::wstring binary =
        L"\"" + exports_test::ProgramFolder() + L"\\txtestservice.exe\" --name " + kServiceName + L" " + arguments;
    service_ = CreateServiceW(manager_, kServiceName, L"Tarvex RTP (test)", SERVICE_ALL_ACCESS,
                              SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(),
                              nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  ~OwnProtectionService() {
    if (service_ != nullptr) {
      SERVICE_STATUS status = {};
      if (State() != SERVICE_STOPPED) ControlService(service_, SERVICE_CONTROL_STOP, &status);
      WaitForState(SERVICE_STOPPED, 120000);
      DeleteService(service_);
      CloseServiceHandle(service_);
    }
    if (manager_ != nullptr) CloseServiceHandle(manager_);
  }
  OwnProtectionService(const OwnProtectionService&) = delete;
  OwnProtectionService& operator=(const OwnProtectionService&) = delete;

  bool Preexisting() const { return preexisting_; }
  bool Created() const { return service_ != nullptr; }
  DWORD State() const {
    SERVICE_STATUS status = {};
    if (service_ == nullptr || !QueryServiceStatus(service_, &status)) return 0;
    return status.dwCurrentState;
  }
  bool WaitForState(DWORD state, DWORD timeout_ms) const {
    return exports_test::WaitUntil([&] { return State() == state; }, timeout_ms);
  }
  bool Start() {
    return service_ != nullptr && StartServiceW(service_, 0, nullptr) && WaitForState(SERVICE_RUNNING, 30000);
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
  bool preexisting_ = false;
};

}  // namespace

TEST(StopRtpTest, StopsTheProtectionServiceAndWaitsForIt) {
  exports_test::ScratchDirectory folder(L"tx-stop-rtp");
  ASSERT_TRUE(folder.Created());
  const std::wstring log = folder.Join(L"service.log");
  // Stays stop-pending for 2 s: longer than the stop request itself, well inside the polling.
  OwnProtectionService service(L"--stop-delay 2000 --log \"" + log + L"\"");
  if (service.Preexisting()) GTEST_SKIP() << "a txrtservice is installed here";
  ASSERT_TRUE(service.Created()) << GetLastError();
  ASSERT_TRUE(service.Start());

  EXPECT_EQ(StopRTP(), TRUE);
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_NE(exports_test::ReadBytes(log).find("stopped txrtservice"), std::string::npos);
}

// The wait follows the service's state. A stop that takes 50 ms is over well under a second, not
// at the next whole second. A service that takes the stop request and goes on running is polled
// for about ten seconds, then left running; it stops by itself two seconds later, and the test
// waits for that rather than asking again (a second request while one is taken leaves the service
// stuck under Wine).
TEST(StopRtpTest, WaitEndsWithTheStopOrGivesUpAfterTenSeconds) {
  const service_test::StopCase cases[] = {
      {L"--stop-delay 50", 0, 1000, SERVICE_STOPPED},
      {L"--linger 12000", 9500, 20000, SERVICE_RUNNING},
  };
  for (const auto& c : cases) {
    OwnProtectionService service(c.arguments);
    if (service.Preexisting()) GTEST_SKIP() << "a txrtservice is installed here";
    ASSERT_TRUE(service.Created()) << GetLastError();
    ASSERT_TRUE(service.Start()) << c.arguments;

    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(StopRTP(), TRUE);
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, c.at_least_ms) << c.arguments;
    EXPECT_LT(waited, c.below_ms) << c.arguments;
    EXPECT_EQ(service.State(), c.state) << c.arguments;
    EXPECT_TRUE(service.WaitForState(SERVICE_STOPPED, 120000)) << c.arguments << " state " << service.State();
  }
}
