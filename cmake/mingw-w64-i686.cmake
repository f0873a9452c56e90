# Cross-builds the 32-bit Windows COM component and its tools on Debian with mingw-w64 (posix
# threads), for 32-bit payment systems and hosts: a 32-bit process loads only a 32-bit in-process
# server. The twin of mingw-w64-x86_64.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# mingw-w64-tools' widl for 32-bit type libraries (see mingw-w64-x86_64.cmake); stdole2.tlb comes
# from Wine's 32-bit half (wine32:i386).
set(QUORVANE_WIDL i686-w64-mingw32-widl --win32 -I/usr/include/wine/wine/windows
  -L/usr/lib/i386-linux-gnu/wine/i386-windows)
