#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "foundation/drives/device_io.h"

namespace {

using utils::filesystem::DeviceControlWithTimeout;
using utils::filesystem::ReleaseFinishedDeviceRequests;

// A message pipe stands in for a device: a transceive request on its client end stays pending
// until the server end answers, as a slow driver's request does.
constexpr DWORD kTransceive = 0x0011C017;  // FSCTL_PIPE_TRANSCEIVE

class PipeDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = L"\\\\.\\pipe\\tx-device-request-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(GetTickCount());
    server_ = CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE, 1,
                               4096, 4096, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    client_ = CreateFileW(name_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client_, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD mode = PIPE_READMODE_MESSAGE;
    ASSERT_TRUE(SetNamedPipeHandleState(client_, &mode, nullptr, nullptr));
  }

  void TearDown() override {
    utils::filesystem::SetDeviceRequestCancelForTesting(nullptr);
    if (client_ != INVALID_HANDLE_VALUE) CloseHandle(client_);
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }

  // The server end reads one request and answers it.
  std::string Answer(const std::string& reply) {
    char request[64] = {};
    DWORD read = 0;
    if (!ReadFile(server_, request, sizeof(request), &read, nullptr)) return "read failed";
    DWORD written = 0;
    if (!WriteFile(server_, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr)) return "write failed";
    return std::string(request, read);
  }

  std::wstring name_;
  HANDLE server_ = INVALID_HANDLE_VALUE;
  HANDLE client_ = INVALID_HANDLE_VALUE;
};

BOOL WINAPI IgnoreCancel(HANDLE, LPOVERLAPPED) { return TRUE; }

TEST_F(PipeDevice, AnsweredRequestCopiesTheAnswerOut) {
  std::string seen;
  std::thread server([&] { seen = Answer("pong"); });
  char out[64];
  std::memset(out, 0xCD, sizeof(out));
  DWORD returned = 0;
  bool ok = DeviceControlWithTimeout(client_, kTransceive, "ping", 4, out, sizeof(out), 10000, &returned);
  server.join();
  ASSERT_TRUE(ok) << GetLastError();
  EXPECT_EQ(seen, "ping");
  EXPECT_EQ(returned, 4u);
  EXPECT_EQ(std::string(out, 4), "pong");
  EXPECT_EQ(static_cast<unsigned char>(out[4]), 0xCDu);
}

// A driver that ignores the cancel must not hold the caller, and its late answer must land in
// memory that is still the request's, never in the caller's buffer.
TEST_F(PipeDevice, RequestThatIgnoresTheCancelIsGivenUpAndKeptUntilItFinishes) {
  utils::filesystem::SetDeviceRequestCancelForTesting(IgnoreCancel);
  char out[64];
  std::memset(out, 0xCD, sizeof(out));
  DWORD returned = 7;
  ULONGLONG start = GetTickCount64();
  bool ok = DeviceControlWithTimeout(client_, kTransceive, "ping", 4, out, sizeof(out), 200, &returned);
  ULONGLONG elapsed = GetTickCount64() - start;
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(returned, 0u);
  EXPECT_LT(elapsed, 10000u);
  EXPECT_EQ(ReleaseFinishedDeviceRequests(), 1u);

  // The request finishes late; the memory it writes is freed only afterwards.
  EXPECT_EQ(Answer("late answer"), "ping");
  size_t unfinished = 1;
  for (int i = 0; i < 100 && unfinished != 0; ++i) {
    Sleep(50);
    unfinished = ReleaseFinishedDeviceRequests();
  }
  EXPECT_EQ(unfinished, 0u);
  for (char c : out) ASSERT_EQ(static_cast<unsigned char>(c), 0xCDu);
}

TEST_F(PipeDevice, RequestThatHonoursTheCancelEndsWithTheTimeOut) {
  char out[16] = {};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceControlWithTimeout(client_, kTransceive, "ping", 4, out, sizeof(out), 200, &returned));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(ReleaseFinishedDeviceRequests(), 0u);
}

// A request the device refuses at once fails with the device's own error (the partition query
// reports it).
TEST_F(PipeDevice, RefusedRequestKeepsTheDevicesError) {
  DISK_GEOMETRY geometry;
  DWORD returned = 0;
  OVERLAPPED overlapped = {};
  ASSERT_FALSE(DeviceIoControl(client_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof(geometry),
                               &returned, &overlapped));
  const DWORD refused = GetLastError();
  ASSERT_NE(refused, static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_FALSE(DeviceControlWithTimeout(client_, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                                        sizeof(geometry), 1000, &returned));
  EXPECT_EQ(GetLastError(), refused);
  EXPECT_EQ(returned, 0u);
}

}  // namespace
