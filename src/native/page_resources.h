#pragma once
// What WebKit's processes behind the windows may spend: the limits of
// WebKit's memory-pressure handler for the network process and for the web
// process that runs the three pages, the web context's cache model, and how
// the pages are drawn.
#include <webkit/webkit.h>

namespace brelvo::native {

// Sets the network process's memory-pressure limits. Takes effect only
// before the first network session is made; call it once, before that.
void limit_network_process_memory();

// The web context of the windows' pages: one for the process, made on first
// use (on the GTK thread) and kept until the process ends, as WebKit keeps
// its default context. Its web process frees caches and collects garbage
// once the process holds more than a conservative share of its limit, and
// harder past the strict share; it is never killed for its size. Its cache
// model keeps no page or resource caches beyond what the one page of each
// window needs (the pages never navigate).
WebKitWebContext* page_web_context();

// Draws the pages without GPU compositing: they are text, tables and a few
// small transitions, which the processor draws at once, while the compositing
// path costs the web process its own GL context and textures (about 200 MiB
// more with a software GL, such as on a machine without a GPU) and delays
// the first paint.
void draw_pages_in_software(WebKitSettings* settings);

// Has GTK draw the windows of `display` with its Cairo renderer rather than
// its GL one, unless the user chose a renderer (GSK_RENDERER). A window here
// is a menu bar over an image that the web process has drawn already, which
// Cairo copies as fast, while GL costs the process a GL context, its shader
// caches and, without a GPU, the software GL's code and buffers (about
// 75 MiB). GTK takes the choice from the display before the environment when
// it makes a window's renderer; the environment is left alone, so the
// programs started from here (the browser) keep their own. Call it before
// the first window is realized.
void draw_windows_with_cairo(GdkDisplay* display);

}  // namespace brelvo::native
