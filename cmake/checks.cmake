# Build settings for the project's checks, shared by every build directory:
#
#   PLENWICK_SANITIZE  a list of sanitizers ("address,undefined"; commas or
#                      semicolons) that instruments everything we compile and
#                      link: the module, the minimal host, the runner and the
#                      tests.  Any report ends the process with a failure.
#   PLENWICK_HARDEN    stack protector, fortified libc calls (optimised builds),
#                      full RELRO with immediate binding, and a PIE runner.
#   PLENWICK_MEMCHECK  the end-to-end tests again, with velmor-run started
#                      under valgrind's memcheck (label "memcheck").
#   PLENWICK_FUZZ      libFuzzer coverage in everything we build, and the fuzz
#                      targets of tests/fuzz/; needs clang.
#
# Included from the top-level CMakeLists.txt before any target is made.

set(PLENWICK_SANITIZE "" CACHE STRING
  "Sanitizers to build with, e.g. address,undefined (empty: none)")
option(PLENWICK_HARDEN "Stack protector, _FORTIFY_SOURCE, full RELRO and a PIE runner" ON)
option(PLENWICK_MEMCHECK "Run the end-to-end tests under valgrind memcheck as well" OFF)
option(PLENWICK_FUZZ "Build the fuzz targets of tests/fuzz/ (needs clang)" OFF)

# The sanitizers, as the compiler's -fsanitize= list.
string(REPLACE "," ";" plenwick_sanitizers "${PLENWICK_SANITIZE}")
list(REMOVE_ITEM plenwick_sanitizers "")
list(REMOVE_DUPLICATES plenwick_sanitizers)
list(JOIN plenwick_sanitizers "," PLENWICK_SANITIZERS)

if(PLENWICK_SANITIZERS)
  if(PLENWICK_MEMCHECK)
    message(FATAL_ERROR "PLENWICK_MEMCHECK needs a build without sanitizers")
  endif()
  # Reports are never recovered from: the first one ends the process.  Frame
  # pointers give whole stacks in the reports at little cost.
  add_compile_options(-fsanitize=${PLENWICK_SANITIZERS} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${PLENWICK_SANITIZERS})

  # The runtime options are compiled into every executable (see
  # sanitizer_options.cpp), so a test or the runner started by hand behaves as
  # under ctest; the environment's *SAN_OPTIONS still override them.
  set(PLENWICK_SANITIZER_OPTIONS_SOURCE ${CMAKE_CURRENT_LIST_DIR}/sanitizer_options.cpp)
  function(plenwick_add_sanitizer_options dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_sources(${target} PRIVATE ${PLENWICK_SANITIZER_OPTIONS_SOURCE})
      endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir ${subdirs})
      plenwick_add_sanitizer_options(${subdir})
    endforeach()
  endfunction()
  # Once every directory has made its targets.
  cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR}
    CALL plenwick_add_sanitizer_options ${PROJECT_SOURCE_DIR})
endif()

# clang links its sanitizer runtimes into executables only, statically; the
# host libraries and the module (linked with --no-undefined) need the shared
# runtime, which the runpath finds.
if(PLENWICK_SANITIZERS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} --print-runtime-dir
    OUTPUT_VARIABLE plenwick_clang_runtime_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_link_options(-shared-libsan -Wl,-rpath,${plenwick_clang_runtime_dir})
endif()

if(PLENWICK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR
      "PLENWICK_FUZZ needs clang: configure with -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage for libFuzzer everywhere; the fuzz targets link its driver.
  # Without comparison hooks: an input's bytes choose among tables of values
  # and never hold the operands the module and the host compare, so the
  # hooks would guide nothing, and they slow down every comparison in the
  # module's sample loops.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize-coverage=trace-cmp)
endif()

# Hardening, on ELF platforms.  _FORTIFY_SOURCE needs optimisation, and is left
# out of sanitized builds, whose runtime checks the unfortified calls instead.
if(PLENWICK_HARDEN AND NOT WIN32)
  add_compile_options(-fstack-protector-strong)
  if(NOT PLENWICK_SANITIZERS)
    add_compile_options(
      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  endif()
  add_link_options(-Wl,-z,relro -Wl,-z,now)
  # Executables are position independent (-fPIE, -pie), libraries -fPIC.
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
endif()
