#pragma once
// Kernel objects that the library creates under a name. A name is reachable by every process of
// the session (from a service: of every session), so another program can make it first: with an
// access list that locks us out, or with one that lets it set, wait on or hold our object. A
// named object is therefore used only when this call made it; a name that is already taken gives
// an unnamed object of the caller's own instead, which behaves the same for this process.

#include <windows.h>

#include <string>

namespace utils {
namespace system {

// Makes the object: `name` is null for an unnamed one. Answers the handle or null (GetLastError
// set), as the system's Create functions do.
using NamedObjectMaker = HANDLE (*)(SECURITY_ATTRIBUTES* attributes, const wchar_t* name, void* context);

// Creates the object under the name, with the standard access list (full control for the system,
// the administrators and the process's user only) and not inheritable. When the name is taken
// (ERROR_ALREADY_EXISTS: the handle to that object is closed at once; or the creation failed,
// as it does for an object that refuses us or one of another type), or when the access list
// cannot be built, the object is made unnamed. An empty name makes it unnamed at once. *named
// (optional) says whether the object carries the name. Null when even the unnamed one fails.
HANDLE CreateOwnNamedObject(const std::wstring& name, NamedObjectMaker make, void* context, bool* named = nullptr);

// CreateOwnNamedObject for the usual kinds.
HANDLE CreateOwnEvent(const std::wstring& name, bool manual_reset, bool initially_set, bool* named = nullptr);
HANDLE CreateOwnJobObject(const std::wstring& name, bool* named = nullptr);

}  // namespace system
}  // namespace utils
