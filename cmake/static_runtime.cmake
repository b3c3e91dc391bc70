# The C++ runtime linked into the programs (-static-libstdc++ -static-libgcc): a run then maps
# no libstdc++, libgcc_s or libm and the dynamic loader resolves no C++ symbols, which is most
# of what start-up costs a one-message run. The C library stays shared, so that its security
# fixes reach the program and the package depends on libc6 alone.
#
# Included from the top-level CMakeLists.txt; tarven_link_runtime(target) applies it to one
# program. Left out of the sanitizer and fuzzing builds, whose runtimes expect the shared one.

option(TARVEN_STATIC_RUNTIME "Link the C++ runtime into the programs (-static-libstdc++ -static-libgcc)" ON)

set(tarven_static_runtime OFF)
if(TARVEN_STATIC_RUNTIME AND NOT TARVEN_SANITIZE AND NOT TARVEN_BUILD_FUZZ
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT WIN32 AND NOT APPLE)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-libstdc++ -static-libgcc)
  check_cxx_source_compiles([[
    #include <string>
    int main(int argc, char**) { return static_cast<int>(std::string(argc, 'x').size()); }
  ]] tarven_static_runtime_links)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(tarven_static_runtime ${tarven_static_runtime_links})
endif()

function(tarven_link_runtime target)
  if(tarven_static_runtime)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
