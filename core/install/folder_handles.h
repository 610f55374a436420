#pragma once
// This process's own handles into an installation folder. A thread that was killed never closed
// what it had open; such a handle keeps its file (and so the folder) from being deleted.

#include <windows.h>

#include <string>
#include <vector>

namespace sdk {
namespace core {

// Closes every handle of this process to a file or folder at or below one of the named entries
// of the folder: the entry itself, anything inside it, and the copies "<entry>.<anything>" saved
// beside it. The folder itself and its other entries are left alone, and so are handles marked
// protected from closing. Waits at most 15 s for the sweep (it goes on in the background after
// that). Answers how many handles were closed.
size_t CloseHandlesToOwnFiles(const std::wstring& folder, const std::vector<std::wstring>& entries);

}  // namespace core
}  // namespace sdk
