#pragma once
// Finds the window txchild.exe creates. Only its own class counts: Wine gives a process hidden
// top-level windows of its own (the IME window among them), and a message posted to one of
// those never reaches the child's window procedure.

#include <windows.h>

namespace txtest {

namespace child_window_detail {

struct Search {
  DWORD process_id;
  HWND found;
};

inline BOOL CALLBACK Match(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<Search*>(parameter);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id) return TRUE;
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (lstrcmpW(class_name, L"TxChildWindow") != 0) return TRUE;
  search->found = window;
  return FALSE;
}

}  // namespace child_window_detail

inline HWND FindChildWindow(DWORD process_id) {
  child_window_detail::Search search = {process_id, nullptr};
  EnumWindows(&child_window_detail::Match, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace txtest
