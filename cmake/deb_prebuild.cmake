# Run by cpack on the staged files before it packs them: Debian keeps manual
# pages compressed, with no name or time stamp in the gzip header.
file(GLOB_RECURSE pages "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*")
foreach(page IN LISTS pages)
  if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
    execute_process(COMMAND gzip -n -9 -f "${page}" RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "cannot compress ${page}")
    endif()
  endif()
endforeach()
