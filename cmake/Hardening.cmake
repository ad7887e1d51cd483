# The hardening Debian builds its packages with, for the builds we hand out: checked libc
# calls where the compiler knows a buffer's size (needs optimisation), stack canaries, and a
# read-only relocation table. The sanitizer build checks far more and goes without; the
# Windows build's linker and C library know none of these.
if(NOT HV_SANITIZE AND NOT WIN32)
  add_compile_options(-fstack-protector-strong
                      "$<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()
