#include "proxy/sse/live.h"

#include <atomic>
#include <mutex>

namespace brelvo::proxy::live {
namespace {

// The handle lives until the process ends, so readers never see it freed.
std::mutex g_set_mutex;
std::shared_ptr<Emitter>* g_owner = nullptr;  // guarded by g_set_mutex; never freed
std::atomic<Emitter*> g_app{nullptr};

}  // namespace

bool set_app(std::shared_ptr<Emitter> emitter) {
  if (!emitter) return false;
  std::lock_guard lock(g_set_mutex);
  if (g_owner) return false;
  g_owner = new std::shared_ptr<Emitter>(std::move(emitter));
  g_app.store(g_owner->get(), std::memory_order_release);
  return true;
}

Emitter* app() { return g_app.load(std::memory_order_acquire); }

void emit(std::string_view event, const std::string& json_payload) {
  if (Emitter* e = app()) (void)e->emit(event, json_payload);
}

}  // namespace brelvo::proxy::live
