# The host back-ends of the Windows build: the POSIX ones of host/ are left out, and those of
# host/win32/ take their place behind the same headers.
set(posix_only
  alsa_speaker attach_console console_socket curses_screen deferred_attach_console descendants
  deferred_terminal_console host_files host_memory host_paths host_setup host_wait line_factory
  line_io line_output page_alert page_log process_runner serial_line shared_library shell_relay
  screen_replay signal_watcher stream_line sysop_folder system_problem_log tcp_endpoints
  terminal_console)
foreach(name ${posix_only})
  list(REMOVE_ITEM host_sources ${CMAKE_CURRENT_SOURCE_DIR}/host/${name}.cpp)
endforeach()
file(GLOB win32_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/host/win32/*.cpp)
list(APPEND host_sources ${win32_sources})

# Telnet linked in where its source could be had (cmake/windows.cmake).
function(natterby_windows_host target)
  natterby_windows_telnet(telnet)
  if(telnet)
    target_link_libraries(${target} PRIVATE ${telnet})
    target_compile_definitions(${target} PRIVATE NATTERBY_TELNET_LINKED)
    set_property(GLOBAL PROPERTY natterby_windows_telnet ${telnet})
  else()
    target_compile_definitions(${target} PRIVATE NATTERBY_NO_TELNET)
  endif()
endfunction()

# What the back-ends call: sockets, the sound card, job objects, the console.
function(natterby_windows_link target)
  get_property(telnet GLOBAL PROPERTY natterby_windows_telnet)
  target_link_libraries(${target} INTERFACE ${telnet} ws2_32 winmm)
endfunction()
