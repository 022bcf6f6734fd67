# The Windows build (cmake/toolchains/mingw-w64.cmake): console programs that need no DLL
# Windows lacks, the telnet library built from Debian's source package, GoogleTest from
# Debian's source tree.
enable_language(C)
# The C++ run-time, libgcc and winpthread linked in; code no run reaches left out.
add_link_options(-static -Wl,--gc-sections)
# Windows 8.1 and later: the console, socket and job calls the host back-ends use.
add_compile_definitions(_WIN32_WINNT=0x0603 WINVER=0x0603 WIN32_LEAN_AND_MEAN NOMINMAX
                        UNICODE _UNICODE)

# libtelnet, from Debian's source package, unpacked into the build folder at configure time.
# Where the source cannot be had, the build has no telnet lines, and says so here and in the
# error a telnet line gives.
set(NATTERBY_TELNET_SOURCE "" CACHE PATH
    "An unpacked libtelnet source folder for the Windows build (default: apt-get source)")
function(natterby_windows_telnet out_target)
  set(folder "${NATTERBY_TELNET_SOURCE}")
  if(NOT folder)
    set(work ${CMAKE_BINARY_DIR}/libtelnet-source)
    file(GLOB found LIST_DIRECTORIES true ${work}/libtelnet-*)
    if(NOT found)
      file(MAKE_DIRECTORY ${work})
      execute_process(COMMAND apt-get source --download-only libtelnet
                      WORKING_DIRECTORY ${work} RESULT_VARIABLE fetched OUTPUT_QUIET
                      ERROR_VARIABLE why)
      file(GLOB dsc ${work}/libtelnet_*.dsc)
      if(fetched EQUAL 0 AND dsc)
        execute_process(COMMAND dpkg-source --no-check -x ${dsc}
                        WORKING_DIRECTORY ${work} RESULT_VARIABLE unpacked OUTPUT_QUIET
                        ERROR_QUIET)
      else()
        string(REGEX REPLACE "\n.*" "" why "${why}")
        message(STATUS "libtelnet: Debian's source package could not be fetched: ${why}")
      endif()
      file(GLOB found LIST_DIRECTORIES true ${work}/libtelnet-*)
    endif()
    foreach(f ${found})
      if(IS_DIRECTORY ${f})
        set(folder ${f})
      endif()
    endforeach()
  endif()
  if(NOT folder OR NOT EXISTS ${folder}/libtelnet.c)
    message(WARNING "libtelnet's source could not be had (deb-src in apt's sources, and the "
                    "package's files reachable): this Windows build has no telnet lines")
    set(${out_target} "" PARENT_SCOPE)
    return()
  endif()
  add_library(telnet_win STATIC ${folder}/libtelnet.c)
  target_include_directories(telnet_win SYSTEM PUBLIC ${folder})
  set(${out_target} telnet_win PARENT_SCOPE)
endfunction()

# GoogleTest built with the cross compiler from the source tree libgtest-dev installs.
macro(natterby_windows_gtest)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  # Its own build names GTest::gtest_main and GTest::gtest.
endmacro()
