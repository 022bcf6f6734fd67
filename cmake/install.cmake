# What `cmake --install` puts under the prefix, the same files in the same places as the
# Debian package: the programs, the sample files, the docs, the man pages and the sysop's
# systemd user units.

install(TARGETS natterby pagedeck natterby_sysop natterby_web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# !CHIRP keeps its DOS name in the build and on its screen; installed, it takes a name a shell
# accepts without quoting (plain "chirp" is another Debian program's).
install(PROGRAMS $<TARGET_FILE:chirp> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME natterby-chirp)

install(FILES samples/CONFIG.RA samples/PAGE.SND DESTINATION ${CMAKE_INSTALL_DATADIR}/natterby)
install(FILES README.md docs/host-link.md docs/sysop-console.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The units name the programs under the prefix they are installed to, which `cmake --install
# --prefix` may choose then: they are written at install time.
foreach(unit natterby-web natterby-sysop-watch)
  install(CODE "
    set(CMAKE_INSTALL_FULL_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/contrib/systemd/${unit}.service.in\"
                   \"${PROJECT_BINARY_DIR}/systemd/${unit}.service\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/lib/systemd/user\" TYPE FILE
         FILES \"${PROJECT_BINARY_DIR}/systemd/${unit}.service\")")
endforeach()
