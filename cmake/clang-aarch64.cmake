# Cross-compiling for Windows on ARM (PE32+, ARM64) with Debian's clang and
# lld and the mingw-w64 headers; ARM64 Wine, run in an emulator, runs what
# it builds (cmake/wine-arm64-run.sh).
#
# Debian has no ARM64 mingw-w64 runtime, import libraries or C++ library:
# the build makes its import libraries from the .def files in cmake/arm64
# (cmake/arm64.cmake), and the images link no runtime at all. The resource
# script is compiled by the x86-64 windres (llvm-rc cannot read it), into
# a .res file that llvm-cvtres makes an ARM64 object.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(ZV_TRIPLE aarch64-w64-mingw32)
set(ZV_ARCH arm64)
# Wine of the ARM64 Debian root, which cmake/wine-arm64-run.sh runs.
set(ZV_WINE_RUNNER wine-arm64-run.sh)
set(ZV_WINE_LOADER /usr/lib/wine/wine64)
set(ZV_WINE_ARCH win64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${ZV_TRIPLE})
set(CMAKE_CXX_COMPILER_TARGET ${ZV_TRIPLE})
set(CMAKE_ASM_COMPILER_TARGET ${ZV_TRIPLE})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(ZV_DLLTOOL llvm-dlltool)
set(ZV_CVTRES llvm-cvtres)

# The mingw-w64 headers, unchanged; msvcrt's own printf family rather than
# mingw's, which lives in the runtime that is not there.
set(ZV_ARM64_FLAGS "-isystem /usr/share/mingw-w64/include -D__USE_MINGW_ANSI_STDIO=0")
set(CMAKE_C_FLAGS_INIT "${ZV_ARM64_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZV_ARM64_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${ZV_ARM64_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
# The images link with lld 16 (Debian's lld-16; cmake/arm64.cmake): lld 14
# starts every export table at ordinal 0 and leaves that slot empty, where
# ld's images have ordinal base 1 and exactly the three slots of
# extension/zvfmgr.def.
set(ZV_LLD /usr/lib/llvm-16/bin/ld.lld)

# Without a runtime, no test program links before the import libraries are
# made: the compiler checks compile only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
