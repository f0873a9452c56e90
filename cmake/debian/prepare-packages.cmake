# Run by CPack on the staged files of every package before it packs them.
#
# 1. Splits the debug symbols off every ELF file into a build-id folder beside the packages
#    (PACKAGES/debug/.build-id/NN/REST.debug, with a debug link in the file), then strips the file
#    as Debian's own packages are stripped: no symbols but those a library exports, and no
#    compiler identification (.comment, .note).
# 2. Works out the library packages' Depends with dpkg-shlibdeps here: CPack's own run of it
#    would also give those packages scripts that call ldconfig, which their ldconfig trigger does.
find_program(QUORVANE_OBJCOPY objcopy REQUIRED)
find_program(QUORVANE_READELF readelf REQUIRED)
find_program(QUORVANE_SHLIBDEPS dpkg-shlibdeps REQUIRED)
set(debug_root "${CPACK_PACKAGE_DIRECTORY}/debug")

function(quorvane_split_debug file)
  execute_process(COMMAND env LC_ALL=C "${QUORVANE_READELF}" -n "${file}"
    OUTPUT_VARIABLE notes COMMAND_ERROR_IS_FATAL ANY)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build ID")
  endif()
  set(debug "${debug_root}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  get_filename_component(folder "${debug}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(file MATCHES "\\.so(\\.[0-9]+)*$")
    set(strip --strip-unneeded)
  else()
    set(strip --strip-all)
  endif()
  execute_process(COMMAND "${QUORVANE_OBJCOPY}" --only-keep-debug --compress-debug-sections
    "${file}" "${debug}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${QUORVANE_OBJCOPY}" ${strip} --remove-section=.comment
    --remove-section=.note "--add-gnu-debuglink=${debug}" "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

function(quorvane_elf_files folder out)
  file(GLOB_RECURSE staged LIST_DIRECTORIES false "${folder}/*")
  set(found)
  foreach(file IN LISTS staged)
    if(IS_SYMLINK "${file}")
      continue()
    endif()
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND found "${file}")
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${debug_root}")
quorvane_elf_files("${CPACK_TEMPORARY_DIRECTORY}" elf_files)
foreach(file IN LISTS elf_files)
  quorvane_split_debug("${file}")
endforeach()

foreach(component IN ITEMS runtime component)
  quorvane_elf_files("${CPACK_TEMPORARY_DIRECTORY}/${component}" libraries)
  set(work "${CPACK_TEMPORARY_DIRECTORY}/shlibdeps-${component}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  # The project's own libraries are found in the build folder and have no shlibs file installed;
  # their packages are named in the Depends already.
  execute_process(COMMAND "${QUORVANE_SHLIBDEPS}" "-l${CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS}"
    --ignore-missing-info -O ${libraries}
    WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE substvars OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_VARIABLE complaints RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-shlibdeps failed on ${libraries}: ${complaints}")
  endif()
  file(REMOVE_RECURSE "${work}")
  string(REGEX REPLACE "^.*Depends=" "" depends "${substvars}")
  string(TOUPPER "${component}" upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}, ${depends}")
  string(REGEX REPLACE "^, " "" CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS
    "${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}")
endforeach()
