# The installed layout (GNUInstallDirs) and the Debian package made of it
# (CPack's DEB generator, scripts/package). Every file is named after the
# application's identifier or the package's name; nothing else is read at
# run time, the page is embedded. The package's name and the WSL stand-in's
# folder come from cmake/install_layout.cmake.
include(cmake/install_layout.cmake)
set(KVH_APP_ID example.korvanta.vovazhelmora)
# The date of the release that project() names: the first eight digits of
# its build id, said once in src/core/build_info.hpp; as YYYY-MM-DD for the
# AppStream record and the manual page (KVH_RELEASE_DATE), and as RFC 2822
# for the changelog (KVH_RELEASE_CHANGELOG_DATE).
function(kvh_release_dates header)
  file(STRINGS ${header} line REGEX "kReleaseBuildId = ")
  if(NOT line MATCHES "\"(([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])[0-9][0-9][0-9][0-9][0-9][0-9])\"")
    message(FATAL_ERROR "${header} gives no build id of 14 digits (kReleaseBuildId)")
  endif()
  set(year ${CMAKE_MATCH_2})
  set(month_text ${CMAKE_MATCH_3})
  set(day_text ${CMAKE_MATCH_4})
  # Without their leading zero, which math() would not read as decimal.
  math(EXPR month "1${month_text} - 100")
  math(EXPR day "1${day_text} - 100")
  math(EXPR month_index "${month} - 1")
  # The day of the week (Sakamoto's method), 0 for Sunday.
  set(shifts 0 3 2 5 0 3 5 1 4 6 2 4)
  list(GET shifts ${month_index} shift)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${shift} + ${day}) % 7")
  set(weekdays Sun Mon Tue Wed Thu Fri Sat)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(GET weekdays ${weekday} weekday_name)
  list(GET months ${month_index} month_name)
  set(KVH_RELEASE_DATE ${year}-${month_text}-${day_text} PARENT_SCOPE)
  set(KVH_RELEASE_CHANGELOG_DATE "${weekday_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()
set(kvh_build_info ${CMAKE_SOURCE_DIR}/src/core/build_info.hpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${kvh_build_info})
kvh_release_dates(${kvh_build_info})
set(KVH_MAINTAINER "Korvanta <contact@korvanta.example>")
set(kvh_packaging ${CMAKE_SOURCE_DIR}/packaging)
set(kvh_packaged ${CMAKE_BINARY_DIR}/packaging)

install(TARGETS korvanta-vovaz-helmora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS kvh_wsl_standin RUNTIME DESTINATION ${KVH_STANDIN_INSTALL_DIR} COMPONENT standin EXCLUDE_FROM_ALL)
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/wsl DESTINATION ${KVH_STANDIN_INSTALL_DIR}
        COMPONENT standin EXCLUDE_FROM_ALL)

# The menu entry, the icons and the AppStream record.
install(FILES ${kvh_packaging}/${KVH_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${KVH_ICON_SVG} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
foreach(size ${KVH_ICON_SIZES})
  install(FILES ${KVH_ICON_DIR}/${size}.png RENAME ${KVH_APP_ID}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
configure_file(${kvh_packaging}/${KVH_APP_ID}.metainfo.xml.in ${kvh_packaged}/${KVH_APP_ID}.metainfo.xml @ONLY)
install(FILES ${kvh_packaged}/${KVH_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# What Debian asks of every package: the copyright, the changelog and the
# manual page (the last two compressed as dpkg does, without a time stamp),
# and the reasons for the lintian warnings that stay.
configure_file(${kvh_packaging}/changelog.in ${kvh_packaged}/changelog @ONLY)
configure_file(${kvh_packaging}/${KVH_DEB_NAME}.1.in ${kvh_packaged}/${KVH_DEB_NAME}.1 @ONLY)
add_custom_command(
  OUTPUT ${kvh_packaged}/changelog.gz ${kvh_packaged}/${KVH_DEB_NAME}.1.gz
  COMMAND gzip -9nc ${kvh_packaged}/changelog > ${kvh_packaged}/changelog.gz
  COMMAND gzip -9nc ${kvh_packaged}/${KVH_DEB_NAME}.1 > ${kvh_packaged}/${KVH_DEB_NAME}.1.gz
  DEPENDS ${kvh_packaged}/changelog ${kvh_packaged}/${KVH_DEB_NAME}.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(kvh_package_docs ALL DEPENDS ${kvh_packaged}/changelog.gz ${kvh_packaged}/${KVH_DEB_NAME}.1.gz)
set(kvh_docdir ${CMAKE_INSTALL_DATADIR}/doc/${KVH_DEB_NAME})
install(FILES ${kvh_packaging}/copyright ${kvh_packaged}/changelog.gz DESTINATION ${kvh_docdir})
install(FILES ${kvh_packaged}/${KVH_DEB_NAME}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${kvh_packaging}/lintian-overrides RENAME ${KVH_DEB_NAME}
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# The Debian package: scripts/package runs cpack in the Release tree, the
# test command in the test tree.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${KVH_DEB_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Korvanta)
set(CPACK_PACKAGE_CONTACT ${KVH_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KVH_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://korvanta.example)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What most roads run: the sandboxes (bubblewrap), the sealed keys (a Secret
# Service) and the links and folders the page opens (xdg-open). Only the
# agent suite's browser judge runs Chromium; its step says to install it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bubblewrap, gnome-keyring | keepassxc, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "chromium")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The synopsis, then the long description (CPack indents it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "poste de contrôle de l'IA locale
Korvanta Vovaz Helmora dit si un PC est prêt pour l'IA locale : il lit la
machine et les moteurs installés, puis dit ce qui manque. Il installe et
pilote les moteurs locaux, comme Ollama, et leurs modèles, les mesure sur
cette machine et garde une preuve vérifiable de chaque mesure.")
include(CPack)
