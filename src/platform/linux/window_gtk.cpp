// The GTK 3 window host, and the window's start on Linux. See window_gtk.hpp for the contract.
#include "platform/linux/window_gtk.hpp"

#include <gtk/gtk.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "base/build_settings.hpp"
#include "base/embedded.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "paint/footer.hpp"
#include "paint/signin.hpp"
#include "paint/text.hpp"
#include "platform/linux/canvas_cairo.hpp"
#include "platform/linux/display_loss.hpp"
#include "platform/linux/pane_atk.hpp"
#include "station/local.hpp"
#include "window/run_window.hpp"

const base::EmbeddedTree& paintAssets();

namespace window {

namespace {

constexpr const char* kTitle = "Tamsel Vaze";
constexpr const char* kAboutTitle = "About Tamsel Vaze";
constexpr const char* kAboutItem = "About Tamsel Vaze…";
constexpr std::string_view kSealPath = "paint/seal.png";

// Our buttons get their size from the layout alone and draw every pixel themselves: the theme's
// padding, borders and minimum sizes would only push them out of place.
constexpr const char* kButtonCss =
    "button.painted { padding: 0; margin: 0; border-width: 0; min-width: 0; min-height: 0;"
    " background: none; box-shadow: none; outline-width: 0; }";
constexpr const char* kPaintedClass = "painted";

// The display's font resolution in whole DPI, as Windows reports a DPI.
unsigned fontDpi(GtkWidget* w) {
  const double res = gdk_screen_get_resolution(gtk_widget_get_screen(w));
  return res > 0 ? static_cast<unsigned>(std::lround(res)) : 96U;
}

// GTK's whole-number scale of the widget's monitor.
int wholeScale(GtkWidget* w) { return std::max(1, w ? gtk_widget_get_scale_factor(w) : 1); }

// A canvas in device pixels on a widget's Cairo context: GTK's whole-number device scale is taken
// back out, so the logic's own scale (its DPI ÷ 96) is the only one.
std::unique_ptr<paint::Canvas> deviceCanvas(cairo_t* cr) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  if (sx > 0 && sy > 0 && (sx != 1 || sy != 1)) cairo_scale(cr, 1 / sx, 1 / sy);
  return paint::canvasFromCairo(cr);
}

ItemState itemOf(GtkWidget* b) {
  GtkAllocation a;
  gtk_widget_get_allocation(b, &a);
  const int s = wholeScale(b);
  return ItemState{gtk_widget_has_visible_focus(b) != 0, (gtk_widget_get_state_flags(b) & GTK_STATE_FLAG_ACTIVE) != 0,
                   gtk_widget_is_sensitive(b) == 0, a.width * s, a.height * s};
}

// The seal as GTK's icon picture, decoded once.
GdkPixbuf* sealPixbuf() {
  static GdkPixbuf* seal = [] {
    GdkPixbuf* pb = nullptr;
    auto bytes = paintAssets().read(kSealPath);
    if (!bytes.ok()) return pb;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return pb;
    const bool written = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr) != 0;
    if (gdk_pixbuf_loader_close(loader, nullptr) && written) {
      pb = gdk_pixbuf_loader_get_pixbuf(loader);
      if (pb) g_object_ref(pb);
    }
    g_object_unref(loader);
    return pb;
  }();
  return seal;
}

GtkWidget* newPaintedButton(int id) {
  GtkWidget* b = gtk_button_new();
  g_object_set_data(G_OBJECT(b), "control-id", GINT_TO_POINTER(id));
  gtk_style_context_add_class(gtk_widget_get_style_context(b), kPaintedClass);
  gtk_widget_set_can_focus(b, TRUE);
  gtk_widget_set_no_show_all(b, TRUE);
  return b;
}

int idOf(GtkWidget* b) { return GPOINTER_TO_INT(g_object_get_data(G_OBJECT(b), "control-id")); }

void nameFor(GtkWidget* b, const std::string& label) {
  atk_object_set_name(gtk_widget_get_accessible(b), label.c_str());
}

