/*
 * Runs the GTK user interface on one event thread and lets other threads reach it through queued
 * calls. open() starts that thread and waits until it reports on the display; after that,
 * operations go through post(), which queues a call only while the display is open and stop() has
 * not begun. The widgets in ui_ are touched on the event thread without a lock, while mutex_
 * guards the flags and counts that other threads wait for on changed_. stop() closes the queue,
 * queues the call that quits the loop and joins the thread, which destroys the windows on its way
 * out.
 */
#include "shell/gtk/gtk_desktop.h"

#include <Poco/Logger.h>
#include <cairo.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <atomic>
#include <exception>
#include <map>
#include <optional>
#include <stdexcept>

#include "pacenet/build_info.h"
#include "runtime/logging.h"

namespace pacenet::app {

namespace {

// GTK has one default main context per process, so one desktop at a time.
std::atomic<bool> g_desktop_open{false};

// Serves both as the base name of the icon file and as the indicator's id.
constexpr const char* kIconName = "pacenet-relay";
constexpr int kIconSize = 64;

// The sheet is installed for the whole screen, so each selector starts with the splash window's
// widget name; without it the colours would reach the dialogs and the tray menu too. The classes
// are those show_splash() gives its labels.
constexpr const char* kSplashCss =
    "#pacenet-splash { background-color: #17324d; }"
    "#pacenet-splash label { color: #ffffff; }"
    "#pacenet-splash .title { font-size: 26px; font-weight: bold; }"
    "#pacenet-splash .subtitle { color: #c8d8e8; }"
    "#pacenet-splash .version { color: #8fa9c2; font-size: 11px; }"
    "#pacenet-splash .status { color: #e8f0f8; }";

// GTK wants UTF-8; an error text from the system may not be.
std::string valid_utf8(const std::string& text) {
  // Invalid bytes are replaced, not dropped: a lone 0xE9 from a Latin-1 error text becomes the
  // replacement character U+FFFD. The result is GLib's allocation, hence g_free().
  gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string result(valid);
  g_free(valid);
  return result;
}

// Called by GLib from C code, through which no exception may unwind, so a failing call is logged
// and the loop goes on. G_SOURCE_REMOVE makes the source run once; GLib then drops it and calls
// free_posted().
gboolean run_posted(gpointer data) {
  try {
    (*static_cast<std::function<void()>*>(data))();
  } catch (const std::exception& e) {
    runtime::get_logger("app.desktop").error(std::string("Desktop call failed: ") + e.what());
  } catch (...) {
    runtime::get_logger("app.desktop").error("Desktop call failed");
  }
  return G_SOURCE_REMOVE;
}

// The source's destroy notification: it runs whether the call was executed or the source was
// dropped before its turn, so the function object is freed exactly once.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Queues `call` on the default main context at idle priority, behind pending redraws, so that a
// screenshot sees what was asked for before it. Calls run in the order they were queued.
void attach_idle(std::function<void()> call) {
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, &run_posted, new std::function<void()>(std::move(call)),
                        &free_posted);
  g_source_attach(source, g_main_context_default());
  // The context took its own reference when the source was attached, so giving up this one leaves
  // the source alive until it has run.
  g_source_unref(source);
}

// Opens `name` (empty: the display of the environment) and makes it GTK's default. Opened by
// name rather than by gtk_init's --display, which takes effect once per process only.
GdkDisplay* open_display(const std::string& name) {
  // gtk_parse_args() prepares GTK without opening a display, which gtk_init() would do at once.
  if (!gtk_parse_args(nullptr, nullptr)) return nullptr;
  GdkDisplay* display = gdk_display_open(name.empty() ? nullptr : name.c_str());
  if (display != nullptr) {
    // Widgets created without naming a display use the default one, as the windows in this file
    // do.
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  }
  return display;
}

// Runs what is ready without blocking (the FALSE below) and stops as soon as nothing is pending.
// The calling thread must own the context.
void drain(GMainContext* context) {
  // Bounded: a source that keeps itself ready must not keep the thread from ending.
  for (int i = 0; i < 10'000 && g_main_context_pending(context); ++i) {
    g_main_context_iteration(context, FALSE);
  }
}

// Draws the relay's icon: the tray needs an icon file by name, and shipping none keeps the
// desktop layer free of installation paths.
std::optional<std::string> write_icon(const std::string& dir) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  const double r = 12, s = kIconSize;
  // With s = 64 and r = 12 the arcs are centred on (52,12), (52,52), (12,52) and (12,12). Cairo
  // joins each arc to the point before it with a straight line, which draws the sides of the
  // rounded square.
  cairo_new_sub_path(cr);
  cairo_arc(cr, s - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, s - r, s - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, s - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.11, 0.44, 0.80);
  cairo_fill(cr);
  // Two arrows: from the timing system, to the cloud.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 6);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_move_to(cr, 14, 24);
  cairo_line_to(cr, 48, 24);
  cairo_move_to(cr, 40, 16);
  cairo_line_to(cr, 48, 24);
  cairo_line_to(cr, 40, 32);
  cairo_move_to(cr, 50, 42);
  cairo_line_to(cr, 16, 42);
  cairo_move_to(cr, 24, 34);
  cairo_line_to(cr, 16, 42);
  cairo_line_to(cr, 24, 50);
  // One stroke paints all four sub-paths: a shaft and a two-line head for the arrow pointing right
  // at y = 24, and the same for the one pointing left at y = 42.
  cairo_stroke(cr);
  cairo_destroy(cr);
  const std::string path = dir + "/" + kIconName + ".png";
  // A surface that could not be created carries its error status into this call, so the one test
  // covers that failure as well as a file that cannot be written.
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) return std::nullopt;
  return path;
}

}  // namespace

