# Installing Varnok like any desktop program: the program and its backdrop in a directory of their own
# with a link on the PATH, the menu entry and its icon, the manual page; and CPack's Debian package of
# the same tree. Included at the end of the top-level CMakeLists.txt.
include(GNUInstallDirs)

# The program reads BackDrop.bmp from the real directory of its own file, so the two stay together
# in a directory of their own, and bin/ only holds a link to the program.
set(VARNOK_INSTALL_PKGDIR "lib/varnok" CACHE STRING "Directory, under the prefix, of the program and its backdrop")
install(TARGETS varnok RUNTIME DESTINATION ${VARNOK_INSTALL_PKGDIR})
install(FILES ${CMAKE_BINARY_DIR}/BackDrop.bmp DESTINATION ${VARNOK_INSTALL_PKGDIR})

# A relative link, so that the tree may be installed under any prefix, or staged and moved (as
# cmake --install --prefix and the package do). It is made in the build tree and installed as a link.
file(RELATIVE_PATH VARNOK_LINK_TARGET /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${VARNOK_INSTALL_PKGDIR}/varnok)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install)
file(CREATE_LINK ${VARNOK_LINK_TARGET} ${CMAKE_BINARY_DIR}/install/varnok SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install/varnok DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${CMAKE_SOURCE_DIR}/desktop/varnok.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The icon files, from the same pixels as the window's icon: a PNG of each size for the icon theme,
# and an .ico of both, which nothing here installs.
add_executable(make_icons tools/make_icons.cpp)
set_target_properties(make_icons PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
target_link_libraries(make_icons PRIVATE varnok_pictures png_file)
set(VARNOK_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(VARNOK_ICON_FILES ${VARNOK_ICON_DIR}/16x16/apps/varnok.png ${VARNOK_ICON_DIR}/32x32/apps/varnok.png
    ${VARNOK_ICON_DIR}/varnok.ico)
add_custom_command(
  OUTPUT ${VARNOK_ICON_FILES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VARNOK_ICON_DIR}/16x16/apps ${VARNOK_ICON_DIR}/32x32/apps
  COMMAND make_icons ${VARNOK_ICON_FILES}
  DEPENDS make_icons
  COMMENT "Writing the icon files"
  VERBATIM
)
add_custom_target(icons ALL DEPENDS ${VARNOK_ICON_FILES})
foreach(size 16x16 32x32)
  install(FILES ${VARNOK_ICON_DIR}/${size}/apps/varnok.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}/apps)
endforeach()

# Manual pages are installed compressed, as Debian's policy asks; man reads them so on any system.
# -n keeps the name and time out of the file, so that the same page gives the same bytes.
find_program(VARNOK_GZIP gzip REQUIRED)
set(VARNOK_MAN_PAGE ${CMAKE_BINARY_DIR}/install/varnok.6)
add_custom_command(
  OUTPUT ${VARNOK_MAN_PAGE}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/varnok.6 ${VARNOK_MAN_PAGE}
  COMMAND ${VARNOK_GZIP} -9nf ${VARNOK_MAN_PAGE}
  DEPENDS ${CMAKE_SOURCE_DIR}/docs/varnok.6
  COMMENT "Compressing the manual page"
  VERBATIM
)
add_custom_target(man_page ALL DEPENDS ${VARNOK_MAN_PAGE}.gz)
install(FILES ${VARNOK_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man6)

# The Debian package: cpack --config build/CPackConfig.cmake, or the build's package target.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME varnok)
set(CPACK_PACKAGE_VENDOR "Varnok")
set(CPACK_PACKAGE_CONTACT "Varnok Dev <dev@varnok.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "demonstration of the display adapter's hardware gamma ramp")
# The long description below the summary; CPack indents its lines as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Varnok takes the screen at 640x480 and shows a picture made to show the gamma
ramp at work: a grey step wedge, smooth ramps of each channel, colour bars and
a sunset. Keys raise and lower the red, green and blue channels of the ramp
the adapter applies to the whole screen. A click gives the desktop back with
its own mode and ramp. It needs an X11 display with RandR 1.2 or later.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
# The libraries' packages come from dpkg-shlibdeps, with the versions the program was linked
# against. The rest is what the program opens by name: fontconfig and its configuration find a font
# for "Verdana", DejaVu Sans answers it. SDL's message box for an error draws with the X server's core
# fonts, which a desktop usually has already.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fontconfig, fonts-dejavu-core")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xfonts-base")
include(CPack)

if(BUILD_TESTING)
  add_subdirectory(tests/install)
endif()
