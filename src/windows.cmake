# The Windows build's own targets: the windows (ui/win32) and the COM component (service/windows).

# The operator's windows as Win32 dialogs (ui/win32). The dialog templates of ui/win32/dialogs.rc
# must be linked into the final DLL or program itself: a resource object in an archive is never
# pulled in, as nothing refers to it by name. So the resource script is an INTERFACE source,
# compiled (windres, which the platform enables with C++) into every binary that links the
# windows, quorvane.dll among them; a target must not add it again.
add_library(quorvane_ui STATIC ui/show_problems.cpp
  ui/win32/frm_display.cpp ui/win32/frm_wait.cpp ui/win32/look.cpp ui/win32/report_window.cpp
  ui/win32/wait_window.cpp)
target_sources(quorvane_ui INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/ui/win32/dialogs.rc)
target_include_directories(quorvane_ui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvane_ui PUBLIC quorvane_runtime user32 gdi32)

# The type library Quorvane, compiled by widl from the IDL: the .tlb the component embeds as its
# resource TYPELIB 1, and the header and identifiers of _Interface for early-bound callers
# (target quorvane_type_library).
set(quorvane_idl ${CMAKE_CURRENT_SOURCE_DIR}/service/windows/quorvane.idl)
set(quorvane_idl_out ${CMAKE_CURRENT_BINARY_DIR}/service/windows)
# The compiler and its include and library paths come from the toolchain file.
set(quorvane_widl ${QUORVANE_WIDL})
file(MAKE_DIRECTORY ${quorvane_idl_out})
add_custom_command(
  OUTPUT ${quorvane_idl_out}/quorvane.tlb ${quorvane_idl_out}/quorvane_h.h
    ${quorvane_idl_out}/quorvane_i.c
  COMMAND ${quorvane_widl} -t -o ${quorvane_idl_out}/quorvane.tlb ${quorvane_idl}
  COMMAND ${quorvane_widl} -h -o ${quorvane_idl_out}/quorvane_h.h ${quorvane_idl}
  COMMAND ${quorvane_widl} -u -o ${quorvane_idl_out}/quorvane_i.c ${quorvane_idl}
  DEPENDS ${quorvane_idl}
  COMMENT "Compiling the type library Quorvane"
  VERBATIM)
# The DISPIDs the IDL declares, as a header the build checks against the method list
# (service/windows/interface_layout.cpp).
add_custom_command(
  OUTPUT ${quorvane_idl_out}/quorvane_dispids.hpp
  COMMAND ${CMAKE_COMMAND} -DIDL=${quorvane_idl} -DOUTPUT=${quorvane_idl_out}/quorvane_dispids.hpp
    -P ${PROJECT_SOURCE_DIR}/cmake/idl-dispids.cmake
  DEPENDS ${quorvane_idl} ${PROJECT_SOURCE_DIR}/cmake/idl-dispids.cmake
  COMMENT "Reading the DISPIDs of the type library Quorvane"
  VERBATIM)
add_custom_target(quorvane_type_library_files DEPENDS ${quorvane_idl_out}/quorvane.tlb
  ${quorvane_idl_out}/quorvane_h.h ${quorvane_idl_out}/quorvane_i.c
  ${quorvane_idl_out}/quorvane_dispids.hpp)
add_library(quorvane_type_library INTERFACE)
target_sources(quorvane_type_library INTERFACE ${quorvane_idl_out}/quorvane_i.c)
target_include_directories(quorvane_type_library INTERFACE ${quorvane_idl_out})
add_dependencies(quorvane_type_library quorvane_type_library_files)

# The component library quorvane.dll: Quorvane.Interface as a COM class, with its type library and
# version as resources.
configure_file(service/windows/quorvane.rc.in ${quorvane_idl_out}/quorvane.rc @ONLY)
add_library(quorvane SHARED service/windows/component.cpp service/windows/interface_layout.cpp
  ${quorvane_idl_out}/quorvane.rc)
quorvane_component(quorvane)
set_source_files_properties(${quorvane_idl_out}/quorvane.rc PROPERTIES
  OBJECT_DEPENDS ${quorvane_idl_out}/quorvane.tlb)
target_link_libraries(quorvane PRIVATE quorvane_type_library quorvane_service quorvane_ui)
# The problem presenter is exported beside the COM entry points (QV_EXPORT), for callers that take
# the reports themselves; nothing in the library calls it, so it is pulled from its archive by name.
target_link_options(quorvane PRIVATE -Wl,--undefined=qv_set_problem_presenter)
