/*
 * Picks the desktop at run time: GTK if compiled in, wanted and able to open, otherwise the
 * headless one, so callers get a non-null desktop either way.
 */
#include "app/shell/desktop.h"

#include "app/shell/headless_desktop.h"

#ifdef PACENET_HAVE_GTK_DESKTOP
#include "app/shell/gtk/gtk_desktop.h"
#endif

namespace pacenet::app {

std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options) {
  return make_desktop(options, "");
}

std::unique_ptr<Desktop> make_desktop(const DesktopOptions& options, const std::string& display) {
#ifdef PACENET_HAVE_GTK_DESKTOP
  if (!options.headless) {
    GtkDesktopOptions gtk_options;
    gtk_options.display = display;
    // A null result is no error here; control falls through to the headless return.
    if (auto gtk = GtkDesktop::open(gtk_options)) return gtk;
  }
#else
  (void)options;
  (void)display;
#endif
  return std::make_unique<HeadlessDesktop>();
}

}  // namespace pacenet::app
