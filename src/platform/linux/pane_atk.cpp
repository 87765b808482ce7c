// The pane's ATK objects. See pane_atk.hpp.
#include "platform/linux/pane_atk.hpp"

#include <gtk/gtk-a11y.h>
#include <gtk/gtk.h>

#include <string>

namespace window {

namespace {

// A static GType of a class and an instance struct, deriving from parent.
template <class Class, class Instance>
GType registered(GType parent, const char* name, GClassInitFunc classInit, GInstanceInitFunc instanceInit = nullptr) {
  // The type system copies these sizes to allocate the class and instance blocks, and it hands out
  // instance memory zeroed, so a field that no init function sets starts as null or false.
  const GTypeInfo info{sizeof(Class), nullptr, nullptr, classInit, nullptr, nullptr, sizeof(Instance), 0,
                       instanceInit, nullptr};
  // GObject accepts a type name once per process, so each caller keeps the result in a
  // function-local static and comes here a single time.
  return g_type_register_static(parent, name, &info, GTypeFlags(0));
}

// ---- one line of the outline: an accessible text ----

struct SaidText {
  // The parent struct must stay the first member: GObject and ATK use one pointer both as the
  // AtkObject and as the whole SaidText.
  AtkObject parent;
  // Owned, null until the first setLine, and freed in textFinalize.
  gchar* text;
  bool heading;
};
struct SaidTextClass {
  AtkObjectClass parent_class;
};

// Declared ahead because asText needs the type, while the type's definition names functions that
// use asText.
GType saidTextType();
SaidText* asText(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, saidTextType(), SaidText); }

// The pointer is borrowed and lasts only until setLine replaces the text, so whatever goes to a
// reader is a copy.
const gchar* textOf(AtkText* t) {
  const gchar* s = asText(t)->text;
  return s ? s : "";
}

// Offsets count characters, not bytes, and a negative end means the end of the text. For "héllo",
// 1 to 3 gives "él" and 2 to -1 gives "llo". The caller frees the result.
gchar* getText(AtkText* t, gint start, gint end) {
  const gchar* s = textOf(t);
  const glong n = g_utf8_strlen(s, -1);
  if (end < 0 || end > n) end = static_cast<gint>(n);
  if (start < 0) start = 0;
  if (start >= end) return g_strdup("");
  return g_utf8_substring(s, start, end);
}

gint characterCount(AtkText* t) { return static_cast<gint>(g_utf8_strlen(textOf(t), -1)); }

gint caretOffset(AtkText*) { return 0; }

gunichar characterAt(AtkText* t, gint offset) {
  const gchar* s = textOf(t);
  if (offset < 0 || offset >= g_utf8_strlen(s, -1)) return 0;
  return g_utf8_get_char(g_utf8_offset_to_pointer(s, offset));
}

// A line of the pane is one sentence-or-more of plain words: at every granularity a reader asks
// for, the piece at any offset is the whole line.
gchar* stringAt(AtkText* t, gint offset, AtkTextGranularity, gint* start, gint* end) {
  const gint n = characterCount(t);
  // An offset equal to the length still gets the line, though characterAt answers 0 there. On a
  // five-character line, offset 5 yields the range 0 to 5, and offset 6 an empty string with the
  // range 0 to 0.
  if (offset < 0 || offset > n) {
    *start = *end = 0;
    return g_strdup("");
  }
  *start = 0;
  *end = n;
  return g_strdup(textOf(t));
}

void textInit(gpointer g, gpointer) {
  auto* iface = static_cast<AtkTextIface*>(g);
  iface->get_text = getText;
  iface->get_character_count = characterCount;
  iface->get_caret_offset = caretOffset;
  iface->get_character_at_offset = characterAt;
  iface->get_string_at_offset = stringAt;
}

// The lines are painted, not placed: each is somewhere on the pane, and says so, so that readers
// that skip objects with no place on the screen still find them.
void extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType coords) {
  *x = *y = *w = *h = 0;
  // The parent comes back without a new reference, so nothing is released here. Without a parent
  // the rectangle stays all zero.
  AtkObject* pane = atk_object_get_parent(ATK_OBJECT(c));
  if (pane && ATK_IS_COMPONENT(pane)) atk_component_get_extents(ATK_COMPONENT(pane), x, y, w, h, coords);
}

void componentInit(gpointer g, gpointer) { static_cast<AtkComponentIface*>(g)->get_extents = extents; }

AtkStateSet* textStates(AtkObject* o) {
  AtkStateSet* set = atk_state_set_new();
  atk_state_set_add_state(set, ATK_STATE_ENABLED);
  atk_state_set_add_state(set, ATK_STATE_READ_ONLY);
  atk_state_set_add_state(set, ATK_STATE_MULTI_LINE);
  // Shown as the pane is: a screen reader leaves out what the window does not show.
  if (AtkObject* pane = atk_object_get_parent(o)) {
    // This set is a new reference and is released below. Reading it on each request means nothing
    // has to be updated in the lines when the pane is hidden or shown.
    AtkStateSet* paneStates = atk_object_ref_state_set(pane);
    for (AtkStateType s : {ATK_STATE_VISIBLE, ATK_STATE_SHOWING}) {
      if (atk_state_set_contains_state(paneStates, s)) atk_state_set_add_state(set, s);
    }
    g_object_unref(paneStates);
  }
  return set;
}

