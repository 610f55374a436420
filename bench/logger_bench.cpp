// The logger in asynchronous mode: 200 000 messages logged and written out, against formatting
// each line and fwrite-ing it to one open file.
#include <windows.h>

#include <cstdio>
#include <string>

#include "bench/harness.h"
#include "foundation/logging/debug.h"
#include "foundation/streams/file_stream.h"
#include "tests/support/logger_places.h"
#include "tests/support/test_files.h"

namespace {

constexpr int kLines = 200000;

}  // namespace

TX_BENCH_GROUP(logger) {
  txtest::ScratchFolder scratch(L"LoggerBench");
  const std::wstring key = L"Software\\" + scratch.Name();
  const utils::debug::LoggerPlaces places = txtest::ScratchLoggerPlaces(key);
  const std::wstring folder = scratch.Path(L"Debug");
  {
    utils::debug::Debug logger(places);
    logger.Init(L"Bench", L"1", folder, 2, true);
    const std::wstring log = logger.LogFile();
    const std::wstring backup = logger.BackupFile();
    const std::wstring plain = scratch.Path(L"plain.log");

    auto logged = [&] {
      DeleteFileW(log.c_str());
      DeleteFileW(backup.c_str());
      for (int i = 0; i < kLines; ++i) logger.Log(2, L"[Bench::Run] line %d of %ls", i, L"the benchmark");
      logger.FlushQueue();
    };
    auto plain_lines = [&] {
      DeleteFileW(plain.c_str());
      FILE* file = _wfopen(plain.c_str(), L"wb");
      if (file == nullptr) return;
      const std::string stamp = "2026/12/29 12:00:00";
      char line[256];
      for (int i = 0; i < kLines; ++i) {
        const int length = snprintf(line, sizeof(line), "%s:%s\t[Bench::Run] line %d of %s\r\n", stamp.c_str(),
                                    "INFO", i, "the benchmark");
        fwrite(line, 1, static_cast<size_t>(length), file);
      }
      fclose(file);
    };
    bench::Compare("logger: asynchronous mode, 200 000 lines", {"Debug::Log, asynchronous", logged},
                   {"format each line, fwrite to one open file", plain_lines}, kLines, "line", 5);
    // What the log's opening costs on its own: once per batch of 100 lines, in the UTF-8 text
    // mode that decides the byte-order mark.
    auto opens_only = [&] {
      for (int i = 0; i < kLines / static_cast<int>(utils::debug::Debug::kQueueFlushCount); ++i) {
        FILE* stream = nullptr;
        utils::filesystem::OpenFileStream(log, &stream, utils::filesystem::kStreamAppend |
                                                            utils::filesystem::kStreamText |
                                                            utils::filesystem::kStreamUtf8Text);
        utils::filesystem::CloseFileStream(&stream);
      }
    };
    bench::Compare("logger: its 2 000 opens and closes alone (one per 100 lines)", {"open and close the log", opens_only},
                   {"format each line, fwrite to one open file", plain_lines}, kLines, "line", 5);
    logger.Shutdown();
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}
