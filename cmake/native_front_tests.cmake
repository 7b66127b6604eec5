# The native front's tests start the desktop program under a private X
# display (xvfb-run, Debian package xvfb) and look at its windows with Xlib.
# CTest reports them skipped, saying why, when the native front was not
# built or xvfb-run is missing. The ThreadSanitizer build skips them too:
# GLib, Pango, GTK and WebKit are not built with it, so it reports their own
# internal locking (GLib's slice allocator and thread pool, Pango's font
# lock) as races and stops the program before its window opens; the ASan and
# release builds run them.
if(BRELVO_NATIVE_FRONT AND BRELVO_SANITIZE_THREAD)
  add_test(NAME native_front.NativeWindows
    COMMAND sh -c "echo 'skipped: GTK and WebKit are not built with ThreadSanitizer'; exit 77")
elseif(BRELVO_NATIVE_FRONT)
  pkg_check_modules(BRELVO_X11 REQUIRED IMPORTED_TARGET x11 xtst)
  add_executable(native_front_test ${CMAKE_SOURCE_DIR}/tests/native_front/native_window_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native_front/module_test.cpp)
  target_include_directories(native_front_test PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(native_front_test PRIVATE brelvo_shell PkgConfig::BRELVO_X11 ZLIB::ZLIB
    GTest::gtest GTest::gtest_main)
  brelvo_link_after(native_front_test brelvo)
  add_test(NAME native_front.NativeWindows
    COMMAND ${CMAKE_SOURCE_DIR}/tests/native_front/run_under_xvfb $<TARGET_FILE:native_front_test>)
else()
  add_test(NAME native_front.NativeWindows
    COMMAND sh -c "echo 'skipped: the native front was not built (libgtk-4-dev and libwebkitgtk-6.0-dev are missing)'; exit 77")
endif()
set_tests_properties(native_front.NativeWindows PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600
  ENVIRONMENT BRELVO_BINARY_DIR=${CMAKE_BINARY_DIR})

# Start-up time and idle memory of the native windows: bench/native_window/run.
if(BRELVO_NATIVE_FRONT AND BRELVO_BENCH)
  add_executable(native_first_paint ${CMAKE_SOURCE_DIR}/bench/native_window/first_paint.cpp)
  target_include_directories(native_first_paint PRIVATE ${CMAKE_SOURCE_DIR}/bench
    ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(native_first_paint PRIVATE brelvo_store PkgConfig::BRELVO_X11 ZLIB::ZLIB
    GTest::gtest)
endif()
