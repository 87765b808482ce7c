// The pane's and the buttons' accessible objects. See pane_msaa.hpp.
#include "platform/windows/pane_msaa.hpp"

#include <oleacc.h>

#include <string>

#include "platform/windows/win_text.hpp"

namespace winplat {

namespace {

// Interface IDs by __uuidof: oleacc.dll exports IID_IAccessible as data, and the import library
// links that name to a thunk, whose bytes would be taken for the IID.
bool isSelf(const VARIANT& v) { return v.vt == VT_I4 && v.lVal == CHILDID_SELF; }

// Hands out a new BSTR that the caller must free. Empty text gives null and S_FALSE, the MSAA
// answer for a property that has no value.
HRESULT textOut(const std::string& text, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (text.empty()) return S_FALSE;
  *out = SysAllocString(shownWide(text).c_str());
  return *out ? S_OK : E_OUTOFMEMORY;
}

// VariantInit does not release what v held, so v is treated as uninitialised output.
void i4(VARIANT* v, LONG value) {
  VariantInit(v);
  v->vt = VT_I4;
  v->lVal = value;
}

HRESULT empty(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  VariantInit(v);
  return S_FALSE;
}

// The parts of IDispatch no reader of these objects uses: MSAA clients call the vtable.
template <class Base>
class NoDispatch : public Base {
 public:
  // Zero tells a client there is no type information, in keeping with the E_NOTIMPL answers below.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (!n) return E_INVALIDARG;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// Shared by both accessible classes. The three interfaces lie on one inheritance line, so a single
// IAccessible pointer serves them all, and asking for IUnknown gives the same address each time,
// as COM identity requires.
template <class Self>
HRESULT queryAccessible(Self* self, REFIID iid, void** out) {
  if (!out) return E_INVALIDARG;
  if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) || IsEqualIID(iid, __uuidof(IAccessible))) {
    *out = static_cast<IAccessible*>(self);
    // The pointer handed out carries its own reference, which the client releases.
    self->AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

LONG roleOf(paint::Said kind) {
  switch (kind) {
    // The headline is the screen's message: an alert, whose event a reader reads aloud.
    case paint::Said::headline: return ROLE_SYSTEM_ALERT;
    case paint::Said::step: return ROLE_SYSTEM_LISTITEM;
    case paint::Said::footer: return ROLE_SYSTEM_STATUSBAR;
    // Plain paragraphs land here, as does any kind added later without a case of its own.
    default: return ROLE_SYSTEM_STATICTEXT;
  }
}

}  // namespace

// ---- the pane ----

struct PaneSpeech::Object final : NoDispatch<IAccessible> {
  // The first reference belongs to PaneSpeech and is given up in its destructor.
  LONG refs = 1;
  HWND pane;  // null once disconnected
  // Child ID n is lines[n - 1]. The IDs are positions, so they hold only until the next say().
  paint::Outline said;

  explicit Object(HWND h) : pane(h) {}

