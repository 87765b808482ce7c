// The GTK 3 window host. See window_gtk.hpp for the contract.
#include "platform/linux/window_gtk.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "base/embedded.hpp"
#include "base/text.hpp"
#include "paint/footer.hpp"
#include "paint/signin.hpp"
#include "paint/text.hpp"
#include "platform/linux/canvas_cairo.hpp"

const base::EmbeddedTree& paintAssets();

namespace window {

namespace {

constexpr const char* kTitle = "Tamsel Vaze";
constexpr const char* kAboutTitle = "About Tamsel Vaze";
constexpr const char* kAboutItem = "About Tamsel Vaze…";
constexpr std::string_view kSealPath = "paint/seal.png";
constexpr int kPaneButtons[] = {paint::control::primary, paint::control::walkBack, paint::control::walkNext,
                                paint::control::signOut};

// Windows message-box flags: the button set, the icon, the default button, and the foreground bit.
constexpr unsigned mbButtonsMask = 0xF, mbIconMask = 0xF0, mbDefaultMask = 0xF00, mbSetForeground = 0x10000;
constexpr unsigned mbOKCancel = 1, mbYesNoCancel = 3, mbYesNo = 4;
constexpr unsigned mbIconError = 0x10, mbIconQuestion = 0x20, mbIconWarning = 0x30;
constexpr int idOK = 1, idCancel = 2, idYes = 6, idNo = 7;

// Our buttons get their size from the layout alone and draw every pixel themselves: the theme's
// padding, borders and minimum sizes would only push them out of place.
constexpr const char* kButtonCss =
    "button.painted { padding: 0; margin: 0; border-width: 0; min-width: 0; min-height: 0;"
    " background: none; box-shadow: none; outline-width: 0; }";
constexpr const char* kPaintedClass = "painted";

int toPixels(float v, float factor) { return static_cast<int>(std::lround(static_cast<double>(v) * factor)); }

// The display's font resolution as a factor of 96 DPI, rounded to whole DPI as Windows reports it.
float fontFactor(GtkWidget* w) {
  double res = gdk_screen_get_resolution(gtk_widget_get_screen(w));
  if (!(res > 0)) res = 96;
  return static_cast<float>(std::lround(res)) / 96.0F;
}

// A canvas on a widget's Cairo context at the full scale: GTK's whole-number device scale is taken
// back out of the context and put into the canvas, which snaps text to device pixels itself.
std::unique_ptr<paint::Canvas> canvasOn(cairo_t* cr, float factor) {
  double sx = 1, sy = 1;
  cairo_surface_get_device_scale(cairo_get_target(cr), &sx, &sy);
  if (sx > 0 && sy > 0 && (sx != 1 || sy != 1)) cairo_scale(cr, 1 / sx, 1 / sy);
  auto g = paint::canvasFromCairo(cr);
  g->setup(paint::TextQuality::high, factor * static_cast<float>(sx > 0 ? sx : 1));
  return g;
}

ButtonLook lookOf(GtkWidget* b) {
  return ButtonLook{gtk_widget_has_visible_focus(b) != 0,
                    (gtk_widget_get_state_flags(b) & GTK_STATE_FLAG_ACTIVE) != 0, gtk_widget_is_sensitive(b) == 0};
}

// The seal as GTK's icon picture, decoded once.
GdkPixbuf* sealPixbuf() {
  static GdkPixbuf* seal = [] {
    GdkPixbuf* pb = nullptr;
    auto bytes = paintAssets().read(kSealPath);
    if (!bytes.ok()) return pb;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return pb;
    const bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr) != 0;
    if (gdk_pixbuf_loader_close(loader, nullptr) && ok) {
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

}  // namespace

base::Error openDisplay() {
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
  switch (flags & mbIconMask) {
    case mbIconError: type = GTK_MESSAGE_ERROR; break;
    case mbIconQuestion: type = GTK_MESSAGE_QUESTION; break;
    case mbIconWarning: type = GTK_MESSAGE_WARNING; break;
    default: break;
  }
  struct Choice {
    const char* label;
    int id;
  };
  std::vector<Choice> choices;
  switch (flags & mbButtonsMask) {
    case mbOKCancel: choices = {{"_OK", idOK}, {"_Cancel", idCancel}}; break;
    case mbYesNoCancel: choices = {{"_Yes", idYes}, {"_No", idNo}, {"_Cancel", idCancel}}; break;
    case mbYesNo: choices = {{"_Yes", idYes}, {"_No", idNo}}; break;
    default: choices = {{"_OK", idOK}}; break;
  }
  // Plain text, never markup: the texts carry phone labels and error texts from outside.
  GtkWidget* dlg = gtk_message_dialog_new(owner ? GTK_WINDOW(owner) : nullptr,
                                          static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          type, GTK_BUTTONS_NONE, "%s", head.c_str());
  if (!rest.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", rest.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), kTitle);
  if (!owner) gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  for (const Choice& c : choices) gtk_dialog_add_button(GTK_DIALOG(dlg), c.label, c.id);
  std::size_t def = (flags & mbDefaultMask) >> 8;
  if (def >= choices.size()) def = 0;
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), choices[def].id);
  if (GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dlg), choices[def].id)) gtk_widget_grab_focus(b);

