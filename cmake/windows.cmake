# What a Windows build adds: the Win32 headers without their rarely used parts and without the
# min and max macros, and a ready wine prefix for running the built programs where they were
# built (see the toolchain file).
target_compile_definitions(tarven_core PUBLIC WIN32_LEAN_AND_MEAN NOMINMAX)

if(TARVEN_WINE_PREFIX AND NOT EXISTS ${TARVEN_WINE_PREFIX}/system.reg)
  message(STATUS "Making the wine prefix ${TARVEN_WINE_PREFIX}")
  execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init
                  RESULT_VARIABLE tarven_wineboot OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${TARVEN_WINE_PREFIX}
                          ${TARVEN_WINESERVER} -w)
  if(NOT tarven_wineboot EQUAL 0 OR NOT EXISTS ${TARVEN_WINE_PREFIX}/system.reg)
    message(FATAL_ERROR "wine could not make its prefix in ${TARVEN_WINE_PREFIX}")
  endif()
endif()