  [[nodiscard]] LONG count() const { return static_cast<LONG>(said.lines.size()); }
  // The line of a child ID, or null for the pane itself or an ID it does not have.
  [[nodiscard]] const paint::SaidLine* line(const VARIANT& v) const {
    // With three lines, ID 3 gives lines[2], while 0 (the pane itself) and 4 give null.
    if (v.vt != VT_I4 || v.lVal < 1 || v.lVal > count()) return nullptr;
    return &said.lines[static_cast<std::size_t>(v.lVal - 1)];
  }
  [[nodiscard]] bool valid(const VARIANT& v) const { return isSelf(v) || line(v); }
  // The paragraph right after the headline: the rest of what a new screen announces.
  [[nodiscard]] std::string lead() const {
    // Lines of other kinds in between are skipped: headline, step, text "A", text "B" gives "A".
    // Text before the headline does not count.
    bool after = false;
    for (const paint::SaidLine& l : said.lines) {
      if (l.kind == paint::Said::headline) after = true;
      else if (after && l.kind == paint::Said::text) return l.text;
    }
    return {};
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return queryAccessible(this, iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    const LONG left = InterlockedDecrement(&refs);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!pane) return RPC_E_DISCONNECTED;
    // The parent is the window's own standard object, under which this client object sits.
    return AccessibleObjectFromWindow(pane, static_cast<DWORD>(OBJID_WINDOW), __uuidof(IDispatch), reinterpret_cast<void**>(out));
  }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override {
    if (!n) return E_INVALIDARG;
    *n = pane ? count() : 0;
    return pane ? S_OK : RPC_E_DISCONNECTED;
  }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT v, IDispatch** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!pane) return RPC_E_DISCONNECTED;
    // S_FALSE with a null object tells the client to keep asking this object, passing the child
    // ID.
    return line(v) ? S_FALSE : E_INVALIDARG;  // simple elements: no object of their own
  }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT v, BSTR* out) override {
    if (!pane) return RPC_E_DISCONNECTED;
    // The pane is named after the headline, so its name changes with the screen; say() announces
    // that for a new screen.
    if (isSelf(v)) return textOut(said.headline(), out);
    const paint::SaidLine* l = line(v);
    if (!l) return E_INVALIDARG;
    return textOut(l->text, out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT v, BSTR* out) override {
    // Cleared first, so that a client that ignores the result still finds null.
    if (out) *out = nullptr;
    if (!pane) return RPC_E_DISCONNECTED;
    return valid(v) ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT v, BSTR* out) override {
    if (!pane) return RPC_E_DISCONNECTED;
    // The pane's description is the whole screen, for a reader asked to read the window; the
    // headline's is what follows it in the announcement, which an alert is read with.
    if (isSelf(v)) return textOut(said.text(), out);
    const paint::SaidLine* l = line(v);
    if (!l) return E_INVALIDARG;
    // Other lines pass an empty string, which textOut turns into null and S_FALSE.
    return textOut(l->kind == paint::Said::headline ? lead() : std::string(), out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT v, VARIANT* out) override {
    if (!out) return E_INVALIDARG;
    if (!pane) return RPC_E_DISCONNECTED;
    if (isSelf(v)) {
      i4(out, ROLE_SYSTEM_PANE);
      return S_OK;
    }
    const paint::SaidLine* l = line(v);
    if (!l) return E_INVALIDARG;
    i4(out, roleOf(l->kind));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT v, VARIANT* out) override {
    if (!out) return E_INVALIDARG;
    if (!pane) return RPC_E_DISCONNECTED;
    if (!valid(v)) return E_INVALIDARG;
    LONG state = STATE_SYSTEM_READONLY;
    // Asked at each call, so hiding or showing the pane needs no bookkeeping here. The lines
    // report the same state as the pane.
    if (!IsWindowVisible(pane)) state |= STATE_SYSTEM_INVISIBLE;
    i4(out, state);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT v, BSTR* out) override { return nothing(v, out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT v, LONG* topic) override {
    if (topic) *topic = 0;
    return nothing(v, file);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT v, BSTR* out) override { return nothing(v, out); }
  // An empty VARIANT with S_FALSE says that nothing inside the pane has the focus; the selection
  // is answered likewise.
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override { return empty(out); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override { return empty(out); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT v, BSTR* out) override { return nothing(v, out); }
  HRESULT STDMETHODCALLTYPE accSelect(LONG, VARIANT v) override {
    return valid(v) ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h, VARIANT v) override {
    if (!x || !y || !w || !h) return E_INVALIDARG;
    if (!pane) return RPC_E_DISCONNECTED;
    if (!valid(v)) return E_INVALIDARG;
    // The lines are painted, not placed: each is somewhere on the pane.
    RECT r{};
    // MSAA wants screen coordinates, which GetWindowRect gives directly.
    if (!GetWindowRect(pane, &r)) return E_FAIL;
    *x = r.left;
    *y = r.top;
    *w = r.right - r.left;
    *h = r.bottom - r.top;
    return S_OK;
  }
  // Moves among the child IDs, where to = 0 means there is nowhere to go. With three lines, next
  // from 2 gives 3, next from 3 gives 0, and previous from 1 gives 0. Directions without a case,
  // such as left and right, also leave 0 and end in S_FALSE.
  HRESULT STDMETHODCALLTYPE accNavigate(LONG dir, VARIANT start, VARIANT* out) override {
    if (!out) return E_INVALIDARG;
    VariantInit(out);
    if (!pane) return RPC_E_DISCONNECTED;
    if (!valid(start)) return E_INVALIDARG;
    LONG to = 0;
    if (isSelf(start)) {
      if (dir == NAVDIR_FIRSTCHILD) to = count() > 0 ? 1 : 0;
      if (dir == NAVDIR_LASTCHILD) to = count();
    } else if (dir == NAVDIR_NEXT || dir == NAVDIR_DOWN) {
      to = start.lVal < count() ? start.lVal + 1 : 0;
    } else if (dir == NAVDIR_PREVIOUS || dir == NAVDIR_UP) {
      to = start.lVal - 1;
    }
    if (to <= 0) return S_FALSE;
    i4(out, to);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override {
    if (!out) return E_INVALIDARG;
    VariantInit(out);
    if (!pane) return RPC_E_DISCONNECTED;
    RECT r{};
    // The point is tested against the whole window, and a hit names the pane rather than a line,
    // since the lines have no rectangles of their own.
    if (!GetWindowRect(pane, &r) || !PtInRect(&r, POINT{x, y})) return S_FALSE;
    i4(out, CHILDID_SELF);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT v) override {
    return valid(v) ? DISP_E_MEMBERNOTFOUND : E_INVALIDARG;
  }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT, BSTR) override { return E_NOTIMPL; }

  // The answer for text properties the pane and its lines do not have. It still tells a closed
  // pane and a bad child ID apart from a property that is merely absent.
  HRESULT nothing(const VARIANT& v, BSTR* out) {
    if (out) *out = nullptr;
    if (!pane) return RPC_E_DISCONNECTED;
    return valid(v) ? S_FALSE : E_INVALIDARG;
  }
};

PaneSpeech::PaneSpeech(HWND pane) : object_(new Object(pane)), pane_(pane) {}

PaneSpeech::~PaneSpeech() {
  // Clients may hold references after the window is gone. Clearing pane before the release makes
  // the methods that check it answer RPC_E_DISCONNECTED instead of using a dead handle.
  object_->pane = nullptr;
  object_->Release();
}

// Returns a child ID, counted from 1, so 0 can mean that there is no headline. As an ID, 0 would
// name the pane itself, so callers must test for it.
long PaneSpeech::headlineChild() const {
  const auto& lines = object_->said.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == paint::Said::headline) return static_cast<long>(i + 1);
  }
  return 0;
}

// Stores the new outline and then raises events for what differs. Going from A, B, C to A, X
// raises a name change for child 2 and then a reorder, because the count fell from 3 to 2. An
// unchanged outline on the same screen raises nothing.
void PaneSpeech::say(const paint::Outline& outline, bool newScreen) {
  const paint::Outline before = std::move(object_->said);
  // Replaced before any event goes out, because a client may react to an event by asking this
  // object for the new text.
  object_->said = outline;
  const std::size_t common = std::min(before.lines.size(), outline.lines.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (before.lines[i] != outline.lines[i]) {
      NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, pane_, OBJID_CLIENT, static_cast<LONG>(i + 1));
    }
  }
  if (before.lines.size() != outline.lines.size()) NotifyWinEvent(EVENT_OBJECT_REORDER, pane_, OBJID_CLIENT, CHILDID_SELF);
  if (!newScreen) return;
  NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, pane_, OBJID_CLIENT, CHILDID_SELF);
  // Raised last, and only for a new screen that has a headline, so an update within a screen does
  // not read the whole message out again.
  if (const long headline = headlineChild()) NotifyWinEvent(EVENT_SYSTEM_ALERT, pane_, OBJID_CLIENT, headline);
}

