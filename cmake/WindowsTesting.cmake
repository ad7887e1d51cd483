# Tests of the Windows build, cross-compiled on Linux: each test program is one ctest entry
# run under Wine (CMAKE_CROSSCOMPILING_EMULATOR, scripts/wine-run). Listing every case the
# way gtest_discover_tests does would start Wine once more per binary at build time and once
# per case at test time.
set(HV_TESTS_UNDER_WINE OFF)
if(WIN32 AND CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(HV_TESTS_UNDER_WINE ON)
endif()

# hv_target_path(out path): path as the test program sees it. Wine shows the Linux root as
# drive Z:, so an absolute Linux path becomes Z:/...; elsewhere the path is left as it is.
function(hv_target_path out path)
  if(HV_TESTS_UNDER_WINE AND path MATCHES "^/")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The drive a test program sees the Linux root on, for paths made by generator expressions.
set(HV_TARGET_DRIVE "")
if(HV_TESTS_UNDER_WINE)
  set(HV_TARGET_DRIVE "Z:")
endif()

# The environment of a test under Wine: the build's prefix, and no Wine debug output.
set(HV_WINE_TEST_ENV "WINEPREFIX=${HV_WINE_PREFIX}" "WINEDEBUG=-all")

# hv_add_wine_test(target label): the whole program as one test, bounded in time.
function(hv_add_wine_test target label)
  add_test(NAME ${target} COMMAND ${target} --gtest_color=no)
  set_tests_properties(${target} PROPERTIES
      LABELS "${label};windows"
      TIMEOUT 300
      ENVIRONMENT "${HV_WINE_TEST_ENV}")
endfunction()
