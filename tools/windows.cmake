# The command-line tools on Windows.
# quorvane.exe: the same commands as the Linux tool from the same main.cpp; the platform's part in
# quorvane/windows. It creates objects through COM, so it links no component code.
add_executable(quorvane_cli quorvane/main.cpp quorvane/windows/platform.cpp)
set_target_properties(quorvane_cli PROPERTIES OUTPUT_NAME quorvane)
target_include_directories(quorvane_cli PRIVATE quorvane)
target_link_libraries(quorvane_cli PRIVATE quorvane_runtime quorvane_tool_options shell32)

# The Windows Installer package build-win/quorvane.msi (packaging/windows/quorvane.wxs, built by
# wixl from the msitools packages): the component and the tool, with the component's COM keys.
find_program(QUORVANE_WIXL wixl REQUIRED)
set(quorvane_wxs ${PROJECT_SOURCE_DIR}/packaging/windows/quorvane.wxs)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/quorvane.msi
  COMMAND ${QUORVANE_WIXL} -a x64 -D Version=${PROJECT_VERSION} -o ${CMAKE_BINARY_DIR}/quorvane.msi
    ${quorvane_wxs}
  # wixl finds the package's files relative to the folder it runs in.
  WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
  DEPENDS ${quorvane_wxs} quorvane quorvane_cli
  COMMENT "Building the Windows Installer package quorvane.msi"
  VERBATIM)
add_custom_target(quorvane_msi ALL DEPENDS ${CMAKE_BINARY_DIR}/quorvane.msi)
