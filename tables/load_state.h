#pragma once
// Whether the name tables and lists built at load came out whole. Their builders cannot throw
// (an exception from a static constructor kills the host process), so one that ran out of memory
// is left empty; the library's load asks this and fails instead of running without them.

namespace utils {
namespace tables {

bool LoadTimeTablesComplete() noexcept;

}  // namespace tables
}  // namespace utils
