#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/diagnostics.hpp"
#include "core/heap.hpp"
#include "app/app_hooks.hpp"
#include "core/process.hpp"
#include "context/app_context.hpp"
#include "local/document_secrets.hpp"

namespace tolva {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const EmbeddedAssetTable* pages;
  AppContext* out;
};

// The context is built on a thread of its own with a large stack, and waited for.
AppContext build_context_on_thread(const EmbeddedAssetTable& pages) {
  AppContext ctx;
  ContextJob job{&pages, &ctx};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int err = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        *j->out = build_app_context(*j->pages);
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (err != 0) {
    write_stderr_line(std::string("fatal: cannot start the context thread: ") + std::strerror(err));
    std::abort();
  }
  pthread_join(thread, nullptr);
  return ctx;
}

}  // namespace

void run_application(const EmbeddedAssetTable& pages, ShellRunner runner, ExtraCommands extra, ContextChange change) {
  // Before the first thread: arenas are handed out as threads first allocate, and a signal
  // setting is the whole process's.
  reset_inherited_signal_settings();
  configure_allocator();
  // Before the first line is written: every text that leaves knows the documents' secrets.
  watch_document_secrets();
  AppContext context = build_context_on_thread(pages);
  if (change) change(context);
  ShellHooks hooks = app_shell_hooks();
  if (extra) {
    hooks.command = [extra = std::move(extra)](Shell& app, PageInvoke call) {
      if (extra(app, call)) return true;
      return dispatch_page_invoke(app, std::move(call));
    };
  }
  end_process(runner(context, std::move(hooks), process_arguments("self")));
}

}  // namespace tolva
