# The command-line tools on Windows.
# quorvane.exe: the same commands as the Linux tool from the same main.cpp; the platform's part in
# quorvane/windows. It creates objects through COM, so it links no component code.
add_executable(quorvane_cli quorvane/main.cpp quorvane/windows/platform.cpp)
set_target_properties(quorvane_cli PROPERTIES OUTPUT_NAME quorvane)
target_include_directories(quorvane_cli PRIVATE quorvane)
target_link_libraries(quorvane_cli PRIVATE quorvane_runtime quorvane_tool_options shell32)
quorvane_version_resource(quorvane_cli quorvane.exe "quorvane")

# The architecture's Windows Installer package, quorvane.msi in the build tree
# (packaging/windows/quorvane.wxs, built by wixl from the msitools packages and finished by
# packaging/windows/build-msi.cmake): the component and the tool, with the component's COM keys.
find_program(QUORVANE_WIXL wixl REQUIRED)
find_program(QUORVANE_MSIBUILD msibuild REQUIRED)
find_program(QUORVANE_MSIINFO msiinfo REQUIRED)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(quorvane_msi_arch x64)
else()
  set(quorvane_msi_arch x86)
endif()
set(quorvane_wxs ${PROJECT_SOURCE_DIR}/packaging/windows/quorvane.wxs)
set(quorvane_msi_script ${PROJECT_SOURCE_DIR}/packaging/windows/build-msi.cmake)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/quorvane.msi
  COMMAND ${CMAKE_COMMAND} -DWIXL=${QUORVANE_WIXL} -DMSIBUILD=${QUORVANE_MSIBUILD} -DMSIINFO=${QUORVANE_MSIINFO}
    -DARCH=${quorvane_msi_arch} -DVERSION=${PROJECT_VERSION} -DWXS=${quorvane_wxs}
    -DOUTPUT=${CMAKE_BINARY_DIR}/quorvane.msi -P ${quorvane_msi_script}
  # wixl finds the package's files relative to the folder it runs in.
  WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS ${quorvane_wxs} ${quorvane_msi_script} quorvane quorvane_cli
  COMMENT "Building the Windows Installer package quorvane.msi (${quorvane_msi_arch})"
  VERBATIM)
add_custom_target(quorvane_msi ALL DEPENDS ${CMAKE_BINARY_DIR}/quorvane.msi)
