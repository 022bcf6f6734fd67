# The tests of the Windows build, run under Wine through the cross-compiling emulator. The
# portable code's unit and scenario tests run as they do on Linux; tests of the POSIX
# back-ends, of natterby-sysop and those that check the caller's screen through libvterm are
# Linux-only (labelled so in the Linux build's run, and left out here).
include(${CMAKE_CURRENT_SOURCE_DIR}/linux_only.cmake)
file(GLOB_RECURSE win_unit_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/machine/*.cpp)
file(GLOB_RECURSE win_program_sources CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/runtime/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/caller/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/comm/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/term/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/sound/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/door/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/display/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/chirp/*.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/pagedeck/*.cpp)
foreach(name ${linux_only_files})
  list(REMOVE_ITEM win_unit_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  list(REMOVE_ITEM win_program_sources ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
endforeach()

add_executable(machine_tests ${win_unit_sources})
target_link_libraries(machine_tests PRIVATE machine testing GTest::gtest_main natterby_warnings)
target_compile_definitions(machine_tests PRIVATE NATTERBY_README="${PROJECT_SOURCE_DIR}/README.md")
add_executable(program_tests ${win_program_sources})
target_link_libraries(program_tests PRIVATE door term comm sound chirp_lib pagedeck_lib testing
                                            GTest::gtest_main natterby_warnings)
# The Win32 back-ends' own tests.
file(GLOB win32_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
add_executable(win32_tests ${win32_test_sources})
target_link_libraries(win32_tests PRIVATE machine testing GTest::gtest_main natterby_warnings ws2_32)
target_compile_definitions(win32_tests PRIVATE NATTERBY_MACHINE_INTERNALS)

# What sends a door a console control event in the end-to-end tests.
add_executable(console_event windows/helpers/console_event.cpp)
target_link_libraries(console_event PRIVATE natterby_warnings)
target_link_options(console_event PRIVATE -municode)

foreach(t machine_tests program_tests win32_tests)
  target_compile_options(${t} PRIVATE -include ${PROJECT_SOURCE_DIR}/testing/windows_test_shims.h)
endforeach()

# One Wine process a test program: Wine's start-up would cost more than most tests.
set(wine_env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix;WINEDEBUG=-all")
add_test(NAME wine_prefix COMMAND ${CMAKE_COMMAND} -E env ${wine_env} /usr/lib/wine/wine64 wineboot -i)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300 LABELS windows)
# Within the portable suites, the cases of Linux's own ways (linux_only.cmake).
linux_only_filter(machine_linux_only machine)
linux_only_filter(program_linux_only program)
set(machine_tests_filter "-${machine_linux_only}")
set(program_tests_filter "-${program_linux_only}")
set(win32_tests_filter "*")
foreach(t machine_tests program_tests win32_tests)
  add_test(NAME windows.${t} COMMAND ${t} --gtest_brief=1 --gtest_filter=${${t}_filter})
  set_tests_properties(windows.${t} PROPERTIES ENVIRONMENT "${wine_env}" FIXTURES_REQUIRED wine
                       TIMEOUT 600 LABELS windows)
endforeach()

# The Linux build the Windows build is compared with (the same bytes to a caller, the
# benchmarks' ratios): the release preset's door, configured and built when these tests start.
set(NATTERBY_LINUX_BUILD ${PROJECT_SOURCE_DIR}/build/release CACHE PATH
    "The Linux build the Windows build's tests compare with")
add_test(NAME linux_build
  COMMAND sh -c "{ [ -f '${NATTERBY_LINUX_BUILD}/CMakeCache.txt' ] || \
    cmake -S '${PROJECT_SOURCE_DIR}' -B '${NATTERBY_LINUX_BUILD}' -G Ninja \
      -DCMAKE_BUILD_TYPE=Release >/dev/null; } && \
    cmake --build '${NATTERBY_LINUX_BUILD}' --target natterby")
set_tests_properties(linux_build PROPERTIES FIXTURES_SETUP linux TIMEOUT 900 LABELS windows)

# The .exe files end to end, under Wine.
find_program(DEBIAN_PYTHON /usr/bin/python3)
add_test(NAME windows.e2e
  COMMAND ${DEBIAN_PYTHON} -m pytest -q -p no:cacheprovider ${CMAKE_CURRENT_SOURCE_DIR}/e2e/windows)
set_tests_properties(windows.e2e PROPERTIES
  ENVIRONMENT "NATTERBY_WIN_BIN=${PROJECT_BINARY_DIR};NATTERBY_LINUX_BIN=${NATTERBY_LINUX_BUILD};${wine_env}"
  FIXTURES_REQUIRED "wine;linux" TIMEOUT 900 LABELS windows)
