# Warnings shared by every target of the project.
function(lyro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wnull-dereference
    -Wimplicit-fallthrough -Wconversion)
  if(LYRO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
