#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "service_test_support.h"
#include "system/services/service_control.h"
#include "tests/support/test_files.h"

using service_test::TestService;
using utils::system::GetServiceProcessId;
using utils::system::GetServiceState;
using utils::system::IsServiceInstalled;
using utils::system::IsServicePaused;
using utils::system::IsServiceRunning;
using utils::system::StopService;

namespace {

ULONGLONG ElapsedSince(ULONGLONG start) { return GetTickCount64() - start; }

// Dependents as the registry records them (DependOnService), among the test's own services:
// the service control manager here does not list dependents itself.
std::vector<std::wstring> g_candidates;
std::vector<std::wstring> g_listed_for;

bool ListDependentsFromRegistry(SC_HANDLE, const std::wstring&, const std::wstring& name, utils::StringList* dependents) {
  g_listed_for.push_back(name);
  for (const std::wstring& candidate : g_candidates) {
    const std::vector<std::wstring> needs = service_test::ReadServiceMultiString(candidate, L"DependOnService");
    const bool depends = std::any_of(needs.begin(), needs.end(),
                                     [&name](const std::wstring& need) { return utils::EqualsNoCase(need, name); });
    const int32_t state = GetServiceState(L"", candidate);
    if (depends && state != SERVICE_STOPPED && state > 0) dependents->push_back(candidate);
  }
  return true;
}

class RegistryDependents {
 public:
  explicit RegistryDependents(const std::vector<std::wstring>& candidates) {
    g_candidates = candidates;
    g_listed_for.clear();
    utils::system::SetDependentServicesLister(&ListDependentsFromRegistry);
  }
  ~RegistryDependents() {
    utils::system::SetDependentServicesLister(nullptr);
    g_candidates.clear();
  }
};

class TempFile {
 public:
  explicit TempFile(const wchar_t* stem) : path_(txtest::TempPath(stem, L".log")) {}
  ~TempFile() { DeleteFileW(path_.c_str()); }
  const std::wstring& Path() const { return path_; }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::ifstream in(std::string(path_.begin(), path_.end()));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

