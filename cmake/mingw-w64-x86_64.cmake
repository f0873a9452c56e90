# Cross-builds the Windows COM component and its tools on Debian with mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The IDL compiler for the type library: mingw-w64-tools' widl, named for its target like the rest of
# the toolchain, so that no other package is needed (the bare `widl` comes from wine64-tools
# through the alternatives system). It is Wine 7.0's widl, where Wine's own is 8.0: the type library
# it makes differs only in the "Created by WIDL" text, and it reads the system IDL files of
# libwine-dev (oaidl.idl, ocidl.idl) and imports the Wine build's stdole2.tlb.
set(QUORVANE_WIDL x86_64-w64-mingw32-widl --win64 -I/usr/include/wine/wine/windows
  -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
