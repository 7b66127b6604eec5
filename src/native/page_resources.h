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

}  // namespace brelvo::native
