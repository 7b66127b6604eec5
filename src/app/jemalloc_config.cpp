// jemalloc's options for the shipped program, read by jemalloc when the
// process starts; only linked where jemalloc replaces malloc (CMakeLists.txt).
//
// A burst of connections frees most of what it allocated, but jemalloc
// returns freed pages to the system only while the arena that holds them
// keeps being used, so an idle proxy kept the burst's peak. Background
// threads purge idle arenas on their own, and the decay times give pages
// back a second or two after they were last freed. What a thread's own
// cache holds is not purged while the thread is idle, so the caches keep
// only small objects, not the 17 KiB TLS record buffers.
extern "C" {
extern const char* malloc_conf;
const char* malloc_conf =
    "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:1000,tcache_max:4096";
}
