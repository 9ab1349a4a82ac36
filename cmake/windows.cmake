# What the Windows build does differently: plenwick.dll, and the minimal host
# as VelmorAPI.dll and VelmorAudio.dll, cross-built with mingw-w64
# (cmake/mingw-w64.toolchain.cmake):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.toolchain.cmake
# tests/windows/run-checks does so, builds and checks the result.  The targets
# themselves are those of the Linux build; this file gives them the engine and
# the host import libraries.
#
# There is no Windows build of the engine here.  The module compiles against
# the engine's headers and imports the engine functions it calls from the DLL
# named by PLENWICK_ENGINE_DLL, through an import library made from
# module/windows/engine.def.  It links against the two host DLLs the same way,
# through import libraries of exactly the host operations it calls, as it would
# against the host's own, so it cannot reach the minimal host's extras.

set(PLENWICK_ENGINE_DLL "mozjs-102.dll" CACHE STRING
  "File name of the script engine's DLL, which the module imports the engine from")
set(PLENWICK_ENGINE_INCLUDE_DIR "/usr/include/mozjs-102" CACHE PATH
  "The script engine's headers (ESR 102)")
if(NOT EXISTS "${PLENWICK_ENGINE_INCLUDE_DIR}/jsapi.h")
  message(FATAL_ERROR "no engine headers in ${PLENWICK_ENGINE_INCLUDE_DIR} "
    "(on Debian: apt-get install libmozjs-102-dev, or set PLENWICK_ENGINE_INCLUDE_DIR)")
endif()
if(NOT CMAKE_DLLTOOL)
  message(FATAL_ERROR "the Windows build needs dlltool: use cmake/mingw-w64.toolchain.cmake")
endif()

# Every binary carries its own C++ runtime, libgcc and winpthread, so that
# it needs no DLL beyond the system's, the host's and the engine's.
add_link_options(-static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

# An import library for DLL_NAME, made with dlltool from DEF_FILE, as an
# INTERFACE target TARGET to link against.
function(plenwick_import_library target def_file dll_name)
  set(implib ${CMAKE_BINARY_DIR}/lib/lib${target}.a)
  add_custom_command(OUTPUT ${implib}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/lib
    COMMAND ${CMAKE_DLLTOOL} --input-def ${def_file} --dllname ${dll_name}
      --output-lib ${implib}
    DEPENDS ${def_file}
    COMMENT "Import library for ${dll_name} from ${def_file}"
    VERBATIM)
  add_custom_target(${target}_implib DEPENDS ${implib})
  add_library(${target} INTERFACE)
  target_link_libraries(${target} INTERFACE ${implib})
  add_dependencies(${target} ${target}_implib)
endfunction()

set(PLENWICK_WINDOWS_DIR ${PROJECT_SOURCE_DIR}/module/windows)
plenwick_import_library(velmor_api_imports ${PLENWICK_WINDOWS_DIR}/VelmorAPI.def VelmorAPI.dll)
plenwick_import_library(velmor_audio_imports ${PLENWICK_WINDOWS_DIR}/VelmorAudio.def VelmorAudio.dll)
plenwick_import_library(engine_imports ${PLENWICK_WINDOWS_DIR}/engine.def ${PLENWICK_ENGINE_DLL})

# The engine as the module sees it: its headers (system headers, so their
# warnings are not ours) and the import library.
add_library(engine INTERFACE)
target_include_directories(engine SYSTEM INTERFACE ${PLENWICK_ENGINE_INCLUDE_DIR})
target_link_libraries(engine INTERFACE engine_imports)
target_compile_options(engine INTERFACE -Wno-dangling-pointer)