// Milliseconds since this process started (its program may have been replaced since, as the
// installed copy replaces the one the dealer started), or -1 when the system does not say.
long long msSinceProcessStart() {
  std::ifstream statFile("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces and ends at the last ')'.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const long long startMs = std::strtoll(field.c_str(), nullptr, 10) * 1000 / ticks;
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - startMs;
  }
  return -1;
}

bool usableWidget(GtkWidget* b) { return gtk_widget_get_visible(b) && gtk_widget_is_sensitive(b); }

// Set once the display has gone away; read by any thread.
std::atomic<bool> displayGone{false};
// The window's own thread only: the host of the window that is open, and the message dialogs open on it
// (each in a nested loop of its own), which a lost display must end.
GtkHost::Impl* runningHost = nullptr;
std::vector<GtkWidget*> openDialogs;

void displayWentAway();

}  // namespace

base::Error openDisplay() {
  if (displayGone) return base::Error("the display went away");
  static const base::Error result = [] {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool hasX11 = x11 && *x11, hasWayland = wayland && *wayland;
    if (!hasX11 && !hasWayland) return base::Error("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
    // The X11 window class, so desktops group and name the window after the program.
    g_set_prgname("TamselVazeDealerStation");
    g_set_application_name(kTitle);
    if (!gtk_init_check(nullptr, nullptr)) {
      return base::Error(base::cat("could not open the display ", base::quote(hasX11 ? x11 : wayland)));
    }
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kButtonCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    if (GdkPixbuf* seal = sealPixbuf()) gtk_window_set_default_icon(seal);
    onDisplayLoss(displayWentAway);
    return base::Error();
  }();
  return result;
}

int messageDialog(GtkWidget* owner, std::string_view text, unsigned flags) {
  // The first paragraph is the question or the news; the rest explains it.
  std::string head(text), rest;
  if (auto cut = head.find("\n\n"); cut != std::string::npos) {
    rest = head.substr(cut + 2);
    head.resize(cut);
  }
  GtkMessageType type = GTK_MESSAGE_INFO;
  switch (flags & box::iconMask) {
    case box::iconStop: type = GTK_MESSAGE_ERROR; break;
    case box::iconQuestion: type = GTK_MESSAGE_QUESTION; break;
    case box::iconWarning: type = GTK_MESSAGE_WARNING; break;
    default: break;
  }
  struct Choice {
    const char* label;
    int id;
  };
  std::vector<Choice> choices;
  switch (flags & box::buttonsMask) {
    case box::buttonsOKCancel: choices = {{"_OK", box::idOK}, {"_Cancel", box::idCancel}}; break;
    case box::buttonsYesNoCancel:
      choices = {{"_Yes", box::idYes}, {"_No", box::idNo}, {"_Cancel", box::idCancel}};
      break;
    case box::buttonsYesNo: choices = {{"_Yes", box::idYes}, {"_No", box::idNo}}; break;
    default: choices = {{"_OK", box::idOK}}; break;
  }
  // Plain text, never markup: the texts carry phone labels and error texts from outside.
  constexpr auto modalToOwner = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dlg = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr, modalToOwner, type, GTK_BUTTONS_NONE,
                                          "%s", head.c_str());
  if (!rest.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", rest.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), kTitle);
  if (!owner) gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  for (const Choice& c : choices) gtk_dialog_add_button(GTK_DIALOG(dlg), c.label, c.id);
  std::size_t def = box::defaultPlace(flags);
  if (def >= choices.size()) def = 0;
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), choices[def].id);
  if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), choices[def].id)) gtk_widget_grab_focus(b);

  // Our own reference: a dialog destroyed with its owner while it runs must still be ours to drop.
  g_object_ref(dlg);
  if (flags & box::setForeground) gtk_window_present(GTK_WINDOW(dlg));
  box::logShown(text);
  openDialogs.push_back(dlg);
  const int answer = displayGone ? GTK_RESPONSE_DELETE_EVENT : gtk_dialog_run(GTK_DIALOG(dlg));
  std::erase(openDialogs, dlg);
  if (!displayGone) gtk_widget_destroy(dlg);
  g_object_unref(dlg);
  int chosen = box::idOK;
  bool found = false;
  for (const Choice& c : choices) {
    if (c.id == answer) {
      chosen = answer;
      found = true;
    }
  }
  // Closed without a button (Escape, the title bar, or the owner went away): the answer that
  // changes nothing.
  for (int safe : {box::idCancel, box::idNo}) {
    for (const Choice& c : choices) {
      if (!found && c.id == safe) {
        chosen = safe;
        found = true;
      }
    }
  }
  box::logAnswered(text, chosen);
  return chosen;
}

