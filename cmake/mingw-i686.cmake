# Cross-compiling for 32-bit Windows (PE32, i386) with Debian's mingw-w64;
# 32-bit Wine runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZV_TRIPLE i686-w64-mingw32)
set(ZV_ARCH x86)
set(ZV_WINE_LOADER /usr/lib/wine/wine)
set(ZV_WINE_ARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
