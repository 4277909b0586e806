# Cross-compiling for 64-bit Windows (PE32+, x86-64) with Debian's mingw-w64;
# 64-bit Wine runs what it builds.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(ZV_TRIPLE x86_64-w64-mingw32)
set(ZV_ARCH x64)
set(ZV_WINE_LOADER /usr/lib/wine/wine64)
set(ZV_WINE_ARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