// Shared by the thread that waits for a dialog and the dialog's destroy handler. Either may finish
// first (the waiter can time out), so both hold it by shared_ptr.
struct GtkDesktop::DialogWait {
  bool done = false;  // guarded by the desktop's mutex_
};

// Used on the event thread only, through queued calls and signal handlers, so it has no lock. A
// null widget pointer means that the window is not there, and the queued calls test for that
// because it may have gone since they were queued.
struct GtkDesktop::Ui {
  GMainLoop* loop = nullptr;
  GdkDisplay* display = nullptr;
  // Set once the loop has ended; a call that still runs after that must not open a window, since
  // nobody would destroy it.
  bool closing = false;
  std::string icon_dir;   // temporary directory with the icon; empty when there is none
  std::string icon_file;  // empty when the icon could not be drawn

  GtkWidget* splash = nullptr;
  GtkWidget* splash_status = nullptr;

  AppIndicator* indicator = nullptr;
  GtkWidget* tray_menu = nullptr;
  // Belongs to tray_menu and is replaced together with it.
  GtkWidget* tray_status_item = nullptr;
  // Tooltip and status are kept apart because the indicator's title is built from both, and either
  // may change alone.
  std::string tray_tooltip;
  std::string tray_status;
  std::vector<TrayMenuItem> tray_items;

  // Every open dialog, the login dialog included. track_dialog() adds an entry and the dialog's
  // destroy handler erases it, so destroying a dialog changes this map.
  std::map<GtkWidget*, std::shared_ptr<DialogWait>> dialogs;

  // The login dialog while it is open.
  GtkWidget* login = nullptr;
  // This and the next three are children of `login`: they are set with it and go null with it when
  // the dialog is destroyed.
  GtkWidget* login_note = nullptr;
  GtkWidget* login_user = nullptr;
  GtkWidget* login_password = nullptr;
  GtkWidget* login_message = nullptr;
  bool login_busy = false;  // a login is under way: the fields take no input
  LoginDialogRequest login_request;
};

namespace {

// The data of a dialog's "destroy" handler. It is allocated in track_dialog() and deleted by GLib
// when the handler itself is released.
struct DialogEntry {
  GtkDesktop* desktop;
  std::function<void()> on_destroy;
};

// Each menu item owns a copy of its action and label, so replacing ui_->tray_items leaves the
// items of an existing menu usable.
struct TrayAction {
  std::function<void()> action;
  std::string label;
};

// Runs the entry's action on the event thread and keeps its exceptions out of GTK's C code. An
// action may call show_tray(): that only queues the rebuild, so the menu is not destroyed under
// the running handler.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* item = static_cast<TrayAction*>(data);
  try {
    if (item->action) item->action();
  } catch (const std::exception& e) {
    runtime::get_logger("app.desktop")
        .error("Tray menu entry '" + item->label + "' failed: " + e.what());
  } catch (...) {
    runtime::get_logger("app.desktop").error("Tray menu entry '" + item->label + "' failed");
  }
}

}  // namespace

std::unique_ptr<GtkDesktop> GtkDesktop::open(GraphicalDesktopOptions options) {
  auto& log = runtime::get_logger("app.desktop");
  // exchange() tests and takes the flag in one step, so of two threads opening at once only one
  // goes on. The refused one leaves the flag alone, because it belongs to the desktop already
  // open.
  if (g_desktop_open.exchange(true)) {
    log.warning("A desktop is open already in this process: running headless");
    return nullptr;
  }
  std::unique_ptr<GtkDesktop> desktop(new GtkDesktop(std::move(options)));
  // The thread keeps the object's address, not the local unique_ptr, which is moved to the caller
  // while the thread runs on.
  GtkDesktop* self = desktop.get();
  desktop->loop_thread_ = std::jthread([self] { self->run_event_loop(); });
  // Only calls queued on the loop ask for it, and none is queued before open() returns.
  desktop->loop_thread_id_ = desktop->loop_thread_.get_id();
  int state = 0;
  {
    std::unique_lock lock(desktop->mutex_);
    desktop->clock_.wait_for(lock, desktop->changed_, {}, desktop->options_.open_timeout,
                             [&] { return desktop->open_state_ != 0; });
    // Read under the lock: 1 when the display is open, -1 when it could not be opened, and still 0
    // when open_timeout passed first.
    state = desktop->open_state_;
  }
  if (state == 1) return desktop;
  if (state == 0) {
    log.error("The desktop's event thread did not open the display in time: running headless");
  } else {
    log.warning("GTK could not open the display: running headless");
  }
  return nullptr;  // the destructor stops and joins the event thread
}

// REQUIRES: options.clock is not null, as it is dereferenced here. The module's entry point
// refuses null options and a null clock before it gets this far.
GtkDesktop::GtkDesktop(GraphicalDesktopOptions options)
    : options_(std::move(options)),
      clock_(*options_.clock),
      log_(runtime::get_logger("app.desktop")),
      ui_(std::make_unique<Ui>()) {}

GtkDesktop::~GtkDesktop() {
  stop();
  // Cleared after stop() has joined the event thread, so that the next open() finds the main
  // context released.
  g_desktop_open = false;
}

