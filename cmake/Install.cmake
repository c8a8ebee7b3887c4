# `cmake --install` lays out one self-contained folder that the updater can replace whole:
#   <prefix>/tavrin-desktop.install                       marker naming the folder an install
#   <prefix>/bin/tavrin-desktop                           the program
#   <prefix>/share/applications/cn.tavrin.desktop.desktop its desktop entry, started from here
#   <prefix>/share/icons/hicolor/1024x1024/apps/cn.tavrin.desktop.png
# Nothing else is needed beside it: the built-in pages and the icon's pixels are in the program.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/tavrin-desktop CACHE PATH "The install folder" FORCE)
endif()
if(NOT TARGET tavrin-desktop)
  return()
endif()

# The marker's first line is what the program checks; the rest is for people.
file(WRITE ${PROJECT_BINARY_DIR}/tavrin-desktop.install
  "Tavrin Desktop install folder\nversion=${PROJECT_VERSION}\n")
install(TARGETS tavrin-desktop RUNTIME DESTINATION bin)
install(FILES ${PROJECT_BINARY_DIR}/tavrin-desktop.install DESTINATION .)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.png
  DESTINATION share/icons/hicolor/1024x1024/apps RENAME cn.tavrin.desktop.png)
# The desktop entry starts the program of this folder, wherever the folder is.
set(DESKTOP_ENTRY ${PROJECT_SOURCE_DIR}/desktop/linux/cn.tavrin.desktop.desktop)
string(CONFIGURE [[
  set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
  file(READ "@DESKTOP_ENTRY@" entry)
  string(REPLACE "Exec=tavrin-desktop" "Exec=\"${CMAKE_INSTALL_PREFIX}/bin/tavrin-desktop\"" entry "${entry}")
  string(REPLACE "Icon=cn.tavrin.desktop" "Icon=${CMAKE_INSTALL_PREFIX}/share/icons/hicolor/1024x1024/apps/cn.tavrin.desktop.png" entry "${entry}")
  file(MAKE_DIRECTORY "${root}/share/applications")
  file(WRITE "${root}/share/applications/cn.tavrin.desktop.desktop" "${entry}")
  message(STATUS "Installing: ${root}/share/applications/cn.tavrin.desktop.desktop")
]] install_entry_code @ONLY)
install(CODE "${install_entry_code}")
