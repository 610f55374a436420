#pragma once
// Fixtures of the online-service tests: a scratch folder on C: that holds the log of each test,
// reading that log back, answers of the local HTTP server, and the text fields of a recorded
// multipart request. Set-up and clean-up use plain system calls.

#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/config/sdk_config.h"
#include "foundation/http/local_server.h"
#include "foundation/logging/debug.h"
#include "tests/support/test_files.h"

namespace online_test {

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

// A store with the common defaults on a file in the folder. Without company name it has no
// registry copy; tests change its settings in memory only (local, unsaved writes).
inline std::shared_ptr<sdk::core::SDKConfig> MakeScratchStore(const std::wstring& folder) {
  auto store = std::make_shared<sdk::core::SDKConfig>(L"OnlineTest", L"", folder + L"\\config.ini", L"",
                                                      sdk::core::ConfigurationKey(), false, nullptr);
  store->LoadDefaults();
  store->Read(true);
  return store;
}

// Each test gets a scratch folder and logs into a file in it; the level lets INFO lines through.
class OnlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = txtest::TempPath(L"tx-online");
    ASSERT_FALSE(dir_.empty());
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
    txtest::RemoveTree(dir_);
  }

  std::vector<std::string> LogLines() const { return Lines(txtest::ReadBytes(log_file_, "")); }

  // How many log lines end with the text.
  int CountLogLines(const std::string& ending) const {
    int count = 0;
    for (const std::string& line : LogLines()) {
      if (EndsWith(line, ending)) ++count;
    }
    return count;
  }

  bool LogContains(const std::string& text) const {
    return txtest::ReadBytes(log_file_, "").find(text) != std::string::npos;
  }

  std::wstring dir_;
  std::wstring log_file_;
  int32_t saved_level_ = utils::debug::kLogInfo;
};

}  // namespace online_test
