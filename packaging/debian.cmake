# The Debian package, made by `cpack -G DEB` (scripts/package): everything `cmake --install` puts
# under the prefix, installed under /usr. The libraries it needs are derived from the program by
# dpkg-shlibdeps; named here is only what no library link shows.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmor-search)
set(CPACK_PACKAGE_VENDOR "Velmor")
set(CPACK_PACKAGE_CONTACT "Velmor Search developers <velmor-search@velmor.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "search a folder tree for a piece of text")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Velmor Search is a desktop application that searches a folder tree for a"
  "piece of text. Choose a folder, type a search string and press Search: the"
  "window lists every file whose name contains the string and every line of"
  "every text file that contains it, letter case ignored, Unicode-exact, with"
  "the line numbers that editors show.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The rows' symbols are colour emoji; Qt's German texts are for the folder dialog.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-color-emoji, qt6-translations-l10n")
# The licence, in Debian's machine-readable form, where Debian looks for it (every install has it,
# so the package does too).
install(FILES "${CMAKE_CURRENT_LIST_DIR}/copyright"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/doc/velmor-search")
include(CPack)
