# The stand-in host on Windows: its directory over ODBC, its COM login component and facades.
# How refusal texts of the login component and the facades repeat a caller's value.
add_library(quorvane_host_echo STATIC directory/echoed_value.cpp)
target_include_directories(quorvane_host_echo PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
  PRIVATE ${PROJECT_SOURCE_DIR}/src)

# The directory through Windows ODBC; its files private by their access lists, its password
# hashes through libgcrypt's Argon2 (static, with libgpg-error; they need Winsock), its random
# bytes from the system's generator.
add_library(quorvane_hostdir STATIC directory/host_directory.cpp directory/account_database.cpp
  directory/password_text.cpp directory/windows/private_files.cpp
  directory/windows/password_hash.cpp)
target_include_directories(quorvane_hostdir PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvane_hostdir PUBLIC quorvane_db quorvane_conversions quorvane_host_echo
  PRIVATE gcrypt gpg-error ws2_32 bcrypt advapi32)

# The login component and the two product facades are COM in-process servers, from the same
# sources as on Linux, under the same ProgIDs and CLSIDs.
add_library(quorvane_hostlogin SHARED login/host_login.cpp)
quorvane_component(quorvane_hostlogin)
set_target_properties(quorvane_hostlogin PROPERTIES OUTPUT_NAME quorvane-hostlogin)
target_link_libraries(quorvane_hostlogin PRIVATE quorvane_hostdir quorvane_conversions quorvane_runtime)
quorvane_version_resource(quorvane_hostlogin quorvane-hostlogin.dll "Quorvane.HostLogin")

# quorvane-host.exe: the same commands as the Linux tool; the console's part in admin/windows.
add_executable(quorvane-host admin/main.cpp admin/windows/console.cpp)
target_link_libraries(quorvane-host PRIVATE quorvane_hostdir quorvane_xml quorvane_conversions
  quorvane_tool_options shell32)
quorvane_version_resource(quorvane-host quorvane-host.exe "quorvane-host")

# The two product facades: one voucher engine, one library per side.
add_library(quorvane_facade STATIC facades/product_facade.cpp)
target_link_libraries(quorvane_facade PUBLIC quorvane_db quorvane_xml quorvane_conversions
  quorvane_host_echo)
set(quorvane_facade_purchase_progid TEMO.clsProductFacade)
set(quorvane_facade_sales_progid LIRN.clsProductFacade)
foreach(side purchase sales)
  add_library(quorvane_facade_${side} SHARED facades/${side}_facade.cpp)
  set_target_properties(quorvane_facade_${side} PROPERTIES OUTPUT_NAME quorvane-facade-${side})
  target_link_libraries(quorvane_facade_${side} PRIVATE quorvane_facade quorvane_runtime)
  quorvane_component(quorvane_facade_${side})
  quorvane_version_resource(quorvane_facade_${side} quorvane-facade-${side}.dll
    ${quorvane_facade_${side}_progid})
endforeach()