LRESULT PaneSpeech::object(WPARAM wp, LPARAM lp) {
  // OBJID_CLIENT is -4. A 64-bit lParam may carry it as 0xFFFFFFFC or sign-extended; cutting it to
  // 32 bits makes both compare equal.
  if (static_cast<LONG>(static_cast<DWORD>(lp)) != OBJID_CLIENT) return 0;
  // LresultFromObject takes the references it needs, so the one held by this class stays in place.
  return LresultFromObject(__uuidof(IAccessible), wp, static_cast<IAccessible*>(object_));
}

// ---- the buttons ----

namespace {

// Window properties hold the state of each button, so it lives with the window handle and one
// buttonProc serves all the buttons. buttonProc removes them when the window is destroyed.
constexpr wchar_t kOldProc[] = L"TamselVazeButtonProc";
constexpr wchar_t kDefault[] = L"TamselVazeDefaultButton";
constexpr wchar_t kDescription[] = L"TamselVazeButtonDescription";  // a std::string, ours

// The system's own object of a button, which knows its name, location, focus and actions, saying
// what the owner-drawn style hides from it: that the button is a push button, and the default one.
class ButtonObject final : public NoDispatch<IAccessible> {
 public:
  // Takes over the caller's reference to inner, which the destructor releases, so the caller must
  // not release it as well.
  ButtonObject(IAccessible* inner, HWND button) : inner_(inner), button_(button) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return queryAccessible(this, iid, out); }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** p) override { return inner_->get_accParent(p); }
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* n) override { return inner_->get_accChildCount(n); }
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT v, IDispatch** p) override { return inner_->get_accChild(v, p); }
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT v, BSTR* out) override {
    const HRESULT hr = inner_->get_accName(v, out);
    // The system's answer stands for child IDs and whenever it holds text. Only a missing or empty
    // name of the button itself is replaced, by the window's caption.
    if (!isSelf(v) || (SUCCEEDED(hr) && out && *out && **out)) return hr;
    if (out && *out) SysFreeString(*out);
    return textOut(labelOf(), out);
  }
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT v, BSTR* out) override { return inner_->get_accValue(v, out); }
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT v, BSTR* out) override {
    // The string belongs to the window property and is copied out on each call. Once the property
    // is gone, or for a child ID, the system's object answers.
    if (const auto* said = static_cast<const std::string*>(GetPropW(button_, kDescription)); said && isSelf(v)) {
      return textOut(*said, out);
    }
    return inner_->get_accDescription(v, out);
  }
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT v, VARIANT* out) override {
    if (!isSelf(v)) return inner_->get_accRole(v, out);
    if (!out) return E_INVALIDARG;
    i4(out, ROLE_SYSTEM_PUSHBUTTON);
    return S_OK;
  }
  // Adds the default bit to the state the system reports, so focused, disabled and the rest are
  // kept. A failed call or an answer that is not VT_I4 passes through unchanged.
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT v, VARIANT* out) override {
    const HRESULT hr = inner_->get_accState(v, out);
    if (FAILED(hr) || !isSelf(v) || !out || out->vt != VT_I4) return hr;
    if (GetPropW(button_, kDefault)) out->lVal |= STATE_SYSTEM_DEFAULT;
    return hr;
  }
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT v, BSTR* out) override { return inner_->get_accHelp(v, out); }
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* f, VARIANT v, LONG* t) override {
    return inner_->get_accHelpTopic(f, v, t);
  }
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT v, BSTR* out) override {
    return inner_->get_accKeyboardShortcut(v, out);
  }
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* out) override { return inner_->get_accFocus(out); }
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* out) override { return inner_->get_accSelection(out); }
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT v, BSTR* out) override {
    return inner_->get_accDefaultAction(v, out);
  }
  HRESULT STDMETHODCALLTYPE accSelect(LONG f, VARIANT v) override { return inner_->accSelect(f, v); }
  HRESULT STDMETHODCALLTYPE accLocation(LONG* x, LONG* y, LONG* w, LONG* h, VARIANT v) override {
    return inner_->accLocation(x, y, w, h, v);
  }
  HRESULT STDMETHODCALLTYPE accNavigate(LONG d, VARIANT s, VARIANT* e) override { return inner_->accNavigate(d, s, e); }
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* out) override { return inner_->accHitTest(x, y, out); }
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT v) override { return inner_->accDoDefaultAction(v); }
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT v, BSTR s) override { return inner_->put_accName(v, s); }
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT v, BSTR s) override { return inner_->put_accValue(v, s); }

 private:
  // Private, so the object can only be created on the heap and ended through Release.
  ~ButtonObject() { inner_->Release(); }

  [[nodiscard]] std::string labelOf() const {
    // Room for 255 characters and the terminator; a longer caption is cut.
    wchar_t text[256] = {};
    GetWindowTextW(button_, text, 256);
    return shownUtf8(text);
  }

  LONG refs_ = 1;
  IAccessible* inner_;  // one reference, ours
  HWND button_;
};

