# plenwick_host_functions(TARGET): a program that takes the address of every
# function declared by the headers of the host built here (host/, the minimal
# host's include/ and testing/, and the file library's when it is built), so
# that it links only when each of them is defined for this platform, and
# says so when run.  Its source is written by tests/package/host_functions.py.
function(plenwick_host_functions target)
  find_program(PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  set(dirs ${PROJECT_SOURCE_DIR}/host ${PROJECT_SOURCE_DIR}/minihost/include
    ${PROJECT_SOURCE_DIR}/minihost/testing)
  set(libraries velmor_minihost_testing)
  if(TARGET VelmorAudioFile)
    list(APPEND dirs ${PROJECT_SOURCE_DIR}/minihost/audiofile/include)
    list(APPEND libraries VelmorAudioFile)
  endif()
  set(headers)
  foreach(dir ${dirs})
    file(GLOB found CONFIGURE_DEPENDS ${dir}/*.h)
    list(SORT found)
    list(APPEND headers ${found})
  endforeach()
  set(script ${PROJECT_SOURCE_DIR}/tests/package/host_functions.py)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(OUTPUT ${source}
    COMMAND ${PYTHON3} ${script} ${source} ${headers}
    DEPENDS ${script} ${headers}
    COMMENT "Writing ${target}.cpp from the host's headers"
    VERBATIM)
  add_executable(${target} ${source})
  target_link_libraries(${target} PRIVATE ${libraries})
endfunction()