AtkAttributeSet* textAttributes(AtkObject* o) {
  if (!asText(o)->heading) return nullptr;
  // The caller frees the list, both strings and the struct with GLib's functions, so each must be
  // allocated by GLib; a string literal here would break that.
  auto* level = static_cast<AtkAttribute*>(g_malloc(sizeof(AtkAttribute)));
  level->name = g_strdup("level");
  level->value = g_strdup("1");
  return g_slist_prepend(nullptr, level);
}

// Declared here for textClassInit; its body needs the pane's type, which is defined further down.
gint textIndex(AtkObject* o);

void textFinalize(GObject* o) {
  g_free(asText(o)->text);
  // The parent's finalize goes last because it tears down the AtkObject itself. The parent class
  // is found from the object's own class, which works because no type here derives from this one.
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->finalize(o);
}

void textClassInit(gpointer klass, gpointer) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->ref_state_set = textStates;
  k->get_attributes = textAttributes;
  k->get_index_in_parent = textIndex;
  G_OBJECT_CLASS(klass)->finalize = textFinalize;
}

GType saidTextType() {
  static const GType type = [] {
    // Registration only stores textClassInit, which GObject runs when the class is first used.
    // Both interfaces are added before the type is returned, so no instance can exist without
    // them.
    const GType t = registered<SaidTextClass, SaidText>(ATK_TYPE_OBJECT, "TamselVazeSaidText", textClassInit);
    const GInterfaceInfo text{textInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_TEXT, &text);
    const GInterfaceInfo component{componentInit, nullptr, nullptr};
    g_type_add_interface_static(t, ATK_TYPE_COMPONENT, &component);
    return t;
  }();
  return type;
}

// ---- the pane: a drawing area whose accessible panel holds the lines ----

struct PaneAccessible {
  GtkWidgetAccessible parent;
  // A line's position here is the child index readers are told, in paneChild, textIndex and the
  // children-changed signals alike.
  GPtrArray* lines;  // SaidText, owned
};
struct PaneAccessibleClass {
  GtkWidgetAccessibleClass parent_class;
};

GType paneAccessibleType();
PaneAccessible* asPane(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, paneAccessibleType(), PaneAccessible); }

gint paneChildren(AtkObject* o) { return static_cast<gint>(asPane(o)->lines->len); }

AtkObject* paneChild(AtkObject* o, gint i) {
  GPtrArray* lines = asPane(o)->lines;
  if (i < 0 || static_cast<guint>(i) >= lines->len) return nullptr;
  // ATK expects a new reference from ref_child, and the caller releases it.
  return ATK_OBJECT(g_object_ref(g_ptr_array_index(lines, static_cast<guint>(i))));
}

void paneInitialize(AtkObject* o, gpointer data) {
  ATK_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->initialize(o, data);
  // Set after the parent's own initialisation, so that step cannot overwrite the role.
  o->role = ATK_ROLE_PANEL;
}

void paneFinalize(GObject* o) {
  g_ptr_array_unref(asPane(o)->lines);
  G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(o)))->finalize(o);
}

// With this free function, removing an entry also gives up the array's reference to it. The array
// exists from construction on, so paneChildren never meets a null one.
void paneInstanceInit(GTypeInstance* o, gpointer) { asPane(o)->lines = g_ptr_array_new_with_free_func(g_object_unref); }

void paneAccessibleClassInit(gpointer klass, gpointer) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_n_children = paneChildren;
  k->ref_child = paneChild;
  k->initialize = paneInitialize;
  G_OBJECT_CLASS(klass)->finalize = paneFinalize;
}

GType paneAccessibleType() {
  static const GType type = registered<PaneAccessibleClass, PaneAccessible>(
      GTK_TYPE_WIDGET_ACCESSIBLE, "TamselVazePaneAccessible", paneAccessibleClassInit, paneInstanceInit);
  return type;
}

gint textIndex(AtkObject* o) {
  AtkObject* parent = atk_object_get_parent(o);
  // The type check must come before asPane, since only a PaneAccessible has a lines array.
  if (!parent || !G_TYPE_CHECK_INSTANCE_TYPE(parent, paneAccessibleType())) return -1;
  guint at = 0;
  // The search is by pointer. A line already taken out of the array still knows its parent, but it
  // is not found and gets -1.
  return g_ptr_array_find(asPane(parent)->lines, o, &at) ? static_cast<gint>(at) : -1;
}

struct SaidPane {
  GtkDrawingArea parent;
};
struct SaidPaneClass {
  GtkDrawingAreaClass parent_class;
};

