# Fuzz targets. A LYRO_FUZZ build (clang) makes each a libFuzzer program; every
# other build makes a replay program that runs each file of the committed
# corpus once, as the ctest fuzz_replay.<corpus>, so a fixed crash stays fixed.
# Included once from the top level.
include_guard(GLOBAL)
set(LYRO_FUZZ_REPLAY_DRIVER ${PROJECT_SOURCE_DIR}/tools/lyro-tagmason/fuzz/replay_driver.cpp)

# lyro_fuzz(name source...
#           CORPUS folder             committed inputs; the ctest is named after it
#           [LIBS lib...]
#           [INCLUDES dir...])
function(lyro_fuzz name)
  cmake_parse_arguments(PARSE_ARGV 1 F "" "CORPUS" "LIBS;INCLUDES")
  if(NOT F_CORPUS)
    message(FATAL_ERROR "lyro_fuzz(${name}) needs its CORPUS folder")
  endif()
  if(LYRO_FUZZ)
    set(target ${name})
    add_executable(${target} ${F_UNPARSED_ARGUMENTS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target ${name}_replay)
    add_executable(${target} ${F_UNPARSED_ARGUMENTS} ${LYRO_FUZZ_REPLAY_DRIVER})
    lyro_warnings(${target})
    get_filename_component(corpus ${F_CORPUS} NAME)
    add_test(NAME fuzz_replay.${corpus} COMMAND ${target} ${F_CORPUS})
    set_tests_properties(fuzz_replay.${corpus} PROPERTIES TIMEOUT 600)
  endif()
  target_link_libraries(${target} PRIVATE ${F_LIBS})
  if(F_INCLUDES)
    target_include_directories(${target} PRIVATE ${F_INCLUDES})
  endif()
endfunction()
