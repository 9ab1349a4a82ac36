# Run by cpack on the staged files before it packs them: Debian keeps manual
# pages compressed, with no name or time stamp in the gzip header.
# The staged tree is COMPONENT/PREFIX/..., so the pages lie at any depth.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
list(FILTER staged INCLUDE REGEX "/share/man/man[^/]+/[^/]+$")
foreach(page IN LISTS staged)
  if(NOT page MATCHES "\\.gz$" AND NOT IS_SYMLINK "${page}")
    execute_process(COMMAND gzip -n -9 -f "${page}" RESULT_VARIABLE status)
    if(status)
      message(FATAL_ERROR "cannot compress ${page}")
    endif()
  endif()
endforeach()
