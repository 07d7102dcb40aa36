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

# lyro_fuzz_target(name source...) — a libFuzzer program over the static library.
function(lyro_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE lyro-tagmason-static)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()

# clang before 16 cannot choose between the constrained destructors of
# libstdc++ 12's std::expected, and the header hides itself from such a
# compiler. The fuzz build gets a copy with one plain destructor instead.
if(LYRO_FUZZ AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  file(GLOB _lyro_expected_candidates /usr/include/c++/*/expected)
  list(SORT _lyro_expected_candidates COMPARE NATURAL)
  list(POP_BACK _lyro_expected_candidates _lyro_expected)
  if(_lyro_expected)
    file(READ ${_lyro_expected} _lyro_text)
    string(REPLACE "#if __cplusplus > 202002L && __cpp_concepts >= 202002L" "#if __cplusplus > 202002L"
      _lyro_text "${_lyro_text}")
    string(REGEX REPLACE "constexpr ~expected\\(\\) = default;[ \t\r\n]*constexpr ~expected\\(\\)[ \t\r\n]*requires \\([^{]*{"
      "constexpr ~expected()\n      {" _lyro_text "${_lyro_text}")
    file(WRITE ${CMAKE_BINARY_DIR}/lyro-clang-compat/expected "${_lyro_text}")
    include_directories(BEFORE SYSTEM ${CMAKE_BINARY_DIR}/lyro-clang-compat)
  endif()
endif()
