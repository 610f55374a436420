#pragma once
// A Win32 event object: manual reset, created not signalled, named or unnamed. Its security
// descriptor grants full control to LocalSystem, the Administrators and the process's user only.

#include <windows.h>

#include <string>

#include "foundation/sync/templ.h"

namespace utils {
namespace system {

class Event : public templ::INonCopyable {
 public:
  // An empty name gives an unnamed event. With create false no kernel object is made and the
  // handle stays null. An existing event of the same name is opened instead of created.
  explicit Event(const std::wstring& name = std::wstring(), bool create = true);
  ~Event() override;

  // True when the event exists and is signalled (a zero-time wait succeeds).
  bool IsSet() const;

  // SetEvent/ResetEvent on a raw event handle (usually Handle() of an Event).
  static bool Set(HANDLE handle);
  static bool Reset(HANDLE handle);
  // The same on this object's own handle.
  bool Set() { return Set(handle_); }
  bool Reset() { return Reset(handle_); }

  // WaitForSingleObject on the handle: WAIT_FAILED when there is none.
  DWORD Wait(DWORD timeout_ms) const;

  HANDLE Handle() const { return handle_; }
  const std::wstring& Name() const { return name_; }

 private:
  std::wstring name_;
  HANDLE handle_ = nullptr;
};

}  // namespace system
}  // namespace utils
