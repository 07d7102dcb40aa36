# Sanitizer builds for the unit tests: every target gets ASan and UBSan, and
# any finding ends the program, so ctest sees it as a failure.
if(LYRO_SANITIZE)
  if(LYRO_FUZZ)
    message(FATAL_ERROR "LYRO_SANITIZE and LYRO_FUZZ are separate builds")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer builds, for the tests that share data between threads; a
# race report ends the program.
if(LYRO_SANITIZE_THREAD)
  if(LYRO_SANITIZE OR LYRO_FUZZ)
    message(FATAL_ERROR "LYRO_SANITIZE_THREAD is a build of its own")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Fuzzing builds: every target gets ASan and UBSan; fuzz targets also link libFuzzer.
if(LYRO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "LYRO_FUZZ needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # clang 14 cannot compile libstdc++ 12's <expected>; a stand-in takes its place.
  add_compile_options(-isystem ${CMAKE_CURRENT_LIST_DIR}/clang14-expected)
endif()

