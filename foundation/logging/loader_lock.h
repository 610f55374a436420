#pragma once
// Whether the calling thread holds the loader lock: it does inside DllMain and the static
// destructors that FreeLibrary runs. Under it no thread can start or end, and a thread that is
// killed while it holds it (in its start or exit) leaves it taken for the rest of the process.

namespace utils {
namespace debug {

bool CallerHoldsLoaderLock();

}  // namespace debug
}  // namespace utils
