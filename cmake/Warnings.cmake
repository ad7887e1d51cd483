# hv_warnings(target): the project's warning level, errors when HV_WERROR is on.
function(hv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(HV_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