// Stands in front of the button's original procedure. It answers requests for the client object
// itself, cleans up at the end of the window's life, and passes the other messages on.
LRESULT CALLBACK buttonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetPropW(h, kOldProc));
  if (!old) return DefWindowProcW(h, msg, wp, lp);
  if (msg == WM_GETOBJECT && static_cast<LONG>(static_cast<DWORD>(lp)) == OBJID_CLIENT) {
    IAccessible* inner = nullptr;
    // If the system's object cannot be made, control falls through to the original procedure,
    // which then answers the request in its own way.
    if (SUCCEEDED(CreateStdAccessibleObject(h, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&inner))) &&
        inner) {
      auto* wrapped = new ButtonObject(inner, h);
      const LRESULT r = LresultFromObject(__uuidof(IAccessible), wp, static_cast<IAccessible*>(wrapped));
      // The creating reference is dropped here, since the result keeps what it needs; without this
      // each request would leak a wrapper and the object inside it.
      wrapped->Release();
      return r;
    }
  }
  // The last message a window gets, so the original procedure is put back and the properties are
  // removed here. old stays in a local because the call below still needs it.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(old));
    RemovePropW(h, kOldProc);
    RemovePropW(h, kDefault);
    // Frees the string made by speakAsButton. Deleting null is harmless when no description was
    // set.
    delete static_cast<std::string*>(RemovePropW(h, kDescription));
  }
  return CallWindowProcW(old, h, msg, wp, lp);
}

}  // namespace

void speakAsButton(HWND button, bool isDefault, const std::string& description) {
  // A second call on the same button does nothing. Without this check buttonProc would be saved as
  // its own predecessor and would call itself without end.
  if (!button || GetPropW(button, kOldProc)) return;
  const LONG_PTR old = GetWindowLongPtrW(button, GWLP_WNDPROC);
  // The old procedure must be stored before the swap at the end, since buttonProc finds it through
  // this property. If storing fails, the button stays as it was.
  if (!old || !SetPropW(button, kOldProc, reinterpret_cast<HANDLE>(old))) return;
  // Only the property's presence is tested, so any value but null would do.
  if (isDefault) SetPropW(button, kDefault, reinterpret_cast<HANDLE>(1));
  if (!description.empty()) {
    auto* said = new std::string(description);
    // Ownership passes to the window only if the property was set. On failure the button merely
    // lacks the extra description.
    if (!SetPropW(button, kDescription, said)) delete said;
  }
  // Done last, so the first message that reaches buttonProc finds the properties in place.
  SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(buttonProc));
}

}  // namespace winplat
