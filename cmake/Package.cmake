# The Debian package of the hub (scripts/package): the installed tree of app/CMakeLists.txt,
# with the shared libraries' packages found by dpkg-shlibdeps and what the hub loads or runs
# without linking to it named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelpdrum-hub)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "KelpDrum Hub: the phone's hub on this computer")
set(CPACK_PACKAGE_CONTACT "KelpDrum <hub@kelpdrum.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the package's own prefix, so the desktop entry names /usr/bin.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The SVG icon engine and the fonts every label uses (the xcb and offscreen platform
# plugins come with libqt6gui6, which dpkg-shlibdeps names).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-noto-cjk, fonts-material-design-icons-iconfont")
# What opens pages, files and folders (xdg-open), the terminal the logins run in, the vision
# tools' sandbox and its network, Qt's own Chinese texts, the accessibility bus.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "xdg-utils, x-terminal-emulator, bubblewrap, slirp4netns, qt6-translations-l10n, at-spi2-core")
include(CPack)
