#pragma once
// A stand-in Restart Manager: fake_restart_manager.exe exports RmStartSession, RmEndSession,
// RmRegisterResources, RmGetList, RmShutdown, RmRestart and RmAddFilter under their plain names,
// and the
// control functions below. Tests load it by a full path (Wine applies no relocations to an
// executable loaded as a library, so they load a copy whose header marks it as a DLL without an
// entry point), set it up with FakeRmConfigure and read what it was asked with FakeRmQuery (both
// reached through a second load of the same path, which yields the same module).

#include <windows.h>

struct FakeRmSetup {
  DWORD start_result;         // what RmStartSession answers (0: a session is opened)
  DWORD session_handle;       // the handle it hands out
  DWORD holders;              // applications RmGetList lists
  DWORD holders_added;        // added after every RmGetList call (a list that changes)
  DWORD service_holder;       // index of the holder that is a service; -1 for none
  DWORD reboot_reasons;       // the reasons word RmGetList writes
  DWORD leave_reasons;        // not 0: RmGetList leaves the reasons word as it was
  DWORD overstate_count;      // not 0: RmGetList says it returned one entry more than it had room for
  DWORD shutdown_result;
  DWORD restart_result;
  // Not 0: RmGetList lists this process after the holders, as the shell ("Windows Explorer",
  // RmExplorer, session 1), and a successful RmShutdown ends it.
  DWORD explorer_process_id;
  // After a shutdown that ended the shell, a successful RmRestart starts this program with this
  // command line (in the caller's context, as the system's does) unless an RmNoRestart filter
  // names the program. Empty: nothing is started.
  WCHAR explorer_path[MAX_PATH];
  WCHAR explorer_command_line[MAX_PATH];
  DWORD filter_result;  // what RmAddFilter answers
};

struct FakeRmState {
  DWORD start_calls;
  DWORD end_calls;
  DWORD register_calls;
  DWORD get_list_calls;
  DWORD shutdown_calls;
  DWORD restart_calls;
  DWORD session_open;
  DWORD start_flags;
  DWORD key_was_zeroed;
  DWORD registered_files;
  DWORD registered_processes;
  DWORD registered_services;
  DWORD file_array_null;
  DWORD process_array_null;
  DWORD service_array_null;
  WCHAR first_file[MAX_PATH];
  DWORD first_process_id;
  FILETIME first_process_time;
  WCHAR first_service[64];
  DWORD get_list_capacity[4];  // the room offered by the first calls
  DWORD shutdown_flags;
  DWORD shutdown_callback_null;
  DWORD restart_flags;
  DWORD last_handle;  // the handle of the last call
  DWORD filter_calls;
  WCHAR filter_modules[4][MAX_PATH];  // the module names of the first calls
  DWORD filter_actions[4];
  DWORD filter_process_or_service;  // not 0: a call named a process or a service
  DWORD filter_calls_after_shutdown;
  DWORD explorer_ended;         // RmShutdown ended the shell
  DWORD explorer_restarts;      // RmRestart started the shell's program
  DWORD explorer_restarted_id;  // the process it started last (the test ends it)
};

constexpr DWORD kFakeRmDefaultSession = 0x51;

// Session handle 0x51, no holders, no shell, everything succeeds.
constexpr FakeRmSetup FakeRmDefaults() {
  FakeRmSetup setup = {};
  setup.session_handle = kFakeRmDefaultSession;
  setup.service_holder = static_cast<DWORD>(-1);
  return setup;
}

// Restores the defaults and clears the state.
using FakeRmResetFunction = void(WINAPI*)();
using FakeRmConfigureFunction = void(WINAPI*)(const FakeRmSetup* setup);
using FakeRmQueryFunction = void(WINAPI*)(FakeRmState* state);
