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
target_link_libraries(quorvane_hostdir PUBLIC quorvane_db quorvane_host_echo
  PRIVATE gcrypt gpg-error ws2_32 bcrypt advapi32)

# quorvane-host.exe: the same commands as the Linux tool; the console's part in admin/windows.
add_executable(quorvane-host admin/main.cpp admin/windows/console.cpp)
target_link_libraries(quorvane-host PRIVATE quorvane_hostdir quorvane_xml quorvane_conversions
  quorvane_tool_options shell32)
