// Values written into the program when it is built: the version (the project's
// in CMakeLists.txt) and the CMake cache variables TAVROLIN_WEB_BASE_URL and
// TAVROLIN_API_BASE_URL (empty means no account service).
#pragma once

namespace tavrolin::records::build_config {

inline constexpr const char* VERSION = TAVROLIN_BUILD_VERSION;
inline constexpr const char* WEB_BASE_URL = TAVROLIN_BUILD_WEB_BASE_URL;
inline constexpr const char* API_BASE_URL = TAVROLIN_BUILD_API_BASE_URL;

}  // namespace tavrolin::records::build_config
