# Install step, run last for every component: takes the build tree's library folder off the
# runtime path of every ELF file installed so far. The build links that absolute path into every
# binary (CMAKE_BUILD_WITH_INSTALL_RPATH), so that the build tree runs in place; the installed
# copies find their libraries where the system looks.
# The manifest names files without DESTDIR.
foreach(installed IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
  set(file "$ENV{DESTDIR}${installed}")
  if(IS_SYMLINK "${file}" OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
    continue()
  endif()
  file(READ "${file}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    file(RPATH_REMOVE FILE "${file}")
  endif()
endforeach()