// The event thread's whole life: take the main context, open the display, report to open(), run
// the loop, then close everything. open_state_ goes from 0 to 1 and at the end to -1, or straight
// from 0 to -1 when there is no display.
void GtkDesktop::run_event_loop() {
  GMainContext* context = g_main_context_default();
  bool opened = false;
  try {
    // GTK must be used from the thread that owns the default context. Acquiring it here makes this
    // the event thread, and fails when another thread is already iterating it.
    if (!g_main_context_acquire(context)) {
      log_.error("The GLib main context belongs to another thread");
    } else if ((ui_->display = open_display(options_.display)) == nullptr) {
      // Given back here because the early return below for a display that did not open skips the
      // release at the end.
      g_main_context_release(context);
    } else {
      // Set as soon as the display is there: a failure to make the icon directory or the icon file
      // costs the icon, not the desktop.
      opened = true;
      ui_->loop = g_main_loop_new(context, FALSE);
      GError* error = nullptr;
      // GLib replaces the X characters to make a fresh directory, so copies of the program running
      // side by side do not share an icon file.
      gchar* dir = g_dir_make_tmp("pacenet-relay-XXXXXX", &error);
      if (dir != nullptr) {
        ui_->icon_dir = dir;
        g_free(dir);
        if (auto file = write_icon(ui_->icon_dir)) {
          ui_->icon_file = *file;
          gtk_window_set_default_icon_from_file(ui_->icon_file.c_str(), nullptr);
        }
      } else {
        log_.warning(std::string("No directory for the tray icon: ") + error->message);
        g_error_free(error);
      }
      GtkCssProvider* css = gtk_css_provider_new();
      gtk_css_provider_load_from_data(css, kSplashCss, -1, nullptr);
      gtk_style_context_add_provider_for_screen(gdk_display_get_default_screen(ui_->display),
                                                GTK_STYLE_PROVIDER(css),
                                                GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
      // The screen holds its own reference to the provider, so the style stays in force.
      g_object_unref(css);
    }
  } catch (const std::exception& e) {
    log_.error(std::string("The desktop could not start: ") + e.what());
  }
  bool run = false;
  {
    // The state is published and accepting_ is read in one locked step, and stop() does the
    // reverse in one too. So either stop() sees state 1 and queues the quit, or this thread sees
    // accepting_ false and never enters the loop; otherwise the loop could run with nothing left
    // to end it.
    std::lock_guard lock(mutex_);
    open_state_ = opened ? 1 : -1;
    // open() gave up waiting and stop() queued no quit: end at once.
    run = opened && accepting_;
    changed_.notify_all();
  }
  if (!opened) return;
  if (run) {
    log_.debug("Desktop event loop running");
    g_main_loop_run(ui_->loop);
  }
  // What was queued before stop() still runs (a dialog asked for then is opened and closed at
  // once), then every window goes and the calls their destruction queued run too.
  drain(context);
  // Set between the two drains: a dialog opened in the first is in ui_->dialogs for
  // close_windows() to destroy, and a call run in the second opens nothing new.
  ui_->closing = true;
  close_windows();
  drain(context);
  g_main_loop_unref(ui_->loop);
  ui_->loop = nullptr;
  // The display stays open: GTK 3 does not close its default display cleanly (its own objects
  // still hold it), and the process opens one desktop in its life.
  ui_->display = nullptr;
  g_main_context_release(context);
  {
    std::lock_guard lock(mutex_);
    // The waits on changed_ also test open_state_, so a thread still waiting for a dialog or a
    // result wakes now and does not sit out its time-out.
    open_state_ = -1;
    changed_.notify_all();
  }
  log_.debug("Desktop event loop ended");
}

// True means that the call is queued, not that it has run. Queuing happens under mutex_, which
// keeps the order against stop(): no call gets in behind the quit. The caller must not hold
// mutex_, which is not recursive.
bool GtkDesktop::post(std::function<void()> call) {
  std::lock_guard lock(mutex_);
  if (!accepting_ || open_state_ != 1) return false;
  attach_idle(std::move(call));
  return true;
}

// Compares with a saved copy of the id, because a jthread that has been joined no longer reports
// one.
bool GtkDesktop::on_event_thread() const { return std::this_thread::get_id() == loop_thread_id_; }

void GtkDesktop::stop() {
  // Joining from the event thread would make it wait for itself.
  if (on_event_thread()) {
    log_.error("The desktop cannot be stopped from its own event thread (a menu action)");
    return;
  }
  // Serialises the callers: a second one waits here until the first has joined, then finds the
  // thread no longer joinable. mutex_ cannot serve for this, because the event thread needs it
  // while it shuts down and the join would never return.
  std::lock_guard stopping(stop_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (accepting_) {
      accepting_ = false;
      // Past accepting_ no call is queued, so this is the last and every earlier one runs.
      if (open_state_ == 1) attach_idle([this] { g_main_loop_quit(ui_->loop); });
    }
    changed_.notify_all();
  }
  if (loop_thread_.joinable()) loop_thread_.join();
}

void GtkDesktop::show_splash() {
  post([this] {
    // A splash that is already up is left as it is; a second request does not make another.
    if (ui_->splash != nullptr || ui_->closing) return;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "pacenet-splash");
    gtk_window_set_title(GTK_WINDOW(window), valid_utf8(options_.title).c_str());
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_default_size(GTK_WINDOW(window), 460, 240);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
    gtk_container_set_border_width(GTK_CONTAINER(box), 28);
    gtk_container_add(GTK_CONTAINER(window), box);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    if (!ui_->icon_file.empty()) {
      gtk_box_pack_start(GTK_BOX(header), gtk_image_new_from_file(ui_->icon_file.c_str()), FALSE,
                         FALSE, 0);
    }
    GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    auto add_label = [](GtkWidget* into, const std::string& text, const char* style) {
      GtkWidget* label = gtk_label_new(valid_utf8(text).c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      // An ellipsized label is cut with dots when it gets less room than its text needs, as a long
      // status line may.
      gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
      gtk_style_context_add_class(gtk_widget_get_style_context(label), style);
      gtk_box_pack_start(GTK_BOX(into), label, FALSE, FALSE, 0);
      return label;
    };
    add_label(titles, options_.title, "title");
    add_label(titles, options_.subtitle, "subtitle");
    add_label(titles, std::string("Version ") + PACENET_VERSION_TEXT, "version");
    gtk_box_pack_start(GTK_BOX(header), titles, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(box), header, TRUE, TRUE, 0);

    GtkWidget* status_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(status_row), spinner, FALSE, FALSE, 0);
    ui_->splash_status = add_label(status_row, "Starting", "status");
    gtk_box_pack_end(GTK_BOX(box), status_row, FALSE, FALSE, 0);

    // Connected after the default handler, so the flag rises once the window's children have been
    // painted. Returning FALSE lets the drawing go on as usual.
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) {
                             auto* self = static_cast<GtkDesktop*>(data);
                             std::lock_guard lock(self->mutex_);
                             self->splash_drawn_ = true;
                             self->changed_.notify_all();
                             return FALSE;
                           }),
                           this);
    ui_->splash = window;
    {
      std::lock_guard lock(mutex_);
      // Lowered before the window is shown, so that only a draw of this window can raise it.
      splash_drawn_ = false;
    }
    gtk_widget_show_all(window);
  });
}