struct GtkHost::Impl {
  GtkEvents ev;
  GtkWidget* win = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* pane = nullptr;
  std::map<int, GtkWidget*> buttons;
  std::map<int, DeviceRect> rects;
  std::map<TimerId, guint> timers;
  unsigned lastDpi = 0;
  gulong dpiHandler = 0;
  GMainLoop* loop = nullptr;
  bool destroyed = false;
  bool painted = false;
  // Read by posted messages on the window's thread; null once the host is gone.
  std::shared_ptr<Impl*> cell = std::make_shared<Impl*>(this);

  GtkWidget* about = nullptr;  // the about box while it is open

  ~Impl() {
    if (runningHost == this) runningHost = nullptr;
    *cell = nullptr;
    stopTimers();
    if (win && !destroyed) gtk_widget_destroy(win);
  }

  void stopTimers() {
    for (auto& [id, source] : timers) g_source_remove(source);
    timers.clear();
  }

  // The display is gone: nothing may be drawn or destroyed on it any more. The widgets are left as
  // they are (a dead connection cannot free them), the loop ends, and the host counts as closed.
  void lost() {
    destroyed = true;
    stopTimers();
    win = fixed = pane = nullptr;
    buttons.clear();
    if (about) {
      about = nullptr;
      if (ev.aboutClosed) ev.aboutClosed();
    }
    if (loop) g_main_loop_quit(loop);
  }

  [[nodiscard]] unsigned dpi() const { return win ? fontDpi(win) * static_cast<unsigned>(wholeScale(win)) : 96U; }

  // Device pixels to GTK's application pixels.
  [[nodiscard]] int app(int device) const {
    const int s = wholeScale(win);
    return static_cast<int>(std::lround(static_cast<double>(device) / s));
  }

  void fit() {
    lastDpi = dpi();
    gtk_widget_set_size_request(pane, app(scaled(paint::paneWidth, lastDpi)), app(scaled(paint::paneHeight, lastDpi)));
  }

  void move(GtkWidget* b, const DeviceRect& r) {
    // Kept inside the pane: each edge of a control is rounded on its own, so one that ends at the
    // pane's edge may reach a pixel past it, and the container would grow by that pixel, leaving
    // an unpainted strip beside the pane.
    const int paneW = app(scaled(paint::paneWidth, lastDpi)), paneH = app(scaled(paint::paneHeight, lastDpi));
    const int x = std::clamp(app(r.x), 0, paneW - 1), y = std::clamp(app(r.y), 0, paneH - 1);
    gtk_fixed_move(GTK_FIXED(fixed), b, x, y);
    gtk_widget_set_size_request(b, std::clamp(app(r.w), 1, paneW - x), std::clamp(app(r.h), 1, paneH - y));
  }

  GtkWidget* button(int id) const {
    auto it = buttons.find(id);
    return it == buttons.end() ? nullptr : it->second;
  }

