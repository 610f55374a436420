#pragma once
// The exported functions of tarvexdll.dll (plain names through tarvexdll.def, __stdcall).
//
// Text conventions at this boundary: every 8-bit argument is in the caller's current ANSI code
// page and enters the library through utils::AcpToWide; every 8-bit text written back for the
// caller leaves through utils::WideToAcp (characters the code page lacks become "?"). The
// Latin-1 conversions AnsiToWide/WideToAnsi are for the library's own stored files only.
