# `make install` (cmake --install <build> --prefix <PREFIX>): the release tree
# that self-updates replace, and the links and desktop entry around it.
#
#   <PREFIX>/lib/quendaro/<version>/quendaro                 the launcher (hands a second start over)
#   <PREFIX>/lib/quendaro/<version>/quendaro-app             the program
#   <PREFIX>/lib/quendaro/<version>/webext/libquendaro_webext.so
#   <PREFIX>/lib/quendaro/<version>/share/icons/hicolor/<size>/apps/<id>.png
#   <PREFIX>/lib/quendaro/current -> <version>               switched by updates
#   <PREFIX>/bin/quendaro -> ../lib/quendaro/current/quendaro
#   <PREFIX>/share/icons/hicolor/<size>/apps/<id>.png -> the current release's
#   <PREFIX>/share/applications/<id>.desktop                 runs <PREFIX>/bin/quendaro
#
# A release package is an archive of one <version> folder (see README.md).
if(NOT TARGET quendaro)
  return()
endif()

set(QUENDARO_APP_ID org.quendaro.Quendaro)
set(release lib/quendaro/${PROJECT_VERSION})
install(TARGETS quendaro quendaro_program RUNTIME DESTINATION ${release})
install(TARGETS quendaro_webext LIBRARY DESTINATION ${release}/webext)
foreach(pair "32x32.png;32x32" "128x128.png;128x128" "128x128@2x.png;256x256")
  list(GET pair 0 file)
  list(GET pair 1 size)
  install(FILES ${CMAKE_BINARY_DIR}/icons/${file} DESTINATION ${release}/share/icons/hicolor/${size}/apps
          RENAME ${QUENDARO_APP_ID}.png)
endforeach()

install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  file(REMOVE \"\${root}/lib/quendaro/current\")
  file(CREATE_LINK \"${PROJECT_VERSION}\" \"\${root}/lib/quendaro/current\" SYMBOLIC)
  file(MAKE_DIRECTORY \"\${root}/bin\")
  file(REMOVE \"\${root}/bin/quendaro\")
  file(CREATE_LINK \"../lib/quendaro/current/quendaro\" \"\${root}/bin/quendaro\" SYMBOLIC)
  message(STATUS \"Linking: \${root}/bin/quendaro\")
  foreach(size 32x32 128x128 256x256)
    set(dir \"\${root}/share/icons/hicolor/\${size}/apps\")
    file(MAKE_DIRECTORY \"\${dir}\")
    file(REMOVE \"\${dir}/${QUENDARO_APP_ID}.png\")
    file(CREATE_LINK \"../../../../../lib/quendaro/current/share/icons/hicolor/\${size}/apps/${QUENDARO_APP_ID}.png\"
         \"\${dir}/${QUENDARO_APP_ID}.png\" SYMBOLIC)
  endforeach()
  file(WRITE \"\${root}/share/applications/${QUENDARO_APP_ID}.desktop\" \"[Desktop Entry]
Type=Application
Name=Quendaro
GenericName=Clipboard history
Comment=Keeps what you copy and pastes it again
Exec=\${CMAKE_INSTALL_PREFIX}/bin/quendaro
Icon=${QUENDARO_APP_ID}
Terminal=false
Categories=Utility;
\")
  message(STATUS \"Installing: \${root}/share/applications/${QUENDARO_APP_ID}.desktop\")
")
