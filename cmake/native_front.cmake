# The native front: GTK 4 windows with WebKitGTK 6 web views and a menu bar
# (src/native). Built only when pkg-config finds both
# libraries (Debian: libgtk-4-dev, libwebkitgtk-6.0-dev); without them the
# application has the browser and printed-address fronts alone.
pkg_check_modules(BRELVO_GTK4 QUIET IMPORTED_TARGET gtk4)
pkg_check_modules(BRELVO_WEBKITGTK QUIET IMPORTED_TARGET webkitgtk-6.0)
if(BRELVO_GTK4_FOUND AND BRELVO_WEBKITGTK_FOUND)
  set(BRELVO_NATIVE_FRONT ON)
  message(STATUS "Native front: GTK ${BRELVO_GTK4_VERSION}, WebKitGTK ${BRELVO_WEBKITGTK_VERSION}")
  # Xlib for what GDK leaves to the program on X11 (placing a window).
  pkg_check_modules(BRELVO_NATIVE_X11 QUIET IMPORTED_TARGET x11)
  set(native_libraries PkgConfig::BRELVO_GTK4 PkgConfig::BRELVO_WEBKITGTK)
  if(BRELVO_NATIVE_X11_FOUND)
    list(APPEND native_libraries PkgConfig::BRELVO_NATIVE_X11)
  endif()
  brelvo_component(native DEPENDS base platform shell
    LIBRARIES ${native_libraries})
  target_link_libraries(brelvo_app PUBLIC brelvo_native)
  target_compile_definitions(brelvo_app PRIVATE BRELVO_NATIVE_FRONT=1)
else()
  set(BRELVO_NATIVE_FRONT OFF)
  message(STATUS "Native front: not built (GTK 4 or WebKitGTK 6 not found)")
endif()
