# Run by CPack on its staging tree before packing: strips programs, the
# shared library, the GStreamer plugin and the static library as Debian's
# dh_strip does, dropping the compilers' .comment notes as well.
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(file IN LISTS staged)
  if(IS_SYMLINK "${file}")
    continue()
  elseif(file MATCHES "/bin/[^/]+$" OR file MATCHES "\\.so\\.[0-9.]+$" OR file MATCHES "/gstreamer-1.0/[^/]+\\.so$")
    set(how --strip-unneeded)
  elseif(file MATCHES "\\.a$")
    set(how --strip-debug --enable-deterministic-archives)
  else()
    continue()
  endif()
  execute_process(COMMAND strip --remove-section=.comment --remove-section=.note ${how} "${file}"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
