#pragma once
// The exported functions of tarvexdll.dll (plain names through tarvexdll.def, __stdcall).
//
// Text conventions at this boundary: every 8-bit argument is in the caller's current ANSI code
// page and enters the library through utils::AcpToWide; every 8-bit text written back for the
// caller leaves through utils::WideToAcp (characters the code page lacks become "?"). The
// Latin-1 conversions AnsiToWide/WideToAnsi are for the library's own stored files only.
//
// A null text argument counts as an empty text. Every result is a 4-byte BOOL (never a one-byte
// bool, whose upper register bytes a caller reading a BOOL would misread). No export lets an
// exception out: anything thrown inside ends the call with its usual answer (FALSE for Uninstall,
// TRUE for the others). Each export runs to its end on the caller's thread.

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// File replacement. One replacement is InitReplace, the caller's replacement of the file between
// BeforeReplace and AfterReplace, then AfterReplace; the three share one Restart Manager session.
//
// Starts the session for the file and writes the processes that hold it into the buffer as
// "PID: <id>, <application name>" items joined by "|", NUL-terminated, only when the text is
// shorter than the buffer (the buffer is zeroed first, so a text that does not fit leaves it all
// zeros). The buffer may be null. TRUE.
BOOL WINAPI InitReplace(const char* file_path, char* buffer, DWORD buffer_length);
// Unregisters the shell extension (when both texts are given and the file exists), then shuts
// the file's holders down through the session; failing that, makes Explorer exit (its taskbar is
// asked first, a process still running after 2000 ms is killed). TRUE.
BOOL WINAPI BeforeReplace(const char* shell_extension_path, const char* shell_extension_name);
// Restarts what the session shut down, starts Explorer when none runs, and ends the session. TRUE.
BOOL WINAPI AfterReplace();

// Runs the protection executable elevated and hidden with the parameters and waits for it to
// end; nothing when the path is empty or names no file. TRUE.
BOOL WINAPI StartRTP(const char* executable_path, const char* parameters);
// StartRTP with the parameters "-uninstall". TRUE.
BOOL WINAPI UninstallRTP(const char* executable_path);
// Stops the protection service "txrtservice" and its dependents and waits up to about ten
// seconds for it to stop. TRUE.
BOOL WINAPI StopRTP();
// Closes the windows of every process whose image name is one of the two (case-insensitive), one
// process after the other, waits up to 10 s for each and kills a survivor; the calling process is
// never one of them. Empty names match nothing. TRUE.
BOOL WINAPI StopRunning(const char* image_name1, const char* image_name2);
// Brings the core up on the installation directory (allowed types separated by ";"), removes the
// program's start-up entries and the protection service's automatic start, deletes the
// installation directory tree and tears the core down. FALSE when the core did not come up
// within 10 s (nothing is removed then); FALSE with last error 87, before anything is done, for a
// directory that the tree delete refuses (empty, relative, a root or a system folder); TRUE
// otherwise.
BOOL WINAPI Uninstall(const char* installation_directory, const char* allowed_types);

#ifdef __cplusplus
}
#endif
