# Compiler settings shared by every target: warnings, sanitizers, ccache.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(dravik_warnings INTERFACE)
target_compile_options(dravik_warnings INTERFACE -Wall -Wextra)
if(DRAVIK_WERROR)
  target_compile_options(dravik_warnings INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12 pairs Asio's coroutine-frame operator delete with the aligned_alloc inside its operator new
  # once they are inlined (seen under ASan) and reports a mismatch that is not one: both sides go
  # through Asio's own recycling allocator, which frees with std::free.
  target_compile_options(dravik_warnings INTERFACE -Wno-mismatched-new-delete)
endif()

if(DRAVIK_SANITIZE)
  set(_san -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Coroutine frames trip clang 14's function sanitizer at compile time.
    list(APPEND _san -fno-sanitize=function)
  endif()
  add_compile_options(${_san})
  add_link_options(${_san})
endif()

if(DRAVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang")
  endif()
  set(_fuzz_flags -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function -fno-omit-frame-pointer)
  add_compile_options(${_fuzz_flags})
  add_link_options(-fsanitize=address,undefined -fno-sanitize=function)
endif()