  [[nodiscard]] int focused() const {
    if (!win) return 0;
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(win));
    for (const auto& [id, b] : buttons) {
      if (b == f) return id;
    }
    return 0;
  }

  void dpiMaybeChanged() {
    if (!win || dpi() == lastDpi) return;
    fit();
    if (ev.dpiChanged) ev.dpiChanged();
    gtk_widget_queue_draw(win);
  }

  // ---- signal handlers ----
  static gboolean onPaneDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.paint) d->ev.paint(*deviceCanvas(cr));
    if (!d->painted) {
      d->painted = true;
      // How long a dealer waits for the window after starting the program, for the log.
      if (auto ms = msSinceProcessStart(); ms >= 0) base::logLine(base::cat("the window is painted, ", ms, " ms after start"));
    }
    return TRUE;
  }

  static gboolean onButtonDraw(GtkWidget* b, cairo_t* cr, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.drawItem) d->ev.drawItem(idOf(b), *deviceCanvas(cr), itemOf(b));
    return TRUE;  // nothing of the theme's drawing
  }

  static void onClicked(GtkWidget* b, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.pressed) d->ev.pressed(idOf(b));
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if ((!d->ev.closeRequested || d->ev.closeRequested()) && d->win) gtk_widget_destroy(d->win);
    return TRUE;
  }

  static void onDestroy(GtkWidget* w, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    d->destroyed = true;
    if (d->dpiHandler) {
      g_signal_handler_disconnect(gtk_settings_get_for_screen(gtk_widget_get_screen(w)), d->dpiHandler);
      d->dpiHandler = 0;
    }
    d->stopTimers();
    d->win = d->fixed = d->pane = nullptr;
    d->buttons.clear();
    if (d->loop) g_main_loop_quit(d->loop);
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->focused() == 0 && d->ev.focusEntered) d->ev.focusEntered();
    return FALSE;
  }

  static void onScale(GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->dpiMaybeChanged(); }
};

namespace {

struct Posted {
  std::shared_ptr<GtkHost::Impl*> cell;
  Message m;
};

gboolean runPosted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  if (GtkHost::Impl* d = *p->cell; d && !d->destroyed && d->ev.message) d->ev.message(p->m);
  return G_SOURCE_REMOVE;
}

struct TimerData {
  GtkHost::Impl* d;
  TimerId id;
};

gboolean runTimer(gpointer data) {
  auto* t = static_cast<TimerData*>(data);
  if (t->d->ev.timer) t->d->ev.timer(t->id);
  return G_SOURCE_CONTINUE;
}

// ---- the about box: the logic paints its picture and its buttons, and says what a press does ----

gboolean onAboutDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (d->ev.paintAbout) d->ev.paintAbout(*deviceCanvas(cr));
  return TRUE;
}

gboolean onAboutButtonDraw(GtkWidget* b, cairo_t* cr, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (d->ev.drawAboutItem) d->ev.drawAboutItem(idOf(b), *deviceCanvas(cr), itemOf(b));
  return TRUE;
}

void onAboutClicked(GtkWidget* b, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (d->ev.aboutPressed) d->ev.aboutPressed(idOf(b));
}

gboolean onAboutKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  if (e->keyval != GDK_KEY_Escape) return FALSE;
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (d->ev.aboutCancelled) d->ev.aboutCancelled();
  return TRUE;
}

gboolean onAboutDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (d->ev.aboutCancelled) d->ev.aboutCancelled();
  return TRUE;  // closed when the logic says so
}

void onAboutDestroy(GtkWidget*, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  d->about = nullptr;
  if (d->ev.aboutClosed) d->ev.aboutClosed();
}

void displayWentAway() {
  displayGone = true;
  base::logLine("the display went away: the window closes");
  // Each open dialog's nested loop returns with no answer: the answer that changes nothing.
  for (GtkWidget* dlg : std::vector<GtkWidget*>(openDialogs)) gtk_dialog_response(GTK_DIALOG(dlg), GTK_RESPONSE_DELETE_EVENT);
  if (runningHost) runningHost->lost();
}

}  // namespace

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkHost::~GtkHost() = default;