void GtkDesktop::set_splash_status(const std::string& line) {
  // Logged on the calling thread first, so the line is recorded even when there is no splash or
  // the call cannot be queued.
  log_.information(line);
  post([this, line] {
    if (ui_->splash_status == nullptr) return;
    {
      std::lock_guard lock(mutex_);
      // Lowered before the text changes. The new text asks for a redraw, whose handler raises the
      // flag again, so await_splash_drawn() does not take a drawing of the previous line for this
      // one.
      splash_drawn_ = false;
    }
    gtk_label_set_text(GTK_LABEL(ui_->splash_status), valid_utf8(line).c_str());
  });
}

void GtkDesktop::close_splash() {
  post([this] {
    if (ui_->splash == nullptr) return;
    gtk_widget_destroy(ui_->splash);
    ui_->splash = nullptr;
    ui_->splash_status = nullptr;
    std::lock_guard lock(mutex_);
    splash_drawn_ = false;
  });
}

void GtkDesktop::show_already_running(const std::string& message) {
  log_.warning(message);
  show_dialog(GTK_MESSAGE_WARNING, options_.title, message, "", true);
}

// The log gets one line, message and details joined by ": ", while the dialog keeps the details
// apart in their own scrolled box. With empty details the log line is the message alone and the
// dialog has no such box.
void GtkDesktop::show_startup_error(const std::string& message, const std::string& details) {
  log_.error(details.empty() ? message : message + ": " + details);
  show_dialog(GTK_MESSAGE_ERROR, options_.title, message, details, true);
}

void GtkDesktop::show_message(const std::string& title, const std::string& text) {
  log_.warning(title + ": " + text);
  // The last argument is false: the caller goes on at once, and no time-out closes this dialog.
  show_dialog(GTK_MESSAGE_INFO, title, text, "", false);
}

// Queues the dialog and, with `wait`, blocks until it is destroyed, the desktop ends or
// dialog_timeout passes (300 s by default). When the call cannot be queued it returns at once; the
// public callers have logged the text by then.
void GtkDesktop::show_dialog(int message_type, const std::string& title, const std::string& primary,
                             const std::string& details, bool wait) {
  auto state = std::make_shared<DialogWait>();
  if (!post([this, state, message_type, title, primary, details] {
        open_dialog(state, message_type, title, primary, details);
      })) {
    return;
  }
  // Waiting on the event thread would block the very loop that has to draw the dialog and take the
  // click.
  if (!wait || on_event_thread()) return;
  std::unique_lock lock(mutex_);
  const bool dismissed = clock_.wait_for(lock, changed_, {}, options_.dialog_timeout,
                                         [&] { return state->done || open_state_ != 1; });
  if (dismissed) return;
  // post() takes mutex_ itself, so it must be released first.
  lock.unlock();
  log_.warning("Nobody closed the dialog '" + primary + "': closing it");
  post([this, state] {
    // The dialog is looked up by its shared state, as this thread never learns its widget. If the
    // operator closed it in the meantime the entry is gone and nothing happens.
    for (const auto& [dialog, waiting] : ui_->dialogs) {
      if (waiting == state) {
        gtk_widget_destroy(dialog);
        // Destroying the dialog erased its entry from the map being walked, so the loop must not
        // take another step.
        return;
      }
    }
  });
}

