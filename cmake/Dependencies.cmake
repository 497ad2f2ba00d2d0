find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(GTest REQUIRED)
find_package(JPEG REQUIRED)
find_package(LibXml2 REQUIRED)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
  libavformat libavcodec libswscale libswresample libavutil)
# Real windows: Qt 6 Widgets, linked into the platform library (nothing of it
# starts until a dialog, a message box or a drawing call needs it).
find_package(Qt6 REQUIRED COMPONENTS Widgets)
# Window tests drive real input on an X server (XTest).
find_package(X11 COMPONENTS Xtst)
