# The Windows build's own targets: the windows (ui/win32) and the COM component (service/windows).

# The type library Quorvane, compiled by widl from the IDL: the .tlb the component embeds as its
# resource TYPELIB 1, and the header and identifiers of _Interface for early-bound callers
# (target quorvane_type_library).
set(quorvane_idl ${CMAKE_CURRENT_SOURCE_DIR}/service/windows/quorvane.idl)
set(quorvane_idl_out ${CMAKE_CURRENT_BINARY_DIR}/service/windows)
set(quorvane_widl widl --win64 -I/usr/include/wine/wine/windows
  -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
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
add_custom_target(quorvane_type_library_files DEPENDS ${quorvane_idl_out}/quorvane.tlb
  ${quorvane_idl_out}/quorvane_h.h ${quorvane_idl_out}/quorvane_i.c)
add_library(quorvane_type_library INTERFACE)
target_sources(quorvane_type_library INTERFACE ${quorvane_idl_out}/quorvane_i.c)
target_include_directories(quorvane_type_library INTERFACE ${quorvane_idl_out})
add_dependencies(quorvane_type_library quorvane_type_library_files)

# The component library quorvane.dll: Quorvane.Interface as a COM class, with its type library and
# version as resources. It links once the Win32 windows (quorvane_ui) and the MSXML document are
# in the tree; until then configuring says that it is left out.
get_target_property(quorvane_xml_sources quorvane_xml SOURCES)
if(NOT TARGET quorvane_ui OR NOT quorvane_xml_sources MATCHES "msxml/")
  message(WARNING "quorvane.dll is not built: it needs quorvane_ui and the MSXML document")
else()
  configure_file(service/windows/quorvane.rc.in ${quorvane_idl_out}/quorvane.rc @ONLY)
  add_library(quorvane SHARED service/windows/component.cpp ${quorvane_idl_out}/quorvane.rc)
  quorvane_component(quorvane)
  set_source_files_properties(${quorvane_idl_out}/quorvane.rc PROPERTIES
    OBJECT_DEPENDS ${quorvane_idl_out}/quorvane.tlb)
  target_link_libraries(quorvane PRIVATE quorvane_type_library quorvane_service quorvane_ui)
  # The problem presenter is exported beside the COM entry points (QV_EXPORT), for callers that take
  # the reports themselves; nothing in the library calls it, so it is pulled from its archive by
  # name.
  target_link_options(quorvane PRIVATE -Wl,--undefined=qv_set_problem_presenter)
endif()