void GtkDesktop::open_dialog(const std::shared_ptr<DialogWait>& wait, int message_type,
                             const std::string& title, const std::string& primary,
                             const std::string& details) {
  // The desktop is going down: no dialog is made, and marking it done lets the waiting thread
  // return.
  if (ui_->closing) {
    std::lock_guard lock(mutex_);
    wait->done = true;
    changed_.notify_all();
    return;
  }
  // The text is passed as an argument of "%s", so a percent sign in an error message is not taken
  // for a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, static_cast<GtkMessageType>(message_type),
                             GTK_BUTTONS_OK, "%s", valid_utf8(primary).c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), valid_utf8(title).c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  if (!details.empty()) {
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
    GtkWidget* expander = gtk_expander_new("Details");
    gtk_expander_set_expanded(GTK_EXPANDER(expander), TRUE);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC,
                                   GTK_POLICY_AUTOMATIC);
    // Long details scroll inside this box, so they do not make the dialog grow with them.
    gtk_widget_set_size_request(scrolled, 480, 140);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)),
                             valid_utf8(details).c_str(), -1);
    gtk_container_add(GTK_CONTAINER(scrolled), view);
    gtk_container_add(GTK_CONTAINER(expander), scrolled);
    gtk_box_pack_start(GTK_BOX(area), expander, TRUE, TRUE, 0);
  }
  // The OK button and the window's close button both arrive as a response, so this one handler
  // covers both. The bookkeeping is left to the destroy handler, which also runs when the program
  // closes the dialog.
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer) {
                     gtk_widget_destroy(GTK_WIDGET(self));
                   }),
                   nullptr);
  track_dialog(dialog, wait, {});
  gtk_widget_show_all(dialog);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Registers a dialog so that its end is noticed however it comes: by a button, by the time-out or
// by close_windows(). `on_destroy` may be empty; it runs on the event thread before the entry is
// erased and the waiter is told.
void GtkDesktop::track_dialog(GtkWidget* dialog, const std::shared_ptr<DialogWait>& wait,
                              std::function<void()> on_destroy) {
  auto* entry = new DialogEntry{this, [this, dialog, wait, on_destroy = std::move(on_destroy)] {
                                  if (on_destroy) on_destroy();
                                  ui_->dialogs.erase(dialog);
                                  // Taken only now, since what comes before touches event-thread
                                  // state alone and on_destroy must be free to lock mutex_ itself.
                                  std::lock_guard lock(mutex_);
                                  wait->done = true;
                                  --open_dialogs_;
                                  changed_.notify_all();
                                }};
  g_signal_connect_data(
      dialog, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) { static_cast<DialogEntry*>(data)->on_destroy(); }),
      entry, +[](gpointer data, GClosure*) { delete static_cast<DialogEntry*>(data); },
      GConnectFlags(0));
  ui_->dialogs.emplace(dialog, wait);
  std::lock_guard lock(mutex_);
  ++open_dialogs_;
  changed_.notify_all();
}

// True means that the request was queued; the dialog appears later, on the event thread. The
// lambda is mutable so that the request can be moved out of it.
bool GtkDesktop::show_login_dialog(LoginDialogRequest request) {
  return post(
      [this, request = std::move(request)]() mutable { open_login_dialog(std::move(request)); });
}

void GtkDesktop::open_login_dialog(LoginDialogRequest request) {
  if (ui_->closing) return;
  if (ui_->login != nullptr) {
    // Once is enough: the open dialog comes forward with what is known now.
    if (!ui_->login_busy) {
      gtk_label_set_text(GTK_LABEL(ui_->login_note), valid_utf8(request.note).c_str());
    }
    // Moved only after the note has been read from it. The new on_submit serves the next attempt,
    // while the user name in the field stays as the operator left it.
    ui_->login_request = std::move(request);
    gtk_window_present(GTK_WINDOW(ui_->login));
    return;
  }
  GtkWidget* dialog = gtk_dialog_new_with_buttons(valid_utf8(request.title).c_str(), nullptr,
                                                  GtkDialogFlags(0), "_Cancel", GTK_RESPONSE_CANCEL,
                                                  "_Log in", GTK_RESPONSE_OK, nullptr);
  // Together with activates_default on both entries, this makes the Enter key press the log-in
  // button.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 14);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), box, TRUE, TRUE, 0);
  auto wrapped = [](const std::string& text) {
    GtkWidget* label = gtk_label_new(valid_utf8(text).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 48);
    return label;
  };
  GtkWidget* note = wrapped(request.note);
  gtk_box_pack_start(GTK_BOX(box), note, FALSE, FALSE, 0);

  GtkWidget* grid = gtk_grid_new();
  gtk_grid_set_row_spacing(GTK_GRID(grid), 6);
  gtk_grid_set_column_spacing(GTK_GRID(grid), 10);
  GtkWidget* user = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(user), valid_utf8(request.user).c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(user), TRUE);
  gtk_widget_set_hexpand(user, TRUE);
  GtkWidget* password = gtk_entry_new();
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_input_purpose(GTK_ENTRY(password), GTK_INPUT_PURPOSE_PASSWORD);
  gtk_entry_set_activates_default(GTK_ENTRY(password), TRUE);
  GtkWidget* user_label = gtk_label_new_with_mnemonic("_User");
  gtk_label_set_mnemonic_widget(GTK_LABEL(user_label), user);
  gtk_label_set_xalign(GTK_LABEL(user_label), 1);
  GtkWidget* password_label = gtk_label_new_with_mnemonic("_Password");
  gtk_label_set_mnemonic_widget(GTK_LABEL(password_label), password);
  gtk_label_set_xalign(GTK_LABEL(password_label), 1);
  gtk_grid_attach(GTK_GRID(grid), user_label, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), user, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password_label, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(grid), password, 1, 1, 1, 1);
  gtk_box_pack_start(GTK_BOX(box), grid, FALSE, FALSE, 0);

  GtkWidget* message = wrapped("");
  gtk_label_set_selectable(GTK_LABEL(message), TRUE);
  gtk_box_pack_start(GTK_BOX(box), message, FALSE, FALSE, 0);

  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     static_cast<GtkDesktop*>(data)->on_login_response(response);
                   }),
                   this);
  ui_->login = dialog;
  ui_->login_note = note;
  ui_->login_user = user;
  ui_->login_password = password;
  ui_->login_message = message;
  ui_->login_busy = false;
  ui_->login_request = std::move(request);
  // Nobody waits for this dialog, so its DialogWait is a fresh one. Tracking it still counts it
  // for await_dialog_count() and lets close_windows() destroy it. The reset clears the pointers,
  // so that a late finish_login_dialog() finds no dialog.
  track_dialog(dialog, std::make_shared<DialogWait>(), [this] {
    ui_->login = ui_->login_note = ui_->login_user = ui_->login_password = ui_->login_message =
        nullptr;
    ui_->login_busy = false;
    ui_->login_request = {};
  });
  gtk_widget_show_all(dialog);
  // The cursor goes where typing is needed: to the password when the request names a user, else to
  // the user name. It reads ui_->login_request because `request` has been moved from.
  gtk_widget_grab_focus(ui_->login_request.user.empty() ? user : password);
  gtk_window_present(GTK_WINDOW(dialog));
}