  // Our own reference: a dialog destroyed with its owner while it runs must still be ours to drop.
  g_object_ref(dlg);
  if (flags & mbSetForeground) gtk_window_present(GTK_WINDOW(dlg));
  const int answer = gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
  g_object_unref(dlg);
  for (const Choice& c : choices) {
    if (c.id == answer) return answer;
  }
  // Closed without a button (Escape, the title bar, or the owner went away): the answer that
  // changes nothing.
  for (int safe : {idCancel, idNo}) {
    for (const Choice& c : choices) {
      if (c.id == safe) return safe;
    }
  }
  return idOK;
}

struct GtkHost::Impl {
  GtkEvents ev;
  GtkWidget* win = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* pane = nullptr;
  std::map<int, GtkWidget*> buttons;
  std::map<int, std::string> labels;
  std::map<int, paint::PlacedControl> placed;  // as last placed, to place again at a new scale
  std::map<int, guint> timers;
  float factor = 1;  // logical → application pixels
  float lastScale = 0;
  gulong dpiHandler = 0;
  GMainLoop* loop = nullptr;
  bool destroyed = false;
  // Read by posted functions on the window's thread; null once the host is gone.
  std::shared_ptr<Impl*> cell = std::make_shared<Impl*>(this);

  struct About {
    GtkWidget* win = nullptr;
    AboutContent content;
    float height = 0;
    paint::Painter painter;
  } about;

  ~Impl() {
    *cell = nullptr;
    for (auto& [id, source] : timers) g_source_remove(source);
    timers.clear();
    if (win && !destroyed) gtk_widget_destroy(win);
  }

  [[nodiscard]] float scale() const {
    return factor * static_cast<float>(win ? gtk_widget_get_scale_factor(win) : 1);
  }

  void fit() {
    factor = fontFactor(win);
    lastScale = scale();
    gtk_widget_set_size_request(pane, toPixels(paint::paneWidth, factor), toPixels(paint::paneHeight, factor));
    for (const auto& [id, c] : placed) apply(c);
  }

  void apply(const paint::PlacedControl& c) {
    GtkWidget* b = buttons.at(c.id);
    if (!c.show) {
      gtk_widget_hide(b);
    } else {
      gtk_fixed_move(GTK_FIXED(fixed), b, toPixels(c.x, factor), toPixels(c.y, factor));
      gtk_widget_set_size_request(b, std::max(1, toPixels(c.w, factor)), std::max(1, toPixels(c.h, factor)));
      if (labels[c.id] != c.label) {
        labels[c.id] = c.label;
        nameFor(b, c.label);
      }
      if ((gtk_widget_get_sensitive(b) != 0) != c.enabled) gtk_widget_set_sensitive(b, c.enabled);
      gtk_widget_queue_draw(b);
      gtk_widget_show(b);
    }
    if (gtk_widget_has_focus(b) && !usable(b)) gtk_window_set_focus(GTK_WINDOW(win), nullptr);
  }

