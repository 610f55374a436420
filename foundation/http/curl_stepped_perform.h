#pragma once
// Runs a transfer the way curl_easy_perform does, but wakes libcurl at least every
// kPerformStepMs. libcurl calls a transfer's progress function only when it wakes, and
// curl_easy_perform sleeps up to a second at a time while the peer sends nothing, so an abort
// that the progress function answers (a worker asked to stop) would otherwise wait that long.

#include <windows.h>

namespace utils::curl {

constexpr DWORD kPerformStepMs = 50;

// The easy handle (a CURL*) runs to its end on a multi handle of its own; libcurl's result code.
int PerformInSteps(void* easy_handle);

}  // namespace utils::curl
