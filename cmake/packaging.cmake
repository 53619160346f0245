# Install layout and the Debian package (make install PREFIX=..., make package).
include(GNUInstallDirs)

install(TARGETS tavro-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/docs/man/tavro-cli.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(TARGET tavro)
  install(TARGETS tavro RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/tavro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tavro.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tavro.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
  # The window's Help looks for it beside the program, in ../share/tavro/doc.
  install(FILES ${CMAKE_SOURCE_DIR}/docs/manual.md DESTINATION ${CMAKE_INSTALL_DATADIR}/tavro/doc)
endif()
install(DIRECTORY ${CMAKE_SOURCE_DIR}/examples ${CMAKE_SOURCE_DIR}/data
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavro)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The pages the README and the manual link to, with their pictures.
install(FILES ${CMAKE_SOURCE_DIR}/docs/formats.md ${CMAKE_SOURCE_DIR}/docs/python.md
              ${CMAKE_SOURCE_DIR}/docs/workflows.md ${CMAKE_SOURCE_DIR}/docs/quality.md
              ${CMAKE_SOURCE_DIR}/docs/developer.md ${CMAKE_SOURCE_DIR}/docs/manual.md
              ${CMAKE_SOURCE_DIR}/docs/go.md
              ${CMAKE_SOURCE_DIR}/docs/window.png ${CMAKE_SOURCE_DIR}/docs/quality.png
              ${CMAKE_SOURCE_DIR}/docs/python-orthologs.png
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${CMAKE_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavro)
set(CPACK_PACKAGE_VENDOR "TAVRO++ developers")
set(CPACK_PACKAGE_CONTACT "TAVRO++ developers <tavro@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "global alignment of two undirected networks")
# CPack puts the summary first and indents the lines itself.
set(CPACK_PACKAGE_DESCRIPTION
"TAVRO++ maps every node of the smaller of two networks, such as the
protein-protein interaction networks of two species, to a distinct node of
the larger one, searching with a multithreaded genetic algorithm for the
mapping that conserves the most edges (S3, EC or ICS, optionally blended with
node similarities), with an optional simulated-annealing polish.

The package holds the window (tavro), the command line (tavro-cli), their
manual pages, the Python module tavro, example networks and real interaction
networks under /usr/share/tavro.")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
if(TARGET tavro_python)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${TAVRO_PYTHON_DEPENDS}")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
      "python3-networkx, python3-igraph, python3-pandas, python3-tqdm, python3-matplotlib")
endif()
# Depends: from the libraries the programs link (dpkg-shlibdeps, in dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)
