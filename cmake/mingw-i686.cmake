# Cross-compiling for 32-bit Windows (PE32, i386) with Debian's mingw-w64.
# The -posix compilers are used throughout: GoogleTest needs their std::mutex,
# and the DLL itself links no C++ runtime at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZV_TRIPLE i686-w64-mingw32)
set(ZV_ARCH x86)

set(CMAKE_C_COMPILER   ${ZV_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZV_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZV_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# 32-bit Wine runs what this toolchain builds.
set(ZV_WINE_LOADER /usr/lib/wine/wine)
set(ZV_WINE_ARCH win32)
