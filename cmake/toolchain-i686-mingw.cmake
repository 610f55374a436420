# Cross-compiling for 32-bit Windows with the POSIX thread-model MinGW-w64 compilers
# (the win32 model has no std::mutex/std::thread, and GoogleTest needs them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(TX_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${TX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER  ${TX_MINGW_PREFIX}-windres)
set(CMAKE_AR           /usr/bin/${TX_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${TX_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${TX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