  static bool usable(GtkWidget* b) { return gtk_widget_get_visible(b) && gtk_widget_is_sensitive(b); }

  [[nodiscard]] int focused() const {
    if (!win) return 0;
    GtkWidget* f = gtk_window_get_focus(GTK_WINDOW(win));
    for (const auto& [id, b] : buttons) {
      if (b == f) return id;
    }
    return 0;
  }

  void scaleMaybeChanged() {
    if (!win || scale() == lastScale) return;
    fit();
    if (ev.scaleChanged) ev.scaleChanged();
    gtk_widget_queue_draw(win);
  }

  void aboutClosed() {
    about.win = nullptr;
    about.painter.close();
  }

  // ---- signal handlers ----
  static gboolean onPaneDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.paintPane) {
      auto g = canvasOn(cr, d->factor);
      d->ev.paintPane(*g);
    }
    return TRUE;
  }

  static gboolean onButtonDraw(GtkWidget* b, cairo_t* cr, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.drawButton) {
      GtkAllocation a;
      gtk_widget_get_allocation(b, &a);
      auto g = canvasOn(cr, d->factor);
      d->ev.drawButton(idOf(b), *g, static_cast<float>(a.width) / d->factor, static_cast<float>(a.height) / d->factor,
                       lookOf(b));
    }
    return TRUE;  // nothing of the theme's drawing
  }

  static void onClicked(GtkWidget* b, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.press) d->ev.press(idOf(b));
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.closeAsked) {
      d->ev.closeAsked();
    } else if (d->win) {
      gtk_widget_destroy(d->win);
    }
    return TRUE;
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    d->destroyed = true;
    if (d->dpiHandler) {
      g_signal_handler_disconnect(gtk_settings_get_for_screen(gtk_widget_get_screen(d->win)), d->dpiHandler);
      d->dpiHandler = 0;
    }
    for (auto& [id, source] : d->timers) g_source_remove(source);
    d->timers.clear();
    d->win = nullptr;
    d->fixed = d->pane = nullptr;
    d->buttons.clear();
    if (d->loop) g_main_loop_quit(d->loop);
  }

  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->focused() == 0 && d->ev.activated) d->ev.activated();
    return FALSE;
  }

  static void onScale(GObject*, GParamSpec*, gpointer data) { static_cast<Impl*>(data)->scaleMaybeChanged(); }

  static void onAboutItem(GtkMenuItem*, gpointer data) {
    auto* d = static_cast<Impl*>(data);
    if (d->ev.aboutAsked) d->ev.aboutAsked();
  }
};

namespace {

struct Posted {
  std::shared_ptr<GtkHost::Impl*> cell;
  std::function<void()> fn;
};

gboolean runPosted(gpointer data) {
  auto* p = static_cast<Posted*>(data);
  if (*p->cell) p->fn();
  return G_SOURCE_REMOVE;
}

struct TimerData {
  GtkHost::Impl* d;
  int id;
};

gboolean runTimer(gpointer data) {
  auto* t = static_cast<TimerData*>(data);
  if (t->d->ev.timer) t->d->ev.timer(t->id);
  return G_SOURCE_CONTINUE;
}

// ---- the about box ----

gboolean onAboutDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  auto g = canvasOn(cr, d->factor);
  const auto seal = paint::sealImage();
  paint::paintAbout(*g, d->about.painter, seal.get(), paint::kVersion, d->about.content.dealerHost, d->about.height);
  return TRUE;
}

gboolean onAboutButtonDraw(GtkWidget* b, cairo_t* cr, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  GtkAllocation a;
  gtk_widget_get_allocation(b, &a);
  auto g = canvasOn(cr, d->factor);
  const ButtonLook look = lookOf(b);
  const float w = static_cast<float>(a.width) / d->factor, h = static_cast<float>(a.height) / d->factor;
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(b), "label"));
  if (idOf(b) == paint::control::support) {
    paint::drawLink(*g, d->about.painter, label, look.focused, look.pressed, w, h);
  } else {
    paint::drawButton(*g, d->about.painter, label, false, look.disabled, look.focused, look.pressed, w, h);
  }
  return TRUE;
}

