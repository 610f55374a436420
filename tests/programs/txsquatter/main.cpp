// Makes the names of other programs' objects first, as a hostile local program would:
//   txsquatter --access empty|null --from ID --to ID --names A,B,... --ready EVENT [--set-every MS]
//              [--life MS]
// For every thread identifier from..to (multiples of 4, as the system gives them) and every
// stem, an event "<stem>_<hex id>" is made, under an empty access list (nobody may use it) or a
// null one (everybody may). With --set-every, every event is set again and again at that interval.
// The named event READY (made by the test) is set once every name exists. The run lasts --life
// ms (default 120000) so that a test that fails to end it never leaves it behind.
#include <windows.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!argv) return 90;
  std::wstring access = L"empty";
  std::wstring ready;
  std::vector<std::wstring> stems;
  unsigned long from = 4, to = 0;
  DWORD set_every = 0;
  DWORD life = 120000;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::wstring option = argv[i];
    const wchar_t* value = argv[i + 1];
    if (option == L"--access") access = value;
    else if (option == L"--from") from = wcstoul(value, nullptr, 0);
    else if (option == L"--to") to = wcstoul(value, nullptr, 0);
    else if (option == L"--ready") ready = value;
    else if (option == L"--set-every") set_every = static_cast<DWORD>(_wtoi(value));
    else if (option == L"--life") life = static_cast<DWORD>(_wtoi(value));
    else if (option == L"--names") {
      std::wstring list = value;
      size_t start = 0;
      while (start <= list.size()) {
        size_t end = list.find(L',', start);
        if (end == std::wstring::npos) end = list.size();
        if (end > start) stems.push_back(list.substr(start, end - start));
        start = end + 1;
      }
    }
  }
  if (stems.empty() || to < from) return 91;

  SECURITY_DESCRIPTOR null_descriptor;
  PSECURITY_DESCRIPTOR descriptor = &null_descriptor;
  if (access == L"null") {
    InitializeSecurityDescriptor(&null_descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&null_descriptor, TRUE, nullptr, FALSE);
  } else if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:", SDDL_REVISION_1, &descriptor, nullptr)) {
    return 92;
  }
  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor, FALSE};

  std::vector<HANDLE> events;
  for (unsigned long id = from & ~3ul; id <= to; id += 4) {
    if (id == 0) continue;
    for (const std::wstring& stem : stems) {
      wchar_t name[256];
      swprintf(name, 256, L"%ls_%lx", stem.c_str(), id);
      // A name somebody already holds (a worker that runs now) is left to it.
      HANDLE event = CreateEventW(&attributes, TRUE, set_every ? TRUE : FALSE, name);
      if (event && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        continue;
      }
      if (event) events.push_back(event);
    }
  }
  if (events.empty()) return 93;
  if (!ready.empty()) {
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str());
    if (!event || !SetEvent(event)) return 94;
    CloseHandle(event);
  }
  const ULONGLONG until = GetTickCount64() + life;
  while (GetTickCount64() < until) {
    if (set_every == 0) {
      Sleep(100);
      continue;
    }
    for (HANDLE event : events) SetEvent(event);
    Sleep(set_every);
  }
  return 0;
}
