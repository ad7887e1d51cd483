# hv_warnings(target [STRICT]): the project's warning level, errors when HV_WERROR is on.
# STRICT adds the warnings on narrowing and on names that hide others, for code whose size
# arithmetic and names have been made clean of them.
function(hv_warnings target)
  cmake_parse_arguments(W "STRICT" "" "" ${ARGN})
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(W_STRICT)
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion -Wshadow)
  endif()
  if(HV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
