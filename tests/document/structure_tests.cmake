# The chapter and structure suites judge with the MP4 fixtures and outside
# readers of tests/media (header only) and hand reviews through a QJSEngine.
find_package(Qt6 6.4 REQUIRED COMPONENTS Qml)
foreach(suite document_chapters_test document_structure_test)
  if(TARGET ${suite})
    target_include_directories(${suite} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../media)
    target_link_libraries(${suite} PRIVATE Qt6::Qml)
  endif()
endforeach()
