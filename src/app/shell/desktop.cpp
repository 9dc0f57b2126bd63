#include "app/shell/desktop.h"

#include "app/shell/headless_desktop.h"

#ifdef PACENET_HAVE_GTK_DESKTOP
#include "app/shell/gtk/gtk_desktop.h"
#endif

namespace pacenet::app {

std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options) {
#ifdef PACENET_HAVE_GTK_DESKTOP
  if (!options.headless) {
    if (auto gtk = GtkDesktop::open()) return gtk;
  }
#else
  (void)options;
#endif
  return std::make_unique<HeadlessDesktop>();
}

}  // namespace pacenet::app
