# natterby_text_layout(TARGET LIST): links TARGET with the linker's own default script, in
# which LIST (input-section patterns, one per line) is read first into the program's code, so
# the sections it names come first, in its order, and the rest follow as usual; the exit code
# moves up beside the start-up code. The default
# script is taken from the installed linker at configure time, so it stays the toolchain's;
# with a linker that does not print one the target is linked as it would be anyway.
function(natterby_text_layout target list)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}_layout)
  file(MAKE_DIRECTORY ${work})
  file(WRITE ${work}/probe.cpp "int main() { return 0; }\n")
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -Wl,--verbose -Wl,--gc-sections ${NATTERBY_PACKED_RELOCS}
            probe.cpp -o probe
    WORKING_DIRECTORY ${work} OUTPUT_VARIABLE verbose ERROR_QUIET RESULT_VARIABLE failed)
  string(REGEX MATCH "\n=+\n(.*)\n=+\n" script "${verbose}")
  set(script "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\n  \\.text +:\n  {\n" text_start "${script}")
  if(failed OR NOT text_start)
    message(STATUS "${target}: the linker prints no default script; code left in link order")
    return()
  endif()
  string(REPLACE "${text_start}" "${text_start}    INCLUDE \"${list}\"\n" script "${script}")
  # The exit code beside the start-up code, not past the end of the rarely run code; a
  # section's fill pattern (ARM's is a no-op instruction) moves with it.
  string(REGEX MATCH "\n  \\.fini +:\n  {\n[^}]*}( *=0x[0-9a-f]+)?" fini "${script}")
  string(REGEX MATCH "\n  \\.init +:\n  {\n[^}]*}( *=0x[0-9a-f]+)?" init "${script}")
  if(fini AND init)
    string(REPLACE "${fini}" "" script "${script}")
    string(REPLACE "${init}" "${init}${fini}" script "${script}")
  endif()
  file(WRITE ${work}/${target}.x "${script}\n")
  target_link_options(${target} PRIVATE "LINKER:-T,${work}/${target}.x"
                      "LINKER:-Map=$<TARGET_FILE:${target}>.map")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${list} ${work}/${target}.x)
endfunction()
