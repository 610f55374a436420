#pragma once
// Points the process logger at a scratch file for a test's lifetime, at the debug level, and reads
// the lines back.

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/logging/debug.h"
#include "tests/support/test_files.h"

namespace txtest {

class LogCapture {
 public:
  LogCapture() : path_(TempPath(L"txlog", L".log")) {
    utils::debug::Debug& logger = utils::debug::Debug::Instance();
    previous_file_ = logger.LogFile();
    previous_level_ = logger.GetLevel();
    logger.SetLogFile(path_);
    logger.SetLevel(utils::debug::kLogDebug);
  }
  ~LogCapture() {
    utils::debug::Debug& logger = utils::debug::Debug::Instance();
    logger.SetLogFile(previous_file_);
    logger.SetLevel(previous_level_);
    DeleteFileW(path_.c_str());
  }
  std::string Text() const { return ReadBytes(path_, ""); }
  size_t Count(const std::string& text) const {
    const std::string all = Text();
    size_t count = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++count;
    return count;
  }

 private:
  std::wstring path_;
  std::wstring previous_file_;
  int32_t previous_level_ = utils::debug::kLogInfo;
};

}  // namespace txtest
