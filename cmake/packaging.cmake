# Installation layout and the Debian package.
#
# The application folder holds the program, the talbase tool and the suite's
# module programs; the self-update and module update write into it, so it is
# a folder of its own under /opt rather than spread over /usr.
# `cmake --install build --prefix STAGE` lays out STAGE/opt/talmeno,
# STAGE/usr/share/... and STAGE/etc/xdg/autostart; the package installs to /.

if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
    set(CMAKE_INSTALL_PREFIX "/" CACHE PATH "Install root" FORCE)
endif()

set(TALMENO_APP_DIR "opt/talmeno" CACHE STRING "Application folder, relative to the install root")
set(TALMENO_PACKAGING_DIR ${CMAKE_SOURCE_DIR}/packaging)

install(TARGETS talmeno talbase-tool RUNTIME DESTINATION ${TALMENO_APP_DIR})
install(FILES ${TALMENO_PACKAGING_DIR}/talbase.ini.example DESTINATION ${TALMENO_APP_DIR})

# Desktop entries name the installed program by its full path.
set(TALMENO_INSTALLED_PROGRAM "/${TALMENO_APP_DIR}/talmeno")
configure_file(${TALMENO_PACKAGING_DIR}/talmeno.desktop.in
    ${CMAKE_BINARY_DIR}/packaging/talmeno.desktop @ONLY)
configure_file(${TALMENO_PACKAGING_DIR}/talmeno-autostart.desktop.in
    ${CMAKE_BINARY_DIR}/packaging/autostart/talmeno.desktop @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/packaging/talmeno.desktop DESTINATION usr/share/applications)
# A tray shell starts with the desktop session.
install(FILES ${CMAKE_BINARY_DIR}/packaging/autostart/talmeno.desktop DESTINATION etc/xdg/autostart)
install(FILES ${TALMENO_PACKAGING_DIR}/talmeno.svg DESTINATION usr/share/icons/hicolor/scalable/apps)
# Panels and menus that take no SVG, or pick a size of their own, find the
# icon at the sizes the hicolor theme lists; rendered from the SVG here.
find_program(TALMENO_RSVG_CONVERT rsvg-convert REQUIRED)
set(TALMENO_ICON_SIZES 16 22 24 32 48 64 128)
set(talmeno_icons)
foreach(size IN LISTS TALMENO_ICON_SIZES)
    set(png ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}/talmeno.png)
    add_custom_command(OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging/icons/${size}x${size}
        COMMAND ${TALMENO_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TALMENO_PACKAGING_DIR}/talmeno.svg
        DEPENDS ${TALMENO_PACKAGING_DIR}/talmeno.svg
        COMMENT "Rendering the ${size}x${size} icon"
        VERBATIM)
    list(APPEND talmeno_icons ${png})
    install(FILES ${png} DESTINATION usr/share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(talmeno-icons ALL DEPENDS ${talmeno_icons})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talmeno)
set(CPACK_PACKAGE_VENDOR "Talmeno")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${TALMENO_FILE_DESCRIPTION}: sign-in, tray menu and updates of the Talmeno suite")
set(CPACK_PACKAGE_CONTACT "Talmeno packaging <packaging@talmeno.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (a Qt plugin and its client library; libcurl on the
# first FTP transfer), so dpkg-shlibdeps cannot see them.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-mysql, libmariadb3, libcurl4")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")
include(CPack)