void saidPaneClassInit(gpointer klass, gpointer) {
  // GTK creates the pane's accessible from this type, which must derive from the accessible type
  // of the parent widget class; hence PaneAccessible builds on GtkWidgetAccessible.
  gtk_widget_class_set_accessible_type(GTK_WIDGET_CLASS(klass), paneAccessibleType());
}

GType saidPaneType() {
  static const GType type =
      registered<SaidPaneClass, SaidPane>(GTK_TYPE_DRAWING_AREA, "TamselVazePane", saidPaneClassInit);
  return type;
}

AtkRole roleOf(paint::Said kind) {
  // There is no default case, so a compiler that checks enum switches can point out a kind added
  // later. The return after the switch covers a value outside the enumerators.
  switch (kind) {
    case paint::Said::headline: return ATK_ROLE_HEADING;
    case paint::Said::text: return ATK_ROLE_PARAGRAPH;
    case paint::Said::step: return ATK_ROLE_LIST_ITEM;
    case paint::Said::notice: return ATK_ROLE_INFO_BAR;
    case paint::Said::footer: return ATK_ROLE_STATUSBAR;
    case paint::Said::banner:
    case paint::Said::eyebrow:
    case paint::Said::card: return ATK_ROLE_LABEL;
  }
  return ATK_ROLE_LABEL;
}

void setLine(SaidText* t, const paint::SaidLine& line) {
  AtkObject* o = ATK_OBJECT(t);
  t->heading = line.kind == paint::Said::headline;
  if (atk_object_get_role(o) != roleOf(line.kind)) atk_object_set_role(o, roleOf(line.kind));
  // The null test must come first, as a std::string cannot be compared with a null pointer. It
  // also lets a new line with empty text get its name. Unchanged text leaves the name alone, so
  // readers are not told of a change that did not happen.
  if (!t->text || line.text != t->text) {
    g_free(t->text);
    t->text = g_strdup(line.text.c_str());
    atk_object_set_name(o, t->text);  // AT-SPI hears the change as accessible-name
  }
}

// The announcement signal came with ATK 2.46; older ATKs have none and a new screen is then heard
// by its name change alone.
void announce(AtkObject* o, const std::string& text) {
  const guint id = g_signal_lookup("announcement", ATK_TYPE_OBJECT);
  if (id == 0 || text.empty()) return;
  GSignalQuery q{};
  g_signal_query(id, &q);
  // The emission reads its arguments by the signal's declared types, so a string may be passed
  // only if the signal takes exactly one. The static-scope flag is masked off because it is stored
  // in the same value as the type.
  if (q.n_params != 1 || (q.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE) != G_TYPE_STRING) return;
  g_signal_emit(o, id, 0, text.c_str());
}

}  // namespace

// A new widget has a floating reference, which the container it is added to takes over.
GtkWidget* newSaidPane() { return GTK_WIDGET(g_object_new(saidPaneType(), nullptr)); }

// Lines are matched by position and their objects reused. Going from five lines to three removes
// 4, then 3, and rewrites 0 to 2; going from three to five rewrites 0 to 2 and appends 3 and 4.
void sayOnPane(GtkWidget* pane, const paint::Outline& outline, bool newScreen) {
  if (!pane) return;
  AtkObject* acc = gtk_widget_get_accessible(pane);
  if (!acc || !G_TYPE_CHECK_INSTANCE_TYPE(acc, paneAccessibleType())) return;
  GPtrArray* lines = asPane(acc)->lines;
  const guint want = static_cast<guint>(outline.lines.size());
  // Lines past the new end go first, last to first, so each index told is the one it had.
  while (lines->len > want) {
    const guint i = lines->len - 1;
    // Removing the entry drops the array's reference, which may be the last, so this one keeps the
    // object alive until the signal has been delivered.
    AtkObject* gone = ATK_OBJECT(g_object_ref(g_ptr_array_index(lines, i)));
    g_ptr_array_remove_index(lines, i);
    g_signal_emit_by_name(acc, "children-changed::remove", i, gone);
    g_object_unref(gone);
  }
  for (guint i = 0; i < want; ++i) {
    if (i < lines->len) {
      setLine(asText(g_ptr_array_index(lines, i)), outline.lines[i]);
      continue;
    }
    auto* t = asText(g_object_new(saidTextType(), nullptr));
    // Parent and text are set before the line is added and signalled, so a listener that looks at
    // it at once finds it complete.
    atk_object_set_parent(ATK_OBJECT(t), acc);
    setLine(t, outline.lines[i]);
    // The array takes over the reference from g_object_new, so there is no unref here.
    g_ptr_array_add(lines, t);
    g_signal_emit_by_name(acc, "children-changed::add", i, t);
  }
  const std::string headline = outline.headline();
  // The name and the announcement follow the line updates, so a reader that responds by walking
  // the pane finds the new lines.
  atk_object_set_name(acc, headline.c_str());
  if (newScreen) announce(acc, outline.announcement());
}

}  // namespace window
