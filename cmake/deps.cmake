# Third-party dependencies: nlohmann-json (header-only), and the OS libraries
# the platform layer calls.
find_package(Threads REQUIRED)

# nlohmann-json: for MinGW the include path holds only a link to the system's
# nlohmann folder, never the whole system include directory.
set(_nlohmann_dir /usr/include/nlohmann)
if(NOT EXISTS ${_nlohmann_dir}/json.hpp)
  message(FATAL_ERROR "nlohmann-json is missing: run scripts/setup.sh")
endif()
set(_json_inc ${CMAKE_BINARY_DIR}/deps/json-include)
file(MAKE_DIRECTORY ${_json_inc})
file(CREATE_LINK ${_nlohmann_dir} ${_json_inc}/nlohmann SYMBOLIC)
add_library(tavrolin_json INTERFACE)
target_include_directories(tavrolin_json SYSTEM INTERFACE ${_json_inc})

add_library(tavrolin_os_libs INTERFACE)
if(WIN32)
  target_link_libraries(tavrolin_os_libs INTERFACE ws2_32 iphlpapi advapi32 shell32 user32 gdi32 ole32 shlwapi ntdll
    userenv)
else()
  # libsystemd's sd-bus: the tray icon and notifications on the session bus.
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
  target_link_libraries(tavrolin_os_libs INTERFACE Threads::Threads PkgConfig::SYSTEMD)
endif()

# What only the account link's facilities use: libcurl on Linux; WinHTTP and
# the system random source (bcrypt) on Windows.
add_library(tavrolin_account_os_libs INTERFACE)
if(WIN32)
  target_link_libraries(tavrolin_account_os_libs INTERFACE winhttp bcrypt advapi32)
else()
  find_package(CURL REQUIRED)
  target_link_libraries(tavrolin_account_os_libs INTERFACE CURL::libcurl)
endif()
