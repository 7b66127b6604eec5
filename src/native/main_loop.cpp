#include "native/main_loop.h"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>
#include <mutex>
#include <utility>

namespace brelvo::native {

namespace {

// The queue's list: `mutex` guards it; the loop is woken by
// g_main_context_wakeup when the first item of an empty list arrives.
struct QueueState {
  std::mutex mutex;
  std::unique_ptr<MainQueue::Work> head;
  MainQueue::Work* tail = nullptr;
};

// A GLib source that is ready while the queue holds work.
struct QueueSource {
  GSource base;
  QueueState* state;
};

bool has_work(GSource* source) {
  QueueState& state = *reinterpret_cast<QueueSource*>(source)->state;
  std::lock_guard lock(state.mutex);
  return state.head != nullptr;
}

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return has_work(source) ? TRUE : FALSE;
}

gboolean check(GSource* source) { return has_work(source) ? TRUE : FALSE; }

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  QueueState& state = *reinterpret_cast<QueueSource*>(source)->state;
  // Runs what is queued now; work queued meanwhile waits for the next
  // round, so that input and redraws are not starved.
  std::unique_ptr<MainQueue::Work> batch;
  {
    std::lock_guard lock(state.mutex);
    batch = std::move(state.head);
    state.tail = nullptr;
  }
  while (batch) {
    std::unique_ptr<MainQueue::Work> rest = std::move(batch->next);
    batch->run();
    batch = std::move(rest);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kQueueFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

gboolean on_unix_signal(gpointer data) {
  auto* handler = static_cast<std::function<void()>*>(data);
  (*handler)();
  return G_SOURCE_CONTINUE;
}

class GlibQueue final : public MainQueue {
 public:
  GlibQueue() : context_(g_main_context_ref_thread_default()) {
    GSource* source = g_source_new(&kQueueFuncs, sizeof(QueueSource));
    reinterpret_cast<QueueSource*>(source)->state = &state_;
    loop_ = g_main_loop_new(context_, FALSE);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "brelvo-main-queue");
    g_source_attach(source, context_);
  }

  void push(std::unique_ptr<Work> work) override {
    bool was_empty = false;
    {
      std::lock_guard lock(state_.mutex);
      Work* raw = work.get();
      if (state_.tail == nullptr) {
        was_empty = true;
        state_.head = std::move(work);
      } else {
        state_.tail->next = std::move(work);
      }
      state_.tail = raw;
    }
    if (was_empty) g_main_context_wakeup(context_);
  }

  void run() override { g_main_loop_run(loop_); }

  void quit() override { g_main_loop_quit(loop_); }

  void on_signals(std::function<void()> handler) override {
    signal_handler_ = std::move(handler);
    signal_sources_[0] = g_unix_signal_add(SIGINT, on_unix_signal, &signal_handler_);
    signal_sources_[1] = g_unix_signal_add(SIGTERM, on_unix_signal, &signal_handler_);
  }

  void forget_signals() override {
    for (guint& source : signal_sources_) {
      if (source != 0) g_source_remove(source);
      source = 0;
    }
  }

 private:
  QueueState state_;
  GMainContext* context_;
  GMainLoop* loop_ = nullptr;
  std::function<void()> signal_handler_;
  guint signal_sources_[2] = {0, 0};
};

}  // namespace

MainQueue& MainQueue::make() {
  // Never destroyed: see the class comment.
  return *new GlibQueue();
}

}  // namespace brelvo::native
