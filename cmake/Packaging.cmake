# The desktop integration that `cmake --install` puts beside the program and
# the Debian package (CPack's DEB generator, run by scripts/package).
#
# packaging/changelog is the package's changelog: its newest entry names
# the version, which must be the project's, and its date and maintainer,
# which the manual page, the AppStream metadata and the package take over.

file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog tp_changelog_lines)
list(GET tp_changelog_lines 0 tp_changelog_head)
if(NOT tp_changelog_head MATCHES "^tessalypad \\(([^)]+)\\) ")
  message(FATAL_ERROR "packaging/changelog: the first line is no entry of the package tessalypad")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is version ${CMAKE_MATCH_1}, the project is "
                      "${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
set(tp_changelog_trailer "")
foreach(line ${tp_changelog_lines})
  if(line MATCHES "^ -- (.+ <[^>]+>)  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
    set(tp_changelog_trailer ${line})
    break()
  endif()
endforeach()
if(NOT tp_changelog_trailer)
  message(FATAL_ERROR "packaging/changelog: the newest entry has no trailer line with maintainer and date")
endif()
set(TP_PACKAGE_MAINTAINER ${CMAKE_MATCH_1})
set(tp_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND tp_months ${CMAKE_MATCH_3} tp_month)
math(EXPR tp_month "${tp_month} + 1")
if(tp_month LESS 10)
  set(tp_month "0${tp_month}")
endif()
set(tp_day ${CMAKE_MATCH_2})
if(tp_day LESS 10)
  set(tp_day "0${tp_day}")
endif()
set(TP_RELEASE_DATE "${CMAKE_MATCH_4}-${tp_month}-${tp_day}")

# The program's home page, for the package and the AppStream metadata: the
# maker's site, the host that the program's help links lead to.
set(TP_HOMEPAGE "https://link.korvain-systems.com/")

# Generated files: the manual page and the changelog compressed as Debian
# keeps them (gzip -9n: no name, no time stamp), the AppStream metadata.
set(tp_packaging_dir ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/resources/man/tessalypad.1.in ${tp_packaging_dir}/tessalypad.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/com.korvain.tessalypad.metainfo.xml.in
               ${tp_packaging_dir}/com.korvain.tessalypad.metainfo.xml @ONLY)
find_program(TP_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${tp_packaging_dir}/tessalypad.1.gz
  COMMAND ${TP_GZIP} -9n -c ${tp_packaging_dir}/tessalypad.1 > ${tp_packaging_dir}/tessalypad.1.gz
  DEPENDS ${tp_packaging_dir}/tessalypad.1
  COMMENT "Compressing the manual page")
add_custom_command(OUTPUT ${tp_packaging_dir}/changelog.gz
  COMMAND ${TP_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${tp_packaging_dir}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  COMMENT "Compressing the package changelog")
add_custom_target(tessalypad_packaging_files ALL
  DEPENDS ${tp_packaging_dir}/tessalypad.1.gz ${tp_packaging_dir}/changelog.gz)

install(FILES ${tp_packaging_dir}/tessalypad.1.gz DESTINATION share/man/man1)
install(FILES ${tp_packaging_dir}/com.korvain.tessalypad.metainfo.xml DESTINATION share/metainfo)
# The icon of the desktop entry at any size, beside the 64 and 128 px
# pictures that app/CMakeLists.txt installs.
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tessalypad.svg DESTINATION share/icons/hicolor/scalable/apps)
# The type of exported profiles (".tessalyPadProfile"), which the desktop
# entry opens.
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/tessalypad-mime.xml
        DESTINATION share/mime/packages RENAME tessalypad.xml)
# A ready autostart entry ("tessalypad --runinbk") for users to copy into
# ~/.config/autostart.
install(FILES ${PROJECT_SOURCE_DIR}/resources/desktop/autostart/tessalypad.desktop
        DESTINATION share/tessalypad/autostart)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${tp_packaging_dir}/changelog.gz
        DESTINATION share/doc/tessalypad)

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessalypad)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Korvain Systems GmbH")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TP_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${TP_HOMEPAGE})
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "companion program of the Tessaly keypad with LCD keys
Tessaly Pad maps the keys of the Tessaly USB keypad, whose keys are small
colour LCD screens, to actions: hotkeys, opening programs, files and web
addresses, typed text, media keys, multi-actions, sounds, folders of keys,
and keys for streaming programs and streaming services. It shows every
key's picture live on the keypad and switches profiles with the
application in front.

The package holds the program, its built-in plugins and profile templates,
the desktop entry (which also opens exported profiles), the udev rule that
gives the signed-in user access to the keypads, and an autostart entry.")
# The libraries the program links come from dpkg-shlibdeps; these are
# loaded at run time: sound playback, picture formats of the file dialogs,
# the keyring library, the desktop's opener and the font that stands in for
# Arial.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt5multimedia5-plugins, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
qt5-image-formats-plugins, libsecret-1-0, xdg-utils, fonts-liberation2")
# Recommended: the certificate authorities, without which no https request
# (services, sign-ins, update checks) finds a trusted certificate, and Qt's
# SVG support, without which the icons of applications that come as SVG
# (most of an icon theme's) are missing from the application lists.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates, libqt5svg5")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
