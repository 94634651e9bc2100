# Cross-compiling the Windows programs with Debian's mingw-w64 (posix threads).
# Q2_WINDOWS_PREFIX names the folder of the cross-built libraries
# (scripts/build-windows-deps.sh); test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
# No DLLs of the compiler beside the programs: libgcc, libstdc++ and winpthread
# are linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# Nor zlib1.dll: Debian's mingw-w64 zlib comes as a DLL and a static library.
set(ZLIB_USE_STATIC_LIBS ON)
find_program(Q2_WINE NAMES wine REQUIRED)
# Wine through a wrapper that starts a program again when Wine failed to.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(Q2_WINDOWS_PREFIX)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${Q2_WINDOWS_PREFIX})
  set(ENV{PKG_CONFIG_LIBDIR} ${Q2_WINDOWS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Debian's mingw zlib also ships an import library: link the static one.
set(ZLIB_USE_STATIC_LIBS ON)
