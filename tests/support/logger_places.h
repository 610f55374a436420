#pragma once
// The logger's registry places pointed below one scratch key of the current user, for tests and
// benchmarks that must not touch the product's or the system's keys.

#include <windows.h>

#include <string>

#include "foundation/logging/debug.h"

namespace txtest {

inline utils::debug::LoggerPlaces ScratchLoggerPlaces(const std::wstring& key) {
  utils::debug::LoggerPlaces places;
  places.product_root = HKEY_CURRENT_USER;
  places.product_key = key + L"\\Product";
  places.crash_dumps.root = HKEY_CURRENT_USER;
  places.crash_dumps.error_reporting = key + L"\\WER";
  places.crash_dumps.ae_debug = key + L"\\AeDebug";
  places.crash_dumps.dr_watson = key + L"\\DrWatson";
  return places;
}

}  // namespace txtest
