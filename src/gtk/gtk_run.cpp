// The application's start on this backend: one instance per user, the display, the shell
// and its loop.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/diagnostics.hpp"
#include "gtk/gtk_app.hpp"
#include "gtk/gtk_shell.hpp"
#include "gtk/single_instance.hpp"

namespace tolva {

int run_gtk_application(const AppContext& context, ShellHooks hooks, std::vector<std::string> args) {
  // Window positions and always-on-top need X11 (XWayland on a Wayland desktop). Sharing
  // frames as DMA-BUF buffers leaves web views blank on some GPU drivers, so frames travel in
  // shared memory. Turning the DMA-BUF renderer off altogether would drop WebKit to its
  // non-composited path, which in WebKitGTK 2.50 blends each update over the previous frame:
  // on the transparent character window whatever moves or goes stays on the screen. A user's
  // own choice of either variable is left as it is. Set before GTK starts and before any
  // other thread reads the environment.
  ::setenv("GDK_BACKEND", "x11", 1);
  if (!std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) ::setenv("WEBKIT_DMABUF_RENDERER_FORCE_SHM", "1", 0);

  char cwd_buf[4096];
  std::string cwd = ::getcwd(cwd_buf, sizeof cwd_buf) ? cwd_buf : "";
  auto guard = SingleInstance::acquire(context.config.identifier, args, cwd);
  if (guard && !*guard) return 0;  // handed over to the running instance
  if (!guard) write_stderr_line("warning: single-instance guard unavailable: " + guard.error());

  g_set_prgname(context.package.program_name.c_str());
  g_set_application_name(context.config.product_name.c_str());
  int argc = 0;
  if (!gtk_init_check(&argc, nullptr)) {
    write_stderr_line("error while running tolva: cannot open the display");
    return 1;
  }
  GtkShell shell(context, std::move(hooks));
  if (guard && *guard) {
    (*guard)->serve(
        [&shell](std::vector<std::string> a, std::string c) { shell.second_instance(std::move(a), std::move(c)); });
  }
  return shell.run();
}

}  // namespace tolva
