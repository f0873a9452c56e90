# The command-line tools on Windows.
# quorvane.exe: the same commands as the Linux tool from the same main.cpp; the platform's part in
# quorvane/windows. It creates objects through COM, so it links no component code.
add_executable(quorvane_cli quorvane/main.cpp quorvane/windows/platform.cpp)
set_target_properties(quorvane_cli PROPERTIES OUTPUT_NAME quorvane)
target_include_directories(quorvane_cli PRIVATE quorvane)
target_link_libraries(quorvane_cli PRIVATE quorvane_runtime quorvane_tool_options shell32)