void onAboutClicked(GtkWidget* b, gpointer data) {
  auto* d = static_cast<GtkHost::Impl*>(data);
  if (idOf(b) == paint::control::support) {
    if (d->about.content.openSupport) d->about.content.openSupport();
  } else if (d->about.win) {
    gtk_widget_destroy(d->about.win);
  }
}

gboolean onAboutKey(GtkWidget* w, GdkEventKey* e, gpointer) {
  if (e->keyval != GDK_KEY_Escape) return FALSE;
  gtk_widget_destroy(w);
  return TRUE;
}

void onAboutDestroy(GtkWidget*, gpointer data) { static_cast<GtkHost::Impl*>(data)->aboutClosed(); }

}  // namespace

GtkHost::GtkHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GtkHost::~GtkHost() = default;

base::Result<std::unique_ptr<GtkHost>> GtkHost::open(bool minimized, GtkEvents events) {
  if (base::Error err = openDisplay()) return err;
  auto d = std::make_unique<Impl>();
  d->ev = std::move(events);
  Impl* raw = d.get();

  d->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!d->win) return base::Error("could not make the window");
  GtkWindow* win = GTK_WINDOW(d->win);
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
  nameFor(menuButton, "Menu");
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* aboutItem = gtk_menu_item_new_with_label(kAboutItem);
  g_signal_connect(aboutItem, "activate", G_CALLBACK(Impl::onAboutItem), raw);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), aboutItem);
  gtk_widget_show_all(menu);
  gtk_menu_button_set_popup(GTK_MENU_BUTTON(menuButton), menu);
  gtk_header_bar_pack_end(GTK_HEADER_BAR(bar), menuButton);
  gtk_widget_show_all(bar);
  gtk_window_set_titlebar(win, bar);

  d->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(d->win), d->fixed);
  d->pane = gtk_drawing_area_new();
  gtk_fixed_put(GTK_FIXED(d->fixed), d->pane, 0, 0);
  g_signal_connect(d->pane, "draw", G_CALLBACK(Impl::onPaneDraw), raw);
  // Added after the pane, so drawn above it, in the Windows window's order.
  for (int id : kPaneButtons) {
    GtkWidget* b = newPaintedButton(id);
    g_signal_connect(b, "draw", G_CALLBACK(Impl::onButtonDraw), raw);
    g_signal_connect(b, "clicked", G_CALLBACK(Impl::onClicked), raw);
    gtk_fixed_put(GTK_FIXED(d->fixed), b, 0, 0);
    d->buttons[id] = b;
  }
  gtk_widget_show(d->pane);
  gtk_widget_show(d->fixed);

  g_signal_connect(d->win, "delete-event", G_CALLBACK(Impl::onDelete), raw);
  g_signal_connect(d->win, "destroy", G_CALLBACK(Impl::onDestroy), raw);
  g_signal_connect(d->win, "focus-in-event", G_CALLBACK(Impl::onFocusIn), raw);
  g_signal_connect(d->win, "notify::scale-factor", G_CALLBACK(Impl::onScale), raw);
  d->dpiHandler = g_signal_connect(gtk_settings_get_for_screen(gtk_widget_get_screen(d->win)), "notify::gtk-xft-dpi",
                                   G_CALLBACK(Impl::onScale), raw);
  d->fit();

  if (minimized) {
    gtk_window_set_focus_on_map(win, FALSE);
    gtk_window_iconify(win);
  }
  gtk_widget_show(d->win);
  return std::unique_ptr<GtkHost>(new GtkHost(std::move(d)));
}

void GtkHost::place(const paint::PlacedControl& c) {
  if (!impl_->win || !impl_->buttons.contains(c.id)) return;
  impl_->placed[c.id] = c;
  impl_->apply(c);
}

void GtkHost::invalidate() {
  if (impl_->win) gtk_widget_queue_draw(impl_->fixed);
}

float GtkHost::scale() const { return impl_->scale(); }

int GtkHost::focused() const { return impl_->focused(); }

void GtkHost::focus(int id) {
  if (auto it = impl_->buttons.find(id); it != impl_->buttons.end() && Impl::usable(it->second)) {
    gtk_widget_grab_focus(it->second);
  }
}