// Handles every way out of the dialog. Any response but log-in closes it, even during a login; the
// outcome that arrives later then finds no dialog and is ignored.
void GtkDesktop::on_login_response(int response) {
  if (ui_->login == nullptr) return;
  if (response != GTK_RESPONSE_OK) {
    gtk_widget_destroy(ui_->login);
    return;
  }
  if (ui_->login_busy) return;
  // Copied because the entry owns the text it returns and changes it when the field is edited or
  // cleared.
  const std::string user = gtk_entry_get_text(GTK_ENTRY(ui_->login_user));
  const std::string password = gtk_entry_get_text(GTK_ENTRY(ui_->login_password));
  if (user.empty()) {
    gtk_label_set_text(GTK_LABEL(ui_->login_message), "Enter the user name.");
    return;
  }
  // Busy is set before the login is handed over. An outcome sent from another thread is queued and
  // runs after this handler returns, so it cannot be overwritten by the lines here.
  ui_->login_busy = true;
  gtk_widget_set_sensitive(ui_->login_user, FALSE);
  gtk_widget_set_sensitive(ui_->login_password, FALSE);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(ui_->login), GTK_RESPONSE_OK, FALSE);
  gtk_label_set_text(GTK_LABEL(ui_->login_message), "Logging in\u2026");
  // A copy, so that the function stays alive during its own call even if the stored request is
  // replaced or reset.
  const auto submit = ui_->login_request.on_submit;
  try {
    // A request without a function takes the same path as a login that fails to start, so the
    // dialog shows a message and accepts input again.
    if (!submit) throw std::runtime_error("there is no login to hand this to");
    submit(user, password);
  } catch (const std::exception& e) {
    reopen_login_input(std::string("The login could not start: ") + e.what());
  }
}

void GtkDesktop::finish_login_dialog(bool ok, const std::string& message) {
  post([this, ok, message] {
    // The operator may have cancelled while the login was under way.
    if (ui_->login == nullptr) return;
    if (ok) {
      gtk_widget_destroy(ui_->login);
      return;
    }
    reopen_login_input(message);
  });
}

// Undoes the busy state set by on_login_response() and shows why. The user name is kept and the
// password cleared, so a retry needs only the password. REQUIRES: the login dialog is open.
void GtkDesktop::reopen_login_input(const std::string& message) {
  ui_->login_busy = false;
  gtk_widget_set_sensitive(ui_->login_user, TRUE);
  gtk_widget_set_sensitive(ui_->login_password, TRUE);
  gtk_dialog_set_response_sensitive(GTK_DIALOG(ui_->login), GTK_RESPONSE_OK, TRUE);
  gtk_entry_set_text(GTK_ENTRY(ui_->login_password), "");
  gtk_label_set_text(GTK_LABEL(ui_->login_message), valid_utf8(message).c_str());
  gtk_widget_grab_focus(ui_->login_password);
}

void GtkDesktop::show_tray(const std::string& tooltip, std::vector<TrayMenuItem> menu) {
  post([this, tooltip, menu = std::move(menu)]() mutable {
    if (ui_->closing) return;
    ui_->tray_tooltip = tooltip;
    ui_->tray_items = std::move(menu);
    build_tray_menu();
  });
}

// The text is stored even when there is no tray yet; build_tray_menu() picks it up later. With the
// tooltip "Relay", the status "Online" gives the title "Relay: Online", and an empty status gives
// "Relay" and hides the menu's status line.
void GtkDesktop::set_tray_status(const std::string& text) {
  post([this, text] {
    ui_->tray_status = text;
    if (ui_->tray_status_item != nullptr) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(ui_->tray_status_item), valid_utf8(text).c_str());
      gtk_widget_set_visible(ui_->tray_status_item, !text.empty());
    }
    if (ui_->indicator != nullptr) {
      const std::string title = text.empty() ? ui_->tray_tooltip : ui_->tray_tooltip + ": " + text;
      app_indicator_set_title(ui_->indicator, valid_utf8(title).c_str());
    }
  });
}

