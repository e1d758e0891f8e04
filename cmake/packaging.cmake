# What `make install` and the Debian package ship, and how they are drawn:
#
#   bin/lumora                                   the program (no test tools)
#   lib/lumora/modules/liblumora_image_steps.so  its image steps, loaded at the
#                                                first one (../lib/lumora/modules
#                                                from the program)
#   share/lumora/露墨客服使用说明书.pdf            the user manual
#   share/lumora/models/README.txt               where the seller puts the model
#   share/applications/app.lumora.workstation.desktop
#   share/icons/hicolor/<n>x<n>/apps/app.lumora.workstation.png
#   share/metainfo/app.lumora.workstation.metainfo.xml
#   share/doc/lumora/copyright, changelog.gz
#
# The background-removal model is never shipped. The desktop entry and the
# models note name installed paths, so they are written at install time for
# the prefix being installed into (CPack installs under /usr).

include(GNUInstallDirs)

set(LUMORA_APP_ID app.lumora.workstation)
set(LUMORA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(LUMORA_ICON_SIZES 16 24 32 48 64 128 256 512)
# Folders the install creates are world-readable, as Debian expects.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The icons: the brand mark drawn at each size, never resampled.
set(lumora_icons)
foreach(size IN LISTS LUMORA_ICON_SIZES)
  set(icon ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${LUMORA_APP_ID}.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND ${LUMORA_NODE} ${PROJECT_SOURCE_DIR}/scripts/brand-assets/make-mark.mjs ${icon} ${size}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/brand-assets/make-mark.mjs
    COMMENT "Drawing the ${size}x${size} icon"
    VERBATIM)
  list(APPEND lumora_icons ${icon})
endforeach()
add_custom_target(lumora-icons ALL DEPENDS ${lumora_icons})

# The user manual, printed from docs/manual/ into the build tree's own
# resources folder, where a program run from the build tree finds it. The
# screenshots are taken again only when the front end or its browser tests
# change; a chapter's change only prints again.
find_program(LUMORA_CMARK_GFM cmark-gfm)
if(NOT LUMORA_CMARK_GFM)
  message(FATAL_ERROR "cmark-gfm was not found; run scripts/install-deps.sh and configure again.")
endif()
set(LUMORA_MANUAL_PDF ${LUMORA_BUILD_RESOURCE_DIR}/露墨客服使用说明书.pdf)
set(LUMORA_MANUAL_SHOTS ${PROJECT_BINARY_DIR}/manual-screenshots)
set(LUMORA_MANUAL_MARK ${PROJECT_BINARY_DIR}/icons/hicolor/256x256/apps/${LUMORA_APP_ID}.png)
file(GLOB lumora_manual_chapters CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/manual/*.md)
file(GLOB lumora_browser_test_sources CONFIGURE_DEPENDS ${LUMORA_FRONTEND_DIR}/tests/browser/*.ts)
add_custom_command(
  OUTPUT ${LUMORA_MANUAL_SHOTS}/.taken
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/manual/take-screenshots.sh ${LUMORA_FRONTEND_DIR} ${LUMORA_MANUAL_SHOTS}
  DEPENDS ${lumora_browser_test_sources} ${lumora_frontend_sources}
          ${PROJECT_SOURCE_DIR}/scripts/manual/take-screenshots.sh
          ${LUMORA_FRONTEND_DIR}/node_modules/.package-lock.json
  COMMENT "Taking the manual's screenshots"
  VERBATIM)
add_custom_command(
  OUTPUT ${LUMORA_MANUAL_PDF}
  COMMAND ${PROJECT_SOURCE_DIR}/scripts/manual/build-manual.sh ${PROJECT_SOURCE_DIR}/docs/manual
          ${LUMORA_MANUAL_SHOTS} ${LUMORA_MANUAL_MARK} ${PROJECT_BINARY_DIR}/manual ${LUMORA_MANUAL_PDF}
  DEPENDS ${lumora_manual_chapters} ${LUMORA_MANUAL_SHOTS}/.taken ${LUMORA_MANUAL_MARK}
          ${PROJECT_SOURCE_DIR}/scripts/manual/build-manual.sh ${PROJECT_SOURCE_DIR}/scripts/manual/manual.css
  COMMENT "Printing the user manual"
  VERBATIM)
add_custom_target(lumora-manual ALL DEPENDS ${LUMORA_MANUAL_PDF})

# Debian's changelog, compressed the way Debian wants it: no name or time in
# the gzip header, so the same text always gives the same file.
set(LUMORA_CHANGELOG_GZ ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(
  OUTPUT ${LUMORA_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
  COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${LUMORA_PACKAGING_DIR}/changelog ${LUMORA_CHANGELOG_GZ}
  DEPENDS ${LUMORA_PACKAGING_DIR}/changelog
  COMMENT "Compressing the changelog"
  VERBATIM)
add_custom_target(lumora-changelog ALL DEPENDS ${LUMORA_CHANGELOG_GZ})

# The model note names the digest the program accepts.
file(STRINGS ${PROJECT_SOURCE_DIR}/src/imaging/segmentation_model.h lumora_digest_line
  REGEX "kSegmentationModelSha256 = \"[0-9a-f]*\"")
string(REGEX REPLACE ".*= \"([0-9a-f]*)\".*" "\\1" LUMORA_MODEL_DIGEST "${lumora_digest_line}")
if(LUMORA_MODEL_DIGEST STREQUAL "")
  set(LUMORA_MODEL_DIGEST_TEXT "（本版本尚未登记模型摘要，暂时不会运行任何模型文件）")
else()
  set(LUMORA_MODEL_DIGEST_TEXT "${LUMORA_MODEL_DIGEST}")
endif()

configure_file(${LUMORA_PACKAGING_DIR}/${LUMORA_APP_ID}.metainfo.xml
  ${PROJECT_BINARY_DIR}/packaging/${LUMORA_APP_ID}.metainfo.xml @ONLY)

install(TARGETS lumora RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# A private module, not a library for others: no version in its name, not
# executable, and a folder below lib/lumora, so the package runs no
# ldconfig (CPack adds that call for a library directly in a folder of
# /usr/lib).
install(TARGETS lumora_image_steps LIBRARY DESTINATION lib/lumora/modules
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
install(FILES ${LUMORA_MANUAL_PDF} DESTINATION ${CMAKE_INSTALL_DATADIR}/lumora)
foreach(size IN LISTS LUMORA_ICON_SIZES)
  install(FILES ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${LUMORA_APP_ID}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
install(FILES ${PROJECT_BINARY_DIR}/packaging/${LUMORA_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${LUMORA_PACKAGING_DIR}/copyright ${LUMORA_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Written for the prefix of this install: one staging folder per prefix and
# destination, so two installs at once never share a file.
install(CODE "
  set(LUMORA_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/lumora\")
  set(LUMORA_MODELS_INSTALL_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lumora/models\")
  set(LUMORA_MODEL_DIGEST_TEXT [==[${LUMORA_MODEL_DIGEST_TEXT}]==])
  string(SHA1 lumora_stage_key \"\$ENV{DESTDIR}|\${CMAKE_INSTALL_PREFIX}\")
  set(lumora_stage \"${PROJECT_BINARY_DIR}/install-staging/\${lumora_stage_key}\")
  configure_file([==[${LUMORA_PACKAGING_DIR}/${LUMORA_APP_ID}.desktop]==]
    \"\${lumora_stage}/${LUMORA_APP_ID}.desktop\" @ONLY)
  configure_file([==[${LUMORA_PACKAGING_DIR}/models/README.txt.in]==] \"\${lumora_stage}/README.txt\" @ONLY)
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\" TYPE FILE
    FILES \"\${lumora_stage}/${LUMORA_APP_ID}.desktop\")
  file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/lumora/models\" TYPE FILE
    FILES \"\${lumora_stage}/README.txt\")
")

# The Debian package: `make package` (cpack -G DEB).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VENDOR "Lumora Dev")
set(CPACK_PACKAGE_CONTACT "Lumora Dev <dev@lumora.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Local-first AI customer service workstation")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Lumora reads buyer messages from the seller's shop pages, decides replies
 from the seller's rules, knowledge and a language model, holds risky cases
 for a person to approve, and sends and confirms the replies. Its data stays
on the seller's computer.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lumora.invalid/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened by the programs at their first request, not linked
# (src/net/curl_library.cpp), and libcrypto (libssl3) at their first large
# digest (src/common/hashing.cpp), so dpkg-shlibdeps sees neither.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "chromium, fonts-wqy-zenhei, libcurl4, libssl3, xdg-utils, zenity")
# No maintainer scripts: Debian's own triggers refresh the desktop, icon and
# AppStream caches.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "")
include(CPack)