 private:
  std::wstring path_;
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

}  // namespace

TEST(ServiceStateTest, MissingServiceIsNotInstalled) {
  const std::wstring name = txtest::UniqueTag(L"txsvc-none");
  EXPECT_EQ(GetServiceState(L"", name), 0);
  EXPECT_FALSE(IsServiceInstalled(L"", name));
  EXPECT_FALSE(IsServiceRunning(L"", name));
  EXPECT_FALSE(IsServicePaused(L"", name));
  EXPECT_EQ(GetServiceProcessId(L"", name), -1);
  EXPECT_FALSE(IsServiceInstalled(L"", L""));
  EXPECT_EQ(GetServiceProcessId(L"", L""), -1);
}

TEST(ServiceStateTest, StatesFollowTheService) {
  TestService service(L"txsvc-state");
  ASSERT_TRUE(service.Created()) << service.CreateError();
  EXPECT_EQ(GetServiceState(L"", service.Name()), SERVICE_STOPPED);
  EXPECT_TRUE(IsServiceInstalled(L"", service.Name()));
  EXPECT_FALSE(IsServiceRunning(L"", service.Name()));
  EXPECT_EQ(GetServiceProcessId(L"", service.Name()), 0);

  ASSERT_TRUE(service.Start());
  EXPECT_TRUE(IsServiceRunning(L"", service.Name()));
  EXPECT_FALSE(IsServicePaused(L"", service.Name()));
  EXPECT_EQ(static_cast<DWORD>(GetServiceProcessId(L"", service.Name())), service.ProcessId());
}

TEST(StopServiceTest, MissingServiceAnswersTrueAtOnce) {
  const ULONGLONG start = GetTickCount64();
  EXPECT_TRUE(StopService(L"", txtest::UniqueTag(L"txsvc-none"), true));
  EXPECT_LT(ElapsedSince(start), 900u) << "no pending-state wait for a service that does not exist";
}

TEST(StopServiceTest, RefusedArguments) {
  EXPECT_FALSE(StopService(L"", L"", false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  TestService service(L"txsvc-control");
  ASSERT_TRUE(service.Created());
  EXPECT_FALSE(utils::system::ServiceControl(L"", service.Name(), SERVICE_CONTROL_PAUSE, false));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// With the system's own listing of dependents (none here), the service is stopped and waited for.
TEST(StopServiceTest, StopsARunningServiceAndWaitsForIt) {
  TestService service(L"txsvc-stop");
  ASSERT_TRUE(service.Created()) << service.CreateError();
  ASSERT_TRUE(service.Start());

  EXPECT_TRUE(StopService(L"", service.Name(), true));
  EXPECT_TRUE(service.WaitForState(SERVICE_STOPPED, 5000)) << service.State();
  EXPECT_FALSE(IsServiceRunning(L"", service.Name()));

  // Already stopped: nothing to request, and that counts as accepted.
  EXPECT_TRUE(StopService(L"", service.Name(), false));
  EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
}

TEST(StopServiceTest, PollsFollowATenthOfTheWaitHintWithinBounds) {
  const struct {
    DWORD wait_hint;
    DWORD interval;
  } cases[] = {{0, 50}, {400, 50}, {500, 50}, {1200, 120}, {2500, 250}, {30000, 250}, {0xFFFFFFFF, 250}};
  for (const auto& c : cases) {
    SERVICE_STATUS status = {};
    status.dwWaitHint = c.wait_hint;
    EXPECT_EQ(utils::system::ServicePollInterval(status), c.interval) << c.wait_hint;
  }
}

// The pending wait follows the service: a stop that takes 50 ms costs no whole second. It is
// bounded (six waits of a second): a service whose stop takes longer is left stopping, and the
// answer is still that the stop was accepted.
TEST(StopServiceTest, PendingWaitEndsWithTheStopOrAfterAboutSixSeconds) {
  const service_test::StopCase cases[] = {
      {L"--stop-delay 50", 0, 1000, SERVICE_STOPPED},
      {L"--stop-delay 12000", 5000, 11000, SERVICE_STOP_PENDING},
  };
  for (const auto& c : cases) {
    TestService::Options options;
    options.arguments = c.arguments;
    TestService service(L"txsvc-pending", options);
    ASSERT_TRUE(service.Created()) << service.CreateError();
    ASSERT_TRUE(service.Start()) << c.arguments;

    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(StopService(L"", service.Name(), false)) << c.arguments;
    const ULONGLONG waited = ElapsedSince(start);
    EXPECT_GE(waited, c.at_least_ms) << c.arguments;
    EXPECT_LT(waited, c.below_ms) << c.arguments;
    EXPECT_EQ(service.State(), c.state) << c.arguments;
    EXPECT_TRUE(service.WaitForState(SERVICE_STOPPED, 120000)) << c.arguments << " state " << service.State();
  }
}

// Active dependents are stopped first, each through its own stop and wait; a dependent that is
// not running is not touched; the service itself goes last.
TEST(StopServiceTest, StopsActiveDependentsFirst) {
  TempFile log(L"txsvc-order");
  TestService::Options base;
  base.arguments = L"--log \"" + log.Path() + L"\"";
  TestService main(L"txsvc-main", base);
  ASSERT_TRUE(main.Created()) << main.CreateError();
  TestService::Options dependent = base;
  dependent.arguments += L" --stop-delay 1500";
  dependent.dependencies = service_test::MultiString({main.Name()});
  TestService first(L"txsvc-needs1", dependent);
  TestService second(L"txsvc-needs2", dependent);
  TestService idle(L"txsvc-needs3", dependent);
  ASSERT_TRUE(first.Created() && second.Created() && idle.Created());
  ASSERT_TRUE(main.Start());
  ASSERT_TRUE(first.Start());
  ASSERT_TRUE(second.Start());

  RegistryDependents lister({first.Name(), second.Name(), idle.Name()});
  EXPECT_TRUE(StopService(L"", main.Name(), true));
  EXPECT_TRUE(main.WaitForState(SERVICE_STOPPED, 10000));
  EXPECT_EQ(first.State(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(second.State(), static_cast<DWORD>(SERVICE_STOPPED));

  const std::vector<std::string> lines = log.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "stopped " + Narrow(main.Name()));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "stopped " + Narrow(first.Name())), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "stopped " + Narrow(second.Name())), lines.end());
  // Each dependent was asked for its own dependents in turn.
  EXPECT_EQ(g_listed_for,
            (std::vector<std::wstring>{main.Name(), first.Name(), second.Name()}));
}

TEST(StopServiceTest, WithoutTheSwitchDependentsAreNotListed) {
  TestService main(L"txsvc-alone");
  ASSERT_TRUE(main.Created());
  ASSERT_TRUE(main.Start());
  RegistryDependents lister({});
  EXPECT_TRUE(StopService(L"", main.Name(), false));
  EXPECT_TRUE(g_listed_for.empty());
}
