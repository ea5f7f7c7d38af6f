# Warnings and sanitizers for every target of ours, through one INTERFACE target.
add_library(tavrolin_options INTERFACE)
target_compile_options(tavrolin_options INTERFACE -Wall -Wextra -Wno-unused-parameter)
if(WIN32)
  # Unicode Win32 API, no min/max macros, Windows 10 API level.
  target_compile_definitions(tavrolin_options INTERFACE UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
    _WIN32_WINNT=0x0A00 WINVER=0x0A00)
  target_link_options(tavrolin_options INTERFACE -static -static-libgcc -static-libstdc++)
endif()
if(TAVROLIN_SANITIZE STREQUAL "address")
  target_compile_options(tavrolin_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(tavrolin_options INTERFACE -fsanitize=address,undefined)
elseif(TAVROLIN_SANITIZE STREQUAL "fuzzer")
  # Coverage for libFuzzer in every target; only the harnesses link its main.
  target_compile_options(tavrolin_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(tavrolin_options INTERFACE -fsanitize=address,undefined)
elseif(TAVROLIN_SANITIZE STREQUAL "thread")
  target_compile_options(tavrolin_options INTERFACE -fsanitize=thread)
  target_link_options(tavrolin_options INTERFACE -fsanitize=thread)
endif()
