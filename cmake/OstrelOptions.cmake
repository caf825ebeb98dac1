# Build flavours: OSTREL_SANITIZE = "" | address | thread.
set(OSTREL_SANITIZE "" CACHE STRING "Sanitizer build: empty, address (with undefined) or thread")
option(OSTREL_WERROR "Treat warnings as errors" OFF)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

add_compile_options(-Wall -Wextra -Wno-unused-parameter)
if(OSTREL_WERROR)
  add_compile_options(-Werror)
endif()

if(OSTREL_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(OSTREL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OSTREL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OSTREL_SANITIZE must be empty, address or thread")
endif()

# libFuzzer targets (tests/fuzz/): clang only; every library gets coverage
# instrumentation, the targets link libFuzzer's main. Built by scripts/fuzz.
option(OSTREL_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(OSTREL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREL_FUZZ needs clang (CXX=clang++)")
  endif()
  if(OSTREL_SANITIZE STREQUAL "thread")
    message(FATAL_ERROR "OSTREL_FUZZ does not go with ThreadSanitizer")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
