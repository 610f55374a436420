#pragma once
// Which folders a tree delete must never remove, decided on what the system will really open.
//
// The caller's text is normalised once, the way the system resolves it (a "\\?\" path is taken
// literally), and every later step uses that one text. A delete target is then judged twice: by
// its text, and by the folder it leads to, opened without following its last reparse point: that
// handle's final path (so substituted and mapped drives, junctions, symbolic links and mount
// points count where they lead) with every parent, and its identity (volume serial and file index)
// against the protected folders' identities.
//
// Refused (87, nothing deleted): an empty or relative text, every device-namespace form other than
// a drive or UNC path, a literal "\\?\" path holding "." or ".." components or a component ending
// in a dot or blank, any stream part (":name", "::$INDEX_ALLOCATION"), a DOS device name, a drive,
// volume or share root, the Windows folder and everything below it, the system, program-files and
// profile folders (the profiles folder and every folder directly in it), the ProgramData folder,
// its Microsoft folder and everything below that, and every folder above one of them. An
// administrative share of this machine ("\\localhost\C$\...", "\\127.0.0.1\c$\...", "\\[::1]\",
// this computer's names; "X$" or "ADMIN$") is judged as the local path it names.

#include <windows.h>

#include <string>

namespace utils::filesystem {

// The caller's text as the system will resolve it (dots, blanks and separators resolved, the
// device prefix taken off, 8.3 names kept); false with 87 when refused by its text.
bool NormalizeDeletePath(const std::wstring& text, std::wstring* normalized, DWORD* error = nullptr);

// True when deleting this normalised path must be refused: judged by its text and by the folder
// it leads to (the deepest existing folder of the path opened without following its last reparse
// point: its final path with the rest of the path appended, and its identity). Error 87 when refused.
bool IsRefusedDeleteTarget(const std::wstring& normalized, DWORD* error = nullptr);

// Judges an item the caller has opened (the folder it is about to delete, or the deepest existing
// folder of a longer path, with the missing rest in `remainder`, starting with a backslash), and
// the text rules on `spelling` (the normalised path it was opened by; may be empty). On success
// *final_path is the item's final path in drive or UNC form (no device prefix), which names this
// very item for as long as the handle is held. True (87) when refused, or when the handle's final
// path cannot be told.
bool IsRefusedOpenedItem(HANDLE item, const std::wstring& remainder, const std::wstring& spelling,
                         std::wstring* final_path = nullptr, DWORD* error = nullptr);

// Tests only: a folder treated like the Windows folder (refused with everything below it and
// every folder above it), so that spellings of a protected folder can be tried on a scratch tree.
// An empty text clears the list.
void SetProtectedFolderForTests(const std::wstring& folder);

}  // namespace utils::filesystem
