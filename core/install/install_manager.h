#pragma once
// The product's installation folder, its start-up entries and its shell extension.
//
// Start-up: the program starts when the user logs on through exactly one of three entries, all
// addressed by the program's name: a Run value of the current user, a scheduled log-on task with
// highest privileges (administrators, Windows Vista and later), or - for a program that is a
// service - the service's automatic start. Registering one entry removes the other two; removal
// takes all three away.
//
// Everything here logs through the process logger and never throws.

#include <windows.h>

#include <string>

#include "foundation/files/tree_delete.h"

namespace sdk {
namespace core {

class InstallManager {
 public:
  // Stores the three values, then prepares the folder (Install).
  InstallManager(const std::wstring& installation_directory, const std::wstring& program_name, bool keep_folder);
  ~InstallManager();
  InstallManager(const InstallManager&) = delete;
  InstallManager& operator=(const InstallManager&) = delete;

  // Unless the folder is kept: a plain file at the installation path is deleted (no folder is
  // made then), a missing folder is created with its parents, and the path gets the product's
  // access list. A path that a tree delete refuses (empty, relative, a root or a system folder)
  // is left alone.
  void Install();
  // Deletes the installation directory tree (refused for the paths Install leaves alone),
  // whatever the keep-folder switch says. Entries that cannot go now go at the next restart.
  // results receives every entry's outcome, error the last failure of the tree delete (0 when
  // it succeeded).
  void UnInstall(utils::filesystem::DeleteResultList* results = nullptr, DWORD* error = nullptr);

  // A program name that holds "\" or "/": as a task name it is a path into another Task
  // Scheduler folder, so no start-up entry is addressed by it.
  static bool IsRefusedProgramName(const std::wstring& name);

  // startup true: registers `path` (the running program when empty) with its parameters under
  // `name`; with a service name, the service's automatic start is the entry. The task is used
  // only when `administrator` is set and the caller's token is an administrator's. startup
  // false: removes every entry and answers true. False for an empty name, for a refused name
  // (last error 87, nothing touched), and (registration without a service) for a path that is
  // empty or holds a double quote inside it.
  static bool RegisterAtStartup(bool startup, const std::wstring& name, const std::wstring& path,
                                const std::wstring& service, const std::wstring& parameters, bool administrator);

  // Registers (or unregisters) the shell extension file at `path` with the system's
  // "regsvr32.exe", and keeps the running program's path in the value "InstallPath" of
  // "Software\<company>\<name>" of the user. 0, or the registry error or Win32 error of the
  // step that failed; 87 in a process whose bitness differs from the system's, and for an empty
  // company or name or a path that is empty or holds a double quote inside it.
  static int RegisterShellExtension(const std::wstring& path, const std::wstring& company, const std::wstring& name,
                                    bool register_extension);

  const std::wstring& InstallationDirectory() const { return installation_directory_; }
  const std::wstring& ProgramName() const { return program_name_; }
  bool KeepsFolder() const { return keep_folder_; }

 private:
  std::wstring installation_directory_;
  std::wstring program_name_;
  bool keep_folder_;
};

// The Run key of the current user: "Software\Microsoft\Windows\CurrentVersion\Run".
extern const wchar_t kRunKeyPath[];

// Test seam. run_root/run_key replace the Run key (both must be set); bitness_differs replaces
// the process-versus-system bitness test of RegisterShellExtension. Null members, or a null
// argument, mean the real ones. The hooks must stay alive while they are set.
struct InstallManagerTestHooks {
  HKEY run_root = nullptr;
  const wchar_t* run_key = nullptr;
  bool (*bitness_differs)() = nullptr;
};
void SetInstallManagerHooksForTesting(const InstallManagerTestHooks* hooks);

}  // namespace core
}  // namespace sdk
