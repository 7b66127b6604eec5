# The native front: GTK 4 windows with WebKitGTK 6 web views and a menu bar
# (src/native). Built only when pkg-config finds both libraries (Debian:
# libgtk-4-dev, libwebkitgtk-6.0-dev) and BRELVO_NATIVE is on; without it the
# application has the browser and printed-address fronts alone.
#
# It is a module, brelvo-native.so beside the brelvo program, which opens it
# only when it chooses the native front (native/entry.h): the program itself
# links none of GTK's and WebKit's libraries. The module holds src/native's
# objects and links those libraries alone; the base, platform and shell code
# it calls is the program's (brelvo exports its symbols, CMakeLists.txt).
option(BRELVO_NATIVE "Build the native front when GTK 4 and WebKitGTK 6 are found" ON)
if(BRELVO_NATIVE)
  pkg_check_modules(BRELVO_GTK4 QUIET IMPORTED_TARGET gtk4)
  pkg_check_modules(BRELVO_WEBKITGTK QUIET IMPORTED_TARGET webkitgtk-6.0)
endif()
if(BRELVO_NATIVE AND BRELVO_GTK4_FOUND AND BRELVO_WEBKITGTK_FOUND)
  set(BRELVO_NATIVE_FRONT ON)
  message(STATUS "Native front: GTK ${BRELVO_GTK4_VERSION}, WebKitGTK ${BRELVO_WEBKITGTK_VERSION}")
  # Xlib for what GDK leaves to the program on X11 (placing a window).
  pkg_check_modules(BRELVO_NATIVE_X11 QUIET IMPORTED_TARGET x11)
  set(native_libraries PkgConfig::BRELVO_GTK4 PkgConfig::BRELVO_WEBKITGTK)
  if(BRELVO_NATIVE_X11_FOUND)
    list(APPEND native_libraries PkgConfig::BRELVO_NATIVE_X11)
  endif()
  brelvo_component(native OBJECT DEPENDS base platform shell
    LIBRARIES ${native_libraries})
  add_library(brelvo_native_module MODULE $<TARGET_OBJECTS:brelvo_native>)
  set_target_properties(brelvo_native_module PROPERTIES
    OUTPUT_NAME brelvo-native PREFIX "" LINKER_LANGUAGE CXX)
  target_link_libraries(brelvo_native_module PRIVATE ${native_libraries})
  # The application sees the module's headers (its entry table and the
  # types the table names), none of its code.
  add_library(brelvo_native_headers INTERFACE)
  target_include_directories(brelvo_native_headers INTERFACE ${BRELVO_LAYER_ROOT}/native)
  target_link_libraries(brelvo_app PRIVATE brelvo_native_headers)
  target_compile_definitions(brelvo_app PRIVATE BRELVO_NATIVE_FRONT=1
    BRELVO_NATIVE_MODULE="$<TARGET_FILE_NAME:brelvo_native_module>")
elseif(BRELVO_NATIVE)
  set(BRELVO_NATIVE_FRONT OFF)
  message(STATUS "Native front: not built (GTK 4 or WebKitGTK 6 not found)")
else()
  set(BRELVO_NATIVE_FRONT OFF)
  message(STATUS "Native front: not built (BRELVO_NATIVE is off)")
  target_compile_definitions(brelvo_app PRIVATE BRELVO_NATIVE_TURNED_OFF=1)
endif()