// Builds a whole new menu from the stored entries and swaps it in, while the indicator is made
// once and kept. That way the actions of removed entries go away with their items.
void GtkDesktop::build_tray_menu() {
  GtkWidget* menu = gtk_menu_new();
  // The status line heads the menu; it is information, not something to click.
  GtkWidget* status = gtk_menu_item_new_with_label(valid_utf8(ui_->tray_status).c_str());
  gtk_widget_set_sensitive(status, FALSE);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), status);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  for (const auto& entry : ui_->tray_items) {
    GtkWidget* item = gtk_menu_item_new_with_label(valid_utf8(entry.label).c_str());
    g_signal_connect_data(
        item, "activate", G_CALLBACK(&on_item_activate), new TrayAction{entry.action, entry.label},
        +[](gpointer data, GClosure*) { delete static_cast<TrayAction*>(data); }, GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // Must follow gtk_widget_show_all(), which would show the empty status line again.
  gtk_widget_set_visible(status, !ui_->tray_status.empty());

  if (ui_->indicator == nullptr) {
    // The icon goes by its file path: Debian 12's indicator library reads past the end of its
    // search path list when given an icon theme path, once it falls back to a status icon.
    const std::string icon = ui_->icon_file.empty() ? "network-transmit-receive" : ui_->icon_file;
    ui_->indicator =
        app_indicator_new(kIconName, icon.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_status(ui_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  }
  const std::string title =
      ui_->tray_status.empty() ? ui_->tray_tooltip : ui_->tray_tooltip + ": " + ui_->tray_status;
  app_indicator_set_title(ui_->indicator, valid_utf8(title).c_str());

  GtkWidget* old = ui_->tray_menu;
  // The indicator drops its reference to the old menu; hold one until it is destroyed.
  if (old != nullptr) g_object_ref(old);
  app_indicator_set_menu(ui_->indicator, GTK_MENU(menu));
  if (old != nullptr) {
    gtk_widget_destroy(old);
    g_object_unref(old);
  }
  // Replaced in the same call that destroyed the old menu, so no other queued call sees a pointer
  // to a dead widget.
  ui_->tray_menu = menu;
  ui_->tray_status_item = status;
}

// Destroys all that is on the screen and removes the icon's files. It runs on the event thread
// with mutex_ free, because the dialogs' destroy handlers lock it; it is taken only for the last
// step.
void GtkDesktop::close_windows() {
  if (ui_->splash != nullptr) {
    gtk_widget_destroy(ui_->splash);
    ui_->splash = nullptr;
    ui_->splash_status = nullptr;
  }
  std::vector<GtkWidget*> dialogs;
  // The widgets are copied out first, because each destroy handler erases its entry from
  // ui_->dialogs.
  for (const auto& [dialog, wait] : ui_->dialogs) dialogs.push_back(dialog);
  for (GtkWidget* dialog : dialogs) gtk_widget_destroy(dialog);
  // The menu first: the indicator holds the last reference to it.
  if (ui_->tray_menu != nullptr) {
    gtk_widget_destroy(ui_->tray_menu);
    ui_->tray_menu = nullptr;
    ui_->tray_status_item = nullptr;
  }
  if (ui_->indicator != nullptr) {
    app_indicator_set_status(ui_->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(ui_->indicator);
    ui_->indicator = nullptr;
  }
  // The file goes before its directory, since g_rmdir() removes only an empty one.
  if (!ui_->icon_file.empty()) g_remove(ui_->icon_file.c_str());
  if (!ui_->icon_dir.empty()) g_rmdir(ui_->icon_dir.c_str());
  std::lock_guard lock(mutex_);
  splash_drawn_ = false;
}

// Returns early when the desktop ends, and then reports whether the splash was still marked as
// drawn.
bool GtkDesktop::await_splash_drawn(runtime::Millis timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return splash_drawn_ || open_state_ != 1; });
  return splash_drawn_;
}

// The count is tested again after the wait: once the desktop has ended and its dialogs are
// destroyed, waiting for 0 still succeeds and waiting for 1 fails.
bool GtkDesktop::await_dialog_count(std::size_t count, runtime::Millis timeout) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return open_dialogs_ == count || open_state_ != 1; });
  return open_dialogs_ == count;
}

// Runs `call` on the event thread and returns its answer. False also stands for a call that could
// not be queued or did not finish in time. It may still run after the caller has given up, so it
// must hold what it uses by value or shared_ptr, never by reference to the caller's locals.
bool GtkDesktop::call_on_loop(std::function<bool()> call, runtime::Millis timeout) {
  struct Result {
    bool done = false;
    bool value = false;
  };
  auto result = std::make_shared<Result>();
  if (on_event_thread()) return call();
  if (!post([this, result, call = std::move(call)] {
        // Run before mutex_ is taken, since the call may destroy or open widgets whose handlers
        // lock it.
        const bool value = call();
        std::lock_guard lock(mutex_);
        result->done = true;
        result->value = value;
        changed_.notify_all();
      })) {
    return false;
  }
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return result->done || open_state_ != 1; });
  return result->done && result->value;
}

bool GtkDesktop::activate_tray_item(const std::string& label, runtime::Millis timeout) {
  return call_on_loop(
      [this, label] {
        if (ui_->tray_menu == nullptr) return false;
        GList* children = gtk_container_get_children(GTK_CONTAINER(ui_->tray_menu));
        GtkWidget* found = nullptr;
        for (GList* child = children; child != nullptr; child = child->next) {
          GtkWidget* item = GTK_WIDGET(child->data);
          // The status line is information, so it cannot be activated even when its text equals
          // `label`.
          if (child->data == ui_->tray_status_item || !GTK_IS_MENU_ITEM(item)) continue;
          const gchar* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
          // The search goes on after a match, so of two entries with the same label the later one
          // is activated.
          if (text != nullptr && label == text) found = item;
        }
        // Frees the list alone; the items belong to the menu.
        g_list_free(children);
        if (found == nullptr) return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(found));
        return true;
      },
      timeout);
}