base::Result<std::unique_ptr<GtkHost>> GtkHost::create(GtkEvents events) {
  if (base::Error err = openDisplay()) return err;
  auto d = std::make_unique<Impl>();
  d->ev = std::move(events);
  Impl* raw = d.get();
  auto host = std::unique_ptr<GtkHost>(new GtkHost(std::move(d)));
  runningHost = raw;

  raw->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!raw->win) return base::Error("GTK made no window");
  GtkWindow* win = GTK_WINDOW(raw->win);
  gtk_window_set_title(win, kTitle);
  gtk_window_set_resizable(win, FALSE);
  if (GdkPixbuf* seal = sealPixbuf()) gtk_window_set_icon(win, seal);

  // The title bar carries the window's menu, where Windows has the system menu's about item.
  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_title(GTK_HEADER_BAR(bar), kTitle);
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":minimize,close");
  GtkWidget* menuButton = gtk_menu_button_new();
  gtk_widget_set_can_focus(menuButton, FALSE);
  gtk_button_set_image(GTK_BUTTON(menuButton), gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
  nameFor(menuButton, "Menu");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* aboutItem = gtk_menu_item_new_with_label(kAboutItem);
  g_signal_connect(aboutItem, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                     auto* d = static_cast<Impl*>(data);
                     if (d->ev.aboutChosen) d->ev.aboutChosen();
                   }),
                   raw);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), aboutItem);
  gtk_widget_show_all(menu);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton), menu);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menuButton);
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(win, bar);

  raw->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(raw->win), raw->fixed);
  raw->pane = newSaidPane();
  gtk_fixed_put(GTK_FIXED(raw->fixed), raw->pane, 0, 0);
  g_signal_connect(raw->pane, "draw", G_CALLBACK(Impl::onPaneDraw), raw);
  // Added after the pane, so drawn above it, in the order primary, back, next, sign-out.
  for (int id : buttonIds) {
    GtkWidget* b = newPaintedButton(id);
    g_signal_connect(b, "draw", G_CALLBACK(Impl::onButtonDraw), raw);
    g_signal_connect(b, "clicked", G_CALLBACK(Impl::onClicked), raw);
    gtk_fixed_put(GTK_FIXED(raw->fixed), b, 0, 0);
    raw->buttons[id] = b;
  }
  // The primary button is the window's default: screen readers say so, and Enter with no button
  // focused presses it.
  gtk_widget_set_can_default(raw->buttons[paint::control::primary], TRUE);
  gtk_widget_show(raw->pane);
  gtk_widget_show(raw->fixed);

  g_signal_connect(raw->win, "delete-event", G_CALLBACK(Impl::onDelete), raw);
  g_signal_connect(raw->win, "destroy", G_CALLBACK(Impl::onDestroy), raw);
  g_signal_connect(raw->win, "focus-in-event", G_CALLBACK(Impl::onFocusIn), raw);
  g_signal_connect(raw->win, "notify::scale-factor", G_CALLBACK(Impl::onScale), raw);
  raw->dpiHandler = g_signal_connect(gtk_settings_get_for_screen(gtk_widget_get_screen(raw->win)),
                                     "notify::gtk-xft-dpi", G_CALLBACK(Impl::onScale), raw);
  raw->fit();
  return host;
}

void GtkHost::show(bool minimized) {
  if (!impl_->win) return;
  if (minimized) {
    gtk_window_set_focus_on_map(GTK_WINDOW(impl_->win), FALSE);
    gtk_window_iconify(GTK_WINDOW(impl_->win));
  }
  gtk_widget_show(impl_->win);
}

void GtkHost::run() {
  if (impl_->destroyed || !impl_->win) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
}

GtkWidget* GtkHost::widget() const { return impl_->win; }

unsigned GtkHost::dpi() const { return impl_->dpi(); }

void GtkHost::invalidate() {
  if (impl_->pane) gtk_widget_queue_draw(impl_->pane);
}

void GtkHost::invalidateRect(const DeviceRect& r) {
  if (!impl_->pane) return;
  // In application pixels, widened to whole ones at GTK's whole-number scale.
  const int s = wholeScale(impl_->pane);
  const int x0 = r.x / s, y0 = r.y / s;
  const int x1 = (r.x + r.w + s - 1) / s, y1 = (r.y + r.h + s - 1) / s;
  gtk_widget_queue_draw_area(impl_->pane, x0, y0, x1 - x0, y1 - y0);
}

std::unique_ptr<paint::Canvas> GtkHost::layoutCanvas() {
  // Cairo measures text apart from any surface, so a one-pixel bitmap at the window's scale
  // measures as the pane paints.
  auto g = paint::newBitmap(1, 1);
  if (!g.ok()) return nullptr;
  (*g)->setup(paint::TextQuality::high, scaleOf(dpi()));
  return std::unique_ptr<paint::Canvas>(std::move(*g));
}

void GtkHost::moveButton(int id, const DeviceRect& r) {
  if (GtkWidget* b = impl_->button(id)) {
    impl_->rects[id] = r;
    // A hidden widget keeps its old measured size through a new size request, so a button shown
    // again would come back at the size it had before; it is sized when shown instead.
    if (gtk_widget_get_visible(b)) impl_->move(b, r);
    gtk_widget_queue_draw(b);
  }
}