bool GtkHost::usable(int id) const {
  auto it = impl_->buttons.find(id);
  return it != impl_->buttons.end() && Impl::usable(it->second);
}

void GtkHost::startTimer(int timer, std::chrono::milliseconds every) {
  stopTimer(timer);
  if (impl_->destroyed) return;
  const auto ms = static_cast<guint>(std::max<std::chrono::milliseconds::rep>(1, every.count()));
  impl_->timers[timer] = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runTimer, new TimerData{impl_.get(), timer},
                                            [](gpointer p) { delete static_cast<TimerData*>(p); });
}

void GtkHost::stopTimer(int timer) {
  if (auto it = impl_->timers.find(timer); it != impl_->timers.end()) {
    g_source_remove(it->second);
    impl_->timers.erase(it);
  }
}

void GtkHost::post(std::function<void()> fn) {
  // An idle source, not g_main_context_invoke: that would run fn inside this call when the caller
  // is the window's own thread, where the logic expects it later, like a posted message.
  g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new Posted{impl_->cell, std::move(fn)},
                  [](gpointer p) { delete static_cast<Posted*>(p); });
}

int GtkHost::messageBox(std::string_view text, unsigned flags) {
  if (flags & mbSetForeground) raise();
  return messageDialog(impl_->win, text, flags);
}

void GtkHost::showAbout(AboutContent content) {
  Impl& d = *impl_;
  if (!d.win) return;
  if (d.about.win) {
    gtk_window_present(GTK_WINDOW(d.about.win));
    return;
  }
  d.about.content = std::move(content);
  d.about.height = paint::aboutHeight(!d.about.content.dealerHost.empty());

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
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, toPixels(paint::aboutWidth, d.factor), toPixels(d.about.height, d.factor));
  g_signal_connect(area, "draw", G_CALLBACK(onAboutDraw), &d);
  gtk_fixed_put(GTK_FIXED(fixed), area, 0, 0);

  // Laid out at scale 1, as every layout is; placed at the window's scale.
  std::vector<paint::PlacedControl> controls;
  if (auto measure = paint::newBitmap(1, 1); measure.ok()) {
    controls = paint::layoutAbout(**measure, d.about.painter, d.about.height);
  }
  GtkWidget* ok = nullptr;
  for (const paint::PlacedControl& c : controls) {
    GtkWidget* b = newPaintedButton(c.id);
    // The label lives with the button, for its drawing and its accessible name.
    g_object_set_data_full(G_OBJECT(b), "label", g_strdup(c.label.c_str()), g_free);
    nameFor(b, c.label);
    gtk_widget_set_size_request(b, toPixels(c.w, d.factor), toPixels(c.h, d.factor));
    g_signal_connect(b, "draw", G_CALLBACK(onAboutButtonDraw), &d);
    g_signal_connect(b, "clicked", G_CALLBACK(onAboutClicked), &d);
    gtk_fixed_put(GTK_FIXED(fixed), b, toPixels(c.x, d.factor), toPixels(c.y, d.factor));
    gtk_widget_show(b);
    if (c.id == paint::control::ok) ok = b;
  }
  g_signal_connect(box, "key-press-event", G_CALLBACK(onAboutKey), nullptr);
  g_signal_connect(box, "destroy", G_CALLBACK(onAboutDestroy), &d);
  gtk_widget_show(area);
  gtk_widget_show(fixed);
  d.about.win = box;
  if (ok) gtk_window_set_focus(w, ok);
  gtk_widget_show(box);
}

void GtkHost::raise() {
  if (!impl_->win) return;
  gtk_window_deiconify(GTK_WINDOW(impl_->win));
  gtk_window_present(GTK_WINDOW(impl_->win));
}

void GtkHost::close() {
  if (impl_->win && !impl_->destroyed) gtk_widget_destroy(impl_->win);
}

void GtkHost::run() {
  if (impl_->destroyed) return;
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(impl_->loop);
  g_main_loop_unref(impl_->loop);
  impl_->loop = nullptr;
}

GtkWidget* GtkHost::widget() const { return impl_->win; }

}  // namespace window
