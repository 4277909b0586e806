# What the ARM64 build adds to the others (cmake/clang-aarch64.cmake is its
# toolchain): the linker, the import libraries, the resource rule and the
# libraries that every image links.
enable_language(ASM)

# Every image links with lld 16 (ZV_LLD, see the toolchain), also in a
# build tree configured before: a link option, not a cached flag.
add_link_options(--ld-path=${ZV_LLD})

# The import libraries, from the .def files of cmake/arm64: one for each
# system DLL that an ARM64 image of this build imports from.
set(ZV_IMPORT_LIB_DIR ${CMAKE_BINARY_DIR}/import-libs)
set(ZV_IMPORT_LIBS "")
foreach(dll kernel32 user32 advapi32 msvcrt)
    set(def ${CMAKE_SOURCE_DIR}/cmake/arm64/${dll}.def)
    set(lib ${ZV_IMPORT_LIB_DIR}/lib${dll}.a)
    add_custom_command(OUTPUT ${lib}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${ZV_IMPORT_LIB_DIR}
        COMMAND ${ZV_DLLTOOL} -m arm64 -d ${def} -l ${lib}
        DEPENDS ${def} VERBATIM)
    list(APPEND ZV_IMPORT_LIBS ${lib})
endforeach()
add_custom_target(zv_import_libs DEPENDS ${ZV_IMPORT_LIBS})
link_directories(${ZV_IMPORT_LIB_DIR})

# No other libraries than those each target names: there are no others.
foreach(lang C CXX)
    set(CMAKE_${lang}_STANDARD_LIBRARIES "")
endforeach()

# The resources: windres makes a .res file, which holds no machine code,
# and llvm-cvtres makes it an ARM64 object (windres's own objects are for
# its own machine). The object's time stamp is one the link drops.
set(CMAKE_RC_COMPILE_OBJECT
    "<CMAKE_RC_COMPILER> -O res <DEFINES> <INCLUDES> <FLAGS> <SOURCE> <OBJECT>.res"
    "${ZV_CVTRES} /MACHINE:ARM64 /TIMESTAMP:0 /OUT:<OBJECT> <OBJECT>.res")

# An ARM64 image of this build: it links against the import libraries, and
# its own __chkstk, which clang calls for frames over a page. Like ld's
# images it keeps its symbol table and has no debug directory, which lld
# would otherwise add.
function(zv_arm64_image target)
    add_dependencies(${target} zv_import_libs)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/extension/chkstk-arm64.S)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
endfunction()
