#include "native/main_loop.h"

#include <glib.h>

#include <utility>

namespace brelvo::native {

// A GLib source that is ready while the queue holds work. `mutex` guards the
// list; the loop is woken by g_main_context_wakeup when the first item of an
// empty list arrives.
struct MainQueue::Source {
  GSource base;
  std::mutex* mutex;
  std::unique_ptr<Work>* head;
  Work** tail;
  GMainContext* context;
  GMainLoop* loop;
};

namespace {

struct QueueState {
  std::mutex mutex;
  std::unique_ptr<MainQueue::Work> head;
  MainQueue::Work* tail = nullptr;
};

bool has_work(GSource* source) {
  auto* s = reinterpret_cast<MainQueue::Source*>(source);
  std::lock_guard lock(*s->mutex);
  return *s->head != nullptr;
}

gboolean prepare(GSource* source, gint* timeout) {
  *timeout = -1;
  return has_work(source) ? TRUE : FALSE;
}

gboolean check(GSource* source) { return has_work(source) ? TRUE : FALSE; }

gboolean dispatch(GSource* source, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<MainQueue::Source*>(source);
  // Runs what is queued now; work queued meanwhile waits for the next
  // round, so that input and redraws are not starved.
  std::unique_ptr<MainQueue::Work> batch;
  {
    std::lock_guard lock(*s->mutex);
    batch = std::move(*s->head);
    *s->tail = nullptr;
  }
  while (batch) {
    std::unique_ptr<MainQueue::Work> rest = std::move(batch->next);
    batch->run();
    batch = std::move(rest);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kFuncs = {prepare, check, dispatch, nullptr, nullptr, nullptr};

}  // namespace

MainQueue::MainQueue() {
  auto* state = new QueueState();  // lives as long as the queue: the process
  GMainContext* context = g_main_context_ref_thread_default();
  GSource* source = g_source_new(&kFuncs, sizeof(Source));
  source_ = reinterpret_cast<Source*>(source);
  source_->mutex = &state->mutex;
  source_->head = &state->head;
  source_->tail = &state->tail;
  source_->context = context;
  source_->loop = g_main_loop_new(context, FALSE);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_name(source, "brelvo-main-queue");
  g_source_attach(source, context);
}

MainQueue& MainQueue::make() {
  // Never destroyed: see the class comment.
  return *new MainQueue();
}

void MainQueue::push(std::unique_ptr<Work> work) {
  bool was_empty = false;
  {
    std::lock_guard lock(*source_->mutex);
    Work* raw = work.get();
    if (*source_->tail == nullptr) {
      was_empty = true;
      *source_->head = std::move(work);
    } else {
      (*source_->tail)->next = std::move(work);
    }
    *source_->tail = raw;
  }
  if (was_empty) g_main_context_wakeup(source_->context);
}

void MainQueue::run() { g_main_loop_run(source_->loop); }

void MainQueue::quit() { g_main_loop_quit(source_->loop); }

}  // namespace brelvo::native
