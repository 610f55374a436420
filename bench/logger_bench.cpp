// The logger in asynchronous mode: 200 000 messages logged and written out, against the plain
// logger that does the same work for each line (the wide message formatted, the clock read and
// the time stamp written, the line converted to UTF-8) and fwrite-s it to one open file.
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
      wchar_t line[256];
      char bytes[1024];
      for (int i = 0; i < kLines; ++i) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        const int length = _snwprintf(line, sizeof(line) / sizeof(line[0]),
                                      L"%04u/%02u/%02u %02u:%02u:%02u:%ls\t[Bench::Run] line %d of %ls\r\n",
                                      now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, L"INFO",
                                      i, L"the benchmark");
        if (length <= 0) continue;
        const int size = WideCharToMultiByte(CP_UTF8, 0, line, length, bytes, sizeof(bytes), nullptr, nullptr);
        fwrite(bytes, 1, static_cast<size_t>(size), file);
      }
      fclose(file);
    };
    bench::Compare("logger: asynchronous mode, 200 000 lines", {"Debug::Log, asynchronous", logged},
                   {"wide line, clock, UTF-8, one open file", plain_lines}, kLines, "line", 5);
    // What the log's opening costs on its own: once per batch of 100 lines, in the UTF-8 text
    // mode that decides the byte-order mark, beside the runtime's own open of the same file.
    const int opens = kLines / static_cast<int>(utils::debug::Debug::kQueueFlushCount);
    auto opens_only = [&] {
      for (int i = 0; i < opens; ++i) {
        FILE* stream = nullptr;
        utils::filesystem::OpenFileStream(log, &stream, utils::filesystem::kStreamAppend |
                                                            utils::filesystem::kStreamText |
                                                            utils::filesystem::kStreamUtf8Text);
        utils::filesystem::CloseFileStream(&stream);
      }
    };
    auto plain_opens = [&] {
      for (int i = 0; i < opens; ++i) {
        FILE* stream = _wfopen(log.c_str(), L"at,ccs=UTF-8");
        if (stream != nullptr) fclose(stream);
      }
    };
    bench::Compare("logger: its 2 000 opens and closes of the log (one per 100 lines)",
                   {"OpenFileStream + CloseFileStream", opens_only}, {"_wfopen \"at,ccs=UTF-8\" + fclose", plain_opens},
                   opens, "open", 5);
    logger.Shutdown();
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, key.c_str());
}