bool GtkDesktop::popup_tray_menu(bool open, runtime::Millis timeout) {
  return call_on_loop(
      [this, open] {
        if (ui_->tray_menu == nullptr) return false;
        if (!open) {
          gtk_menu_popdown(GTK_MENU(ui_->tray_menu));
          return true;
        }
        GdkScreen* screen = gdk_display_get_default_screen(ui_->display);
        GdkWindow* root = gdk_screen_get_root_window(screen);
        // On a 1280 by 800 screen this is the one-pixel rectangle at (640, 400), where the menu's
        // top left corner is placed.
        const GdkRectangle middle{gdk_window_get_width(root) / 2, gdk_window_get_height(root) / 2,
                                  1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(ui_->tray_menu), root, &middle, GDK_GRAVITY_NORTH_WEST,
                               GDK_GRAVITY_NORTH_WEST, nullptr);
        // A popup can fail without an error value, so the answer is whether the menu is visible
        // now.
        return gtk_widget_get_visible(ui_->tray_menu) == TRUE;
      },
      timeout);
}

// Works like call_on_loop() with a fixed limit of ten seconds. The result is shared because the
// picture may be finished after this call has given up, in which case it returns false.
bool GtkDesktop::save_screenshot(const std::filesystem::path& png) {
  struct Result {
    bool done = false;
    bool saved = false;
  };
  auto result = std::make_shared<Result>();
  auto take = [this, result, png] {
    GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(ui_->display));
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                   gdk_window_get_height(root));
    GError* error = nullptr;
    bool saved = false;
    if (pixels == nullptr) {
      log_.error("The screen could not be read");
    } else {
      saved = gdk_pixbuf_save(pixels, png.c_str(), "png", &error, nullptr);
      if (!saved) {
        log_.error("The screenshot could not be saved to " + png.string() + ": " + error->message);
        g_error_free(error);
      }
      g_object_unref(pixels);
    }
    std::lock_guard lock(mutex_);
    result->done = true;
    result->saved = saved;
    changed_.notify_all();
  };
  // Waiting here would block the loop, so on the event thread the picture is taken directly.
  if (on_event_thread()) {
    take();
    return result->saved;
  }
  if (!post(take)) return false;
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(10),
                    [&] { return result->done || open_state_ != 1; });
  return result->saved;
}

std::optional<ScreenColour> GtkDesktop::screen_colour(int x, int y) {
  auto colour = std::make_shared<std::optional<ScreenColour>>();
  const bool read = call_on_loop(
      [this, x, y, colour] {
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(ui_->display));
        // Valid positions run from 0 to size minus 1: on a screen 1280 wide, x = 1279 is read and
        // x = 1280 gives no colour.
        if (x < 0 || y < 0 || x >= gdk_window_get_width(root) || y >= gdk_window_get_height(root)) {
          return false;
        }
        GdkPixbuf* pixel = gdk_pixbuf_get_from_window(root, x, y, 1, 1);
        if (pixel == nullptr) return false;
        // A single pixel was asked for, so the first three bytes are its red, green and blue.
        const guchar* p = gdk_pixbuf_get_pixels(pixel);
        *colour = ScreenColour{p[0], p[1], p[2]};
        g_object_unref(pixel);
        return true;
      },
      std::chrono::seconds(10));
  if (!read) return std::nullopt;
  return *colour;
}

std::optional<ScreenSize> GtkDesktop::screen_size() {
  // Shared with the queued call, which may run after the time-out, when a local variable would be
  // gone.
  auto size = std::make_shared<ScreenSize>();
  const bool read = call_on_loop(
      [this, size] {
        GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(ui_->display));
        *size = {gdk_window_get_width(root), gdk_window_get_height(root)};
        return true;
      },
      std::chrono::seconds(10));
  if (!read) return std::nullopt;
  return *size;
}

bool GtkDesktop::submit_login_dialog(const std::string& user, const std::string& password,
                                     runtime::Millis timeout) {
  return call_on_loop(
      [this, user, password] {
        if (ui_->login == nullptr || ui_->login_busy) return false;
        gtk_entry_set_text(GTK_ENTRY(ui_->login_user), valid_utf8(user).c_str());
        gtk_entry_set_text(GTK_ENTRY(ui_->login_password), valid_utf8(password).c_str());
        // Emits the response at once, so on_login_response() has run when this returns. True
        // therefore means that the button was pressed, not that a login succeeded: with an empty
        // user name it is true and the dialog asks for the name.
        gtk_dialog_response(GTK_DIALOG(ui_->login), GTK_RESPONSE_OK);
        return true;
      },
      timeout);
}

std::optional<std::string> GtkDesktop::login_dialog_message(runtime::Millis timeout) {
  auto text = std::make_shared<std::string>();
  const bool read = call_on_loop(
      [this, text] {
        if (ui_->login == nullptr) return false;
        *text = gtk_label_get_text(GTK_LABEL(ui_->login_message));
        return true;
      },
      timeout);
  // No value means that no dialog was open or no answer came in time; an open dialog with nothing
  // to say gives an empty string.
  if (!read) return std::nullopt;
  return *text;
}

}  // namespace pacenet::app
