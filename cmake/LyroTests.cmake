# GoogleTest programs and the kill tests, registered with CTest. Included once
# from the top level, so every folder registers its tests the same way.
include_guard(GLOBAL)
include(GoogleTest)

# lyro_gtest(name source...
#            [LIBS lib...]               linked besides GoogleTest
#            [MAIN source]               a main of its own (a Qt application
#                                        object) instead of gtest_main
#            [OWN_MAIN]                  the sources hold main
#            [QML_MODULE]                a QML module goes on it: made by
#                                        qt_add_executable, and without the
#                                        warnings, which the QML compiler's
#                                        generated code does not pass
#            [DEFINITIONS def...]        compile definitions, e.g. program paths
#            [INCLUDES dir...]           further include folders
#            [DEPENDS target...]         targets built first (programs it starts)
#            [ENVIRONMENT VAR=value...]  environment of every discovered test
#            [FIXTURES fixture...]       CTest fixtures the tests need
#            [RESOURCE_LOCK lock...]     CTest resources the tests hold alone
#            [TIMEOUT seconds])          per test; 600 unless given
# One GoogleTest program; its cases are discovered after the build and show in
# ctest as Suite.Case.
function(lyro_gtest name)
  cmake_parse_arguments(PARSE_ARGV 1 T "QML_MODULE;OWN_MAIN" "MAIN;TIMEOUT"
    "LIBS;DEFINITIONS;INCLUDES;DEPENDS;ENVIRONMENT;FIXTURES;RESOURCE_LOCK")
  if(T_QML_MODULE)
    qt_add_executable(${name} ${T_UNPARSED_ARGUMENTS} ${T_MAIN})
  else()
    add_executable(${name} ${T_UNPARSED_ARGUMENTS} ${T_MAIN})
  endif()
  if(T_MAIN OR T_OWN_MAIN)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  endif()
  if(T_DEFINITIONS)
    target_compile_definitions(${name} PRIVATE ${T_DEFINITIONS})
  endif()
  if(T_INCLUDES)
    target_include_directories(${name} PRIVATE ${T_INCLUDES})
  endif()
  if(T_DEPENDS)
    add_dependencies(${name} ${T_DEPENDS})
  endif()
  if(NOT T_QML_MODULE)
    lyro_warnings(${name})
  endif()

  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(properties TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests (CMake 3.25) passes each element of a list-valued
  # property as an argument of its own; one value each goes through it, more
  # are set by the CTest include file below.
  foreach(property FIXTURES_REQUIRED:FIXTURES RESOURCE_LOCK:RESOURCE_LOCK ENVIRONMENT:ENVIRONMENT)
    string(REPLACE ":" ";" pair ${property})
    list(GET pair 0 ctest_property)
    list(GET pair 1 argument)
    list(LENGTH T_${argument} count)
    if(count EQUAL 1)
      list(APPEND properties ${ctest_property} ${T_${argument}})
    elseif(count GREATER 1)
      list(APPEND multi_valued ${ctest_property})
      string(APPEND set_properties "    ${ctest_property} \"${T_${argument}}\"\n")
    endif()
  endforeach()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(multi_valued)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${include_file}
      "if(DEFINED ${name}_TESTS AND NOT \"\${${name}_TESTS}\" STREQUAL \"\")\n"
      "  set_tests_properties(\${${name}_TESTS} PROPERTIES\n${set_properties}  )\n"
      "endif()\n")
    # Runs after the discovered list, which gtest_discover_tests added first.
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  endif()
endfunction()

# lyro_kill_test(name source...
#                HELPER helper HELPER_SOURCES source... HELPER_LIBS lib...
#                HELPER_DEFINITION MACRO
#                [any lyro_gtest option])
# A test program that starts a helper program running one save and kills it at
# chosen moments. The helper's path reaches the test as MACRO="path".
function(lyro_kill_test name)
  cmake_parse_arguments(PARSE_ARGV 1 K "" "HELPER;HELPER_DEFINITION" "HELPER_SOURCES;HELPER_LIBS")
  if(NOT K_HELPER OR NOT K_HELPER_SOURCES OR NOT K_HELPER_DEFINITION)
    message(FATAL_ERROR "lyro_kill_test(${name}) needs HELPER, HELPER_SOURCES and HELPER_DEFINITION")
  endif()
  add_executable(${K_HELPER} ${K_HELPER_SOURCES})
  target_link_libraries(${K_HELPER} PRIVATE ${K_HELPER_LIBS})
  lyro_warnings(${K_HELPER})
  lyro_gtest(${name} ${K_UNPARSED_ARGUMENTS}
    DEFINITIONS ${K_HELPER_DEFINITION}="$<TARGET_FILE:${K_HELPER}>"
    DEPENDS ${K_HELPER})
endfunction()
