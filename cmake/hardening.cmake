# Hardening of the programs built for use: stack protector, checked string and memory
# functions, position-independent executable, read-only relocations bound at start-up. These
# are the flags a Debian package is expected to carry.
#
# Included from the top-level CMakeLists.txt before the first target. Left out of the
# sanitizer and fuzzing builds, whose instrumentation does the checking there.

option(TARVEN_HARDEN "Build with the hardening flags (stack protector, fortify, PIE, RELRO, BIND_NOW)" ON)

if(TARVEN_HARDEN AND NOT TARVEN_SANITIZE AND NOT TARVEN_BUILD_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES CXX)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)

  add_compile_options(-fstack-protector-strong)
  # Position-independent code would otherwise let a shared library replace any of our functions
  # at load time, which stops the compiler inlining calls between them; the code only ever goes
  # into our own executables.
  add_compile_options(-fno-semantic-interposition)
  # The checked functions need the optimiser; a build without it would only warn.
  add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
