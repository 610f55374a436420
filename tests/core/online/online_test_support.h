#pragma once
// Fixtures of the online-service tests: a scratch folder on C: that holds the log of each test,
// reading that log back, answers of the local HTTP server, and the text fields of a recorded
// multipart request. Set-up and clean-up use plain system calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "foundation/http/local_server.h"
#include "foundation/logging/debug.h"

namespace online_test {

inline std::wstring UniqueName(const wchar_t* tag) {
  static std::atomic<unsigned long> serial{0};
  return std::wstring(tag) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount()) +
         L"-" + std::to_wstring(++serial);
}

inline void RemoveTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    return;
  }
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &data);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") RemoveTree(path + L"\\" + name);
    } while (FindNextFileW(search, &data));
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

inline std::string ReadFileBytes(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// The log lines (time stamp and level included), without line ends.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

inline bool EndsWith(const std::string& text, const std::string& ending) {
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

inline httptest::Response Answer(int status, const std::string& body) {
  httptest::Response response;
  response.status = status;
  response.reason = status == 200 ? "OK" : "Status";
  response.body = body;
  return response;
}

// The contents of the multipart text field of that name; "" when the body has none.
inline std::string FormField(const std::string& body, const std::string& name) {
  std::string marker = "name=\"" + name + "\"";
  size_t at = body.find(marker);
  if (at == std::string::npos) return std::string();
  size_t start = body.find("\r\n\r\n", at);
  if (start == std::string::npos) return std::string();
  start += 4;
  size_t end = body.find("\r\n--", start);
  if (end == std::string::npos) return std::string();
  return body.substr(start, end - start);
}

// Each test gets a scratch folder and logs into a file in it; the level lets INFO lines through.
class OnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = L"";
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    dir_ = std::wstring(temp) + UniqueName(L"tx-online");
    ASSERT_TRUE(CreateDirectoryW(dir_.c_str(), nullptr)) << GetLastError();
    log_file_ = dir_ + L"\\online.log";
    utils::debug::Debug& log = utils::debug::Debug::Instance();
    saved_level_ = log.GetLevel();
    log.SetLevel(utils::debug::kLogDebug);
    log.SetLogFile(log_file_);
  }

  void TearDown() override {
    utils::debug::Debug& log = utils::debug::Debug::Instance();
    log.SetLogFile(L"");
    log.SetLevel(saved_level_);
    RemoveTree(dir_);
  }

  std::vector<std::string> LogLines() const { return Lines(ReadFileBytes(log_file_)); }

  // How many log lines end with the text.
  int CountLogLines(const std::string& ending) const {
    int count = 0;
    for (const std::string& line : LogLines()) {
      if (EndsWith(line, ending)) ++count;
    }
    return count;
  }

  bool LogContains(const std::string& text) const { return ReadFileBytes(log_file_).find(text) != std::string::npos; }

  std::wstring dir_;
  std::wstring log_file_;
  int32_t saved_level_ = utils::debug::kLogInfo;
};

}  // namespace online_test
