# Cross-compiling for 64-bit Windows (PE32+, x86-64) with Debian's mingw-w64.
# The -posix compilers are used throughout: GoogleTest needs their std::mutex,
# and the DLL itself links no C++ runtime at all.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZV_TRIPLE x86_64-w64-mingw32)
set(ZV_ARCH x64)

set(CMAKE_C_COMPILER   ${ZV_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZV_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ZV_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZV_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# 64-bit Wine runs what this toolchain builds.
set(ZV_WINE_LOADER /usr/lib/wine/wine64)
set(ZV_WINE_ARCH win64)
