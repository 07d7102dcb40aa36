# Google Benchmark programs (-DLYRO_BENCH=ON; run them from a Release build).
# Included once from the top level.
include_guard(GLOBAL)
if(LYRO_BENCH)
  find_package(benchmark REQUIRED)
endif()

# lyro_bench(name source...
#            [LIBS lib...]            linked besides Google Benchmark
#            [DEFINITIONS def...]     compile definitions, e.g. program paths
#            [INCLUDES dir...]        further include folders
#            [DEPENDS target...]      targets built first (programs it starts)
#            [QML_MODULE]             a QML module goes on it: made by
#                                     qt_add_executable, and without the
#                                     warnings, which the QML compiler's
#                                     generated code does not pass
#            [NO_BENCHMARK_LIBRARY])  a timing program with a main of its own
# Does nothing unless LYRO_BENCH is on.
function(lyro_bench name)
  if(NOT LYRO_BENCH)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 B "QML_MODULE;NO_BENCHMARK_LIBRARY" ""
    "LIBS;DEFINITIONS;INCLUDES;DEPENDS")
  if(B_QML_MODULE)
    qt_add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  else()
    add_executable(${name} ${B_UNPARSED_ARGUMENTS})
  endif()
  target_link_libraries(${name} PRIVATE ${B_LIBS})
  if(NOT B_NO_BENCHMARK_LIBRARY)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
  if(B_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${B_DEFINITIONS})
  endif()
  if(B_INCLUDES)
    target_include_directories(${name} PRIVATE ${B_INCLUDES})
  endif()
  if(B_DEPENDS)
    add_dependencies(${name} ${B_DEPENDS})
  endif()
  if(NOT B_QML_MODULE)
    lyro_warnings(${name})
  endif()
endfunction()
