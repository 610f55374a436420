#pragma once
// A Win32 event object: manual reset, created not signalled, named or unnamed. Its security
// descriptor grants full control to LocalSystem, the Administrators and the process's user only.
// A named event is never one that somebody else made: when the name is taken, the event is made
// unnamed (see named_object.h).

#include <windows.h>

#include <string>

#include "foundation/sync/templ.h"

namespace utils {
namespace system {

class Event : public templ::INonCopyable {
 public:
  // An empty name gives an unnamed event. With create false no kernel object is made and the
  // handle stays null. When an object of that name exists already (whoever made it) or the name
  // is refused, the event is made unnamed: Name() still answers the name asked for, IsNamed()
  // tells.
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
  // The kernel object carries the name (this object created it under that name).
  bool IsNamed() const { return named_; }

 private:
  std::wstring name_;
  HANDLE handle_ = nullptr;
  bool named_ = false;
};

}  // namespace system
}  // namespace utils