void GtkHost::setButtonLabel(int id, const std::string& label) {
  if (GtkWidget* b = impl_->button(id)) nameFor(b, label);
}

void GtkHost::enableButton(int id, bool enabled) {
  if (GtkWidget* b = impl_->button(id)) gtk_widget_set_sensitive(b, enabled);
}

void GtkHost::showButton(int id, bool shown) {
  GtkWidget* b = impl_->button(id);
  if (!b) return;
  gtk_widget_set_visible(b, shown);
  if (auto it = impl_->rects.find(id); shown && it != impl_->rects.end()) impl_->move(b, it->second);
  if (id == paint::control::primary && impl_->win) gtk_window_set_default(GTK_WINDOW(impl_->win), shown ? b : nullptr);
}

void GtkHost::describe(const paint::Outline& outline, bool newScreen) { sayOnPane(impl_->pane, outline, newScreen); }

void GtkHost::invalidateButton(int id) {
  if (GtkWidget* b = impl_->button(id)) gtk_widget_queue_draw(b);
}

int GtkHost::focusedButton() const { return impl_->focused(); }

void GtkHost::focusButton(int id) {
  if (!impl_->win) return;
  if (id == 0) {
    gtk_window_set_focus(GTK_WINDOW(impl_->win), nullptr);
  } else if (GtkWidget* b = impl_->button(id); b && usableWidget(b)) {
    gtk_widget_grab_focus(b);
  }
}

void GtkHost::startTimer(TimerId timer, base::Duration every) {
  stopTimer(timer);
  if (impl_->destroyed) return;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(every).count();
  impl_->timers[timer] =
      g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(std::max<decltype(ms)>(1, ms)), runTimer,
                         new TimerData{impl_.get(), timer}, [](gpointer p) { delete static_cast<TimerData*>(p); });
}

void GtkHost::stopTimer(TimerId timer) {
  if (auto it = impl_->timers.find(timer); it != impl_->timers.end()) {
    g_source_remove(it->second);
    impl_->timers.erase(it);
  }
}

void GtkHost::post(Message m) {
  // An idle source, not g_main_context_invoke: that would run the message inside this call when
  // the caller is the window's own thread, where the logic expects it later.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new Posted{impl_->cell, m},
                  [](gpointer p) { delete static_cast<Posted*>(p); });
}

int GtkHost::messageBox(std::string_view text, unsigned flags) { return messageDialog(impl_->win, text, flags); }

void GtkHost::raise() {
  if (!impl_->win) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->win));
  gtk_window_present(GTK_WINDOW(impl_->win));
}

void GtkHost::openAbout(const AboutLayout& layout) {
  Impl& d = *impl_;
  if (!d.win) {
    // No window to open it over: no box came, which the logic is told as of any box that ends.
    if (d.ev.aboutClosed) d.ev.aboutClosed();
    return;
  }
  if (d.about) {
    raiseAbout();
    return;
  }
  GtkWidget* box = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(box);
  gtk_window_set_title(w, kAboutTitle);
  gtk_window_set_transient_for(w, GTK_WINDOW(d.win));
  gtk_window_set_modal(w, TRUE);
  gtk_window_set_destroy_with_parent(w, TRUE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_position(w, GTK_WIN_POS_CENTER_ON_PARENT);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  if (GdkPixbuf* seal = sealPixbuf()) gtk_window_set_icon(w, seal);

  GtkWidget* fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(box), fixed);
  GtkWidget* area = newSaidPane();
  sayOnPane(area, layout.said, false);
  gtk_widget_set_size_request(area, d.app(layout.width), d.app(layout.height));
  g_signal_connect(area, "draw", G_CALLBACK(onAboutDraw), &d);
  gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);

  GtkWidget* byDefault = nullptr;
  for (const AboutLayout::Button& c : layout.buttons) {
    GtkWidget* b = newPaintedButton(c.id);
    nameFor(b, c.label);
    gtk_widget_set_size_request(b, d.app(c.rect.w), d.app(c.rect.h));
    g_signal_connect(b, "draw", G_CALLBACK(onAboutButtonDraw), &d);
    g_signal_connect(b, "clicked", G_CALLBACK(onAboutClicked), &d);
    gtk_fixed_put(GTK_FIXED(fixed), b, d.app(c.rect.x), d.app(c.rect.y));
    gtk_widget_show(b);
    if (c.id == layout.defaultId) byDefault = b;
  }
  if (byDefault) gtk_widget_set_can_default(byDefault, TRUE);
  g_signal_connect(box, "key-press-event", G_CALLBACK(onAboutKey), &d);
  g_signal_connect(box, "delete-event", G_CALLBACK(onAboutDelete), &d);
  g_signal_connect(box, "destroy", G_CALLBACK(onAboutDestroy), &d);
  gtk_widget_show(area);
  gtk_widget_show(fixed);
  d.about = box;
  if (byDefault) {
    gtk_window_set_focus(w, byDefault);
    gtk_window_set_default(w, byDefault);
  }
  gtk_widget_show(box);
}

void GtkHost::raiseAbout() {
  if (impl_->about) gtk_window_present(GTK_WINDOW(impl_->about));
}

void GtkHost::closeAbout() {
  if (impl_->about) gtk_widget_destroy(impl_->about);
}

void GtkHost::destroy() {
  if (impl_->win && !impl_->destroyed) gtk_widget_destroy(impl_->win);
}

// ---- the window's start on Linux ----

bool displayLost() { return displayGone; }

base::Error runWindow(const WindowStart& start, const std::function<void()>& opened) {
  if (!start.ui) return base::Error("no UI bridge was given");
  if (base::Error why = openDisplay()) {
    // Servers, tests and CI have no display; the station still serves the service and its jobs.
    base::logLine("the window cannot open (" + why.text() + "): the station runs without it until it is stopped");
    opened();
    start.ui->waitEnded();
    return base::Error();
  }
  Window* logic = nullptr;
  GtkEvents ev;
  ev.paint = [&logic](paint::Canvas& g) { if (logic) logic->paint(g); };
  ev.drawItem = [&logic](int id, paint::Canvas& g, const ItemState& item) { if (logic) logic->drawItem(id, g, item); };
  ev.pressed = [&logic](int id) { if (logic) logic->pressed(id); };
  ev.timer = [&logic](TimerId t) { if (logic) logic->timer(t); };
  ev.message = [&logic](Message m) { if (logic) logic->message(m); };
  ev.closeRequested = [&logic] { return !logic || logic->closeRequested(); };
  ev.focusEntered = [&logic] { if (logic) logic->focusEntered(); };
  ev.dpiChanged = [&logic] { if (logic) logic->dpiChanged(); };
  ev.aboutChosen = [&logic] { if (logic) logic->aboutChosen(); };
  ev.paintAbout = [&logic](paint::Canvas& g) { if (logic) logic->paintAbout(g); };
  ev.drawAboutItem = [&logic](int id, paint::Canvas& g, const ItemState& item) {
    if (logic) logic->drawAboutItem(id, g, item);
  };
  ev.aboutPressed = [&logic](int id) { if (logic) logic->aboutPressed(id); };
  ev.aboutCancelled = [&logic] { if (logic) logic->aboutCancelled(); };
  ev.aboutClosed = [&logic] { if (logic) logic->aboutClosed(); };
  auto host = GtkHost::create(std::move(ev));
  if (!host.ok()) return host.error();
  GtkHost& h = **host;
  std::unique_ptr<Service> service = start.client ? serviceOf(*start.client) : nullptr;
  {
    Window w(h, *start.ui, service.get(), start.ctx);
    logic = &w;
    start.ui->attach(&h);
    w.refresh();
    h.show(start.minimized);
    opened();
    h.run();
    // Nothing reaches the window from here on; its tasks end with it.
    start.ui->attach(nullptr);
    logic = nullptr;
  }
  // A background task that read the bridge's host just before it was detached may still be
  // posting to it: the host object stays until the process ends (its window is gone, and what is
  // posted to it now is dropped).
  static std::unique_ptr<GtkHost> retired;
  retired = std::move(*host);
  return base::Error();
}

}  // namespace window
