// The development service's pages: the approval page a station opens in the browser, and the
// admin API that demos and manual checks script with curl. Both answer loopback peers only.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "dev_service_impl.hpp"

namespace devservice {

namespace {

// Covers both quote characters as well, so the result fits inside a quoted attribute and not just
// between tags. Each input character is handled once, so the ampersand of an entity just written
// is not escaped again.
std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string urlDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      // The bound makes sure two characters follow the percent sign, and the digit tests keep
      // std::stoi from throwing. A broken escape is copied as it stands: "%41+b" becomes "A b",
      // while "%4" stays "%4". The casts matter because isxdigit is undefined for negative char
      // values.
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The fields of a query string or an urlencoded form.
std::map<std::string, std::string> formFields(std::string_view text) {
  std::map<std::string, std::string> out;
  // Splitting comes before decoding, so an encoded "%26" or "%3D" stays inside its value instead
  // of starting a new field.
  for (const std::string& part : base::split(std::string(text), "&")) {
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    // Only the first equals sign separates, a field without one gets an empty value, and the last
    // duplicate wins: "a=1&b&a=2" gives a as "2" and b as "".
    out[urlDecode(part.substr(0, eq))] = eq == std::string::npos ? "" : urlDecode(part.substr(eq + 1));
  }
  return out;
}

// Query fields, then form fields of the body (a form wins).
std::map<std::string, std::string> requestFields(const net::ServerRequest& req) {
  auto fields = formFields(req.query);
  // A lowercase prefix test, so other letter case and a trailing "; charset=utf-8" are accepted
  // too. Any other body type leaves just the query fields.
  if (base::startsWith(base::toLower(req.headers.get("Content-Type")), "application/x-www-form-urlencoded")) {
    for (auto& [k, v] : formFields(req.body)) fields[k] = v;
  }
  return fields;
}

// Works on the peer's text form by prefix, so whatever follows the address is ignored. The last
// form is an IPv4 loopback address mapped into IPv6.
bool loopbackPeer(const std::string& peer) {
  return base::startsWith(peer, "127.") || base::startsWith(peer, "::1") || base::startsWith(peer, "[::1]") ||
         base::startsWith(peer, "::ffff:127.");
}

// The title is escaped here but the body is inserted as markup, so callers must pass outside text
// in it through htmlEscape first.
void respondHtml(net::ServerExchange& ex, int status, const std::string& title, const std::string& body) {
  std::string page =
      "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      htmlEscape(title) +
      "</title><style>"
      "body{font-family:system-ui,sans-serif;max-width:44rem;margin:3rem auto;padding:0 1rem;color:#1d2733}"
      "h1{font-size:1.5rem}code{font-size:1.1rem;background:#eef2f6;padding:.1rem .3rem;border-radius:.2rem}"
      "button{font-size:1rem;padding:.6rem 1rem;margin:.3rem .3rem .3rem 0;border-radius:.3rem;border:1px solid "
      "#2b5d8a;"
      "background:#2b5d8a;color:white;cursor:pointer}button.other{background:white;color:#2b5d8a}"
      "table{border-collapse:collapse}td,th{text-align:left;padding:.2rem .8rem .2rem 0;vertical-align:top}"
      ".note{color:#5b6873}</style></head><body>\n" +
      body + "\n</body></html>\n";
  ex.respond(status, std::move(page), "text/html; charset=utf-8");
}

}  // namespace

using detail::accountText;
using detail::respondJson;
using detail::urlEncode;

// One route serves three steps. A GET without a code shows the code form, a GET with a code shows
// the waiting computer with its buttons, and the POST from those buttons carries out the choice
// and reports it.
void Service::Impl::approvalPage(net::ServerExchange& ex) {
  if (!loopbackPeer(ex.request().peer)) {
    respondHtml(ex, 403, "Not here", "<h1>This page answers on this computer only.</h1>");
    return;
  }
  auto fields = requestFields(ex.request());
  const std::string code = fields["user_code"];
  // The form sends the code in a hidden input and the choice as the value of the pressed button,
  // so both arrive as ordinary fields. A missing one reads as empty.
  if (ex.request().method == "POST") {
    const std::string choice = fields["account"];
    std::string done;
    if (choice == "deny") {
      base::Error err = deny(code);
      done = err ? err.text() : "This computer was turned away. You can close this page.";
    } else if (auto account = accountFromText(choice)) {
      auto approved = approve(code, *account);
      done = approved.ok() ? base::cat("This computer is approved for the ", accountText(*account),
                                       " account (station ", *approved, "). You can close this page.")
                           : approved.error().text();
    } else {
      // Reached when the choice is absent or is not a known account, so neither approve nor deny
      // has run.
      done = "Choose a dealer account, a person's account, or turn the computer away.";
    }
    // Failures of approve and deny also arrive here with status 200; the sentence alone tells the
    // outcome. It may hold error text, hence the escaping.
    respondHtml(ex, 200, "Tamsel Vaze", "<h1>Tamsel Vaze</h1><p>" + htmlEscape(done) + "</p>");
    return;
  }
  if (code.empty()) {
    respondHtml(ex, 200, "Approve a computer",
                "<h1>Approve a computer</h1><form method=\"get\" action=\"/approve\"><p>Code shown by the station: "
                "<input name=\"user_code\" autofocus></p><button>Continue</button></form>");
    return;
  }
  // The record is copied out under the lock, so the page is built without holding it and does not
  // depend on the map entry staying in place.
  std::optional<PairingRec> p;
  {
    std::lock_guard lock(mu);
    auto it = pairings.find(code);
    // A pairing in another state is treated like an unknown code, so the page does not offer to
    // decide it again.
    if (it != pairings.end() && it->second.state == "pending") p = it->second;
  }
  if (!p) {
    respondHtml(ex, 404, "Unknown code",
                "<h1>No computer is waiting with the code <code>" + htmlEscape(code) +
                    "</code></h1><p class=\"note\">It may have been approved already or have run out.</p>");
    return;
  }
  log(base::cat("pairing ", code, ": approval page opened"));
  respondHtml(ex, 200, "Approve this computer",
              "<h1>Approve this computer for Tamsel Vaze</h1><table>"
              "<tr><th>Code</th><td><code>" +
                  htmlEscape(code) +
                  "</code></td></tr>"
                  "<tr><th>Computer</th><td>" +
                  htmlEscape(p->machineName) +
                  "</td></tr>"
                  "<tr><th>Program version</th><td>" +
                  htmlEscape(p->version) +
                  "</td></tr></table>"
                  "<form method=\"post\" action=\"/approve\"><input type=\"hidden\" name=\"user_code\" value=\"" +
                  htmlEscape(code) +
                  "\">"
                  "<p><button name=\"account\" value=\"dealer\">Approve for the dealer account</button>"
                  "<button name=\"account\" value=\"person\">Approve for my own phone</button>"
                  "<button class=\"other\" name=\"account\" value=\"deny\">This is not my computer</button></p></form>"
                  "<p class=\"note\">Development service: the dealer account is \"Dev Dealer Shop\" (dealer 4711); "
                  "a person's account has no dealer number.</p>");
}

// Requests pass through in a fixed order: the loopback check, installerAdmin, the read-only GET
// views, the check of command name and method, then one branch per command. Each branch answers
// and returns.
void Service::Impl::admin(net::ServerExchange& ex) {
  const net::ServerRequest& req = ex.request();
  if (!loopbackPeer(req.peer)) {
    respondJson(ex, 403, {{"detail", "the admin API answers on this computer only"}});
    return;
  }
  auto fields = requestFields(req);
  // An empty or form body gives a discarded value rather than an exception. It is then not an
  // object, and field falls back to the form and query fields.
  Json body = Json::parse(req.body, nullptr, false);
  // A JSON body wins over form and query fields. Values that are not strings come back as JSON
  // text, so {"station_id": 12} reads as "12" and {"staff": true} as "true", the same as a form
  // would send. An absent key gives an empty string.
  auto field = [&](const std::string& key) -> std::string {
    if (body.is_object() && body.contains(key))
      return body[key].is_string() ? body[key].get<std::string>() : body[key].dump();
    auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
  };
  // The station a command is for: station_id, or the one whose socket opened last.
  auto target = [&]() -> std::int64_t {
    std::string s = field("station_id");
    if (!s.empty()) {
      try {
        return std::stoll(s);
      } catch (const std::exception&) {
        // Text that does not start with a number, or one too large, gives -1 instead of falling
        // back to the last station, so a mistyped id does not pick that one.
        return -1;
      }
    }
    std::lock_guard lock(mu);
    return lastStation;
  };
  // This and done only send the response; the caller has to return afterwards, or the request
  // would be answered twice.
  auto fail = [&](int status, const std::string& text) { respondJson(ex, status, {{"error", text}}); };
  auto done = [&](Json j = Json::object()) {
    j["ok"] = true;
    respondJson(ex, 200, j);
  };
  const std::string& path = req.path;
  // A true result ends the handling here, before the path is compared with the commands below.
  if (installerAdmin(ex)) return;

  if (path == "/dev" || path == "/dev/") {
    std::string rows;
    {
      // Rows are gathered as text under the lock, and the page is sent after it is released.
      std::lock_guard lock(mu);
      for (const auto& [code, p] : pairings) {
        if (p.state != "pending") continue;
        // The code appears twice with different encoding: URL-encoded in the link's query,
        // HTML-escaped as visible text.
        rows += "<tr><td><a href=\"/approve?user_code=" + urlEncode(code) + "\">" + htmlEscape(code) + "</a></td><td>" +
                htmlEscape(p.machineName) + "</td><td>pairing</td></tr>";
      }
      for (const auto& [id, s] : stations) {
        // Removal takes precedence, so a revoked station shows "removed" even while it has an
        // entry in sockets.
        rows +=
            base::cat("<tr><td>station ", id, "</td><td>", htmlEscape(s.name), " — ", htmlEscape(s.accountName),
                      "</td><td>", s.revoked ? "removed" : (sockets.count(id) ? "connected" : "offline"), "</td></tr>");
      }
    }
    respondHtml(ex, 200, "Development service",
                "<h1>Tamsel Vaze development service</h1><table><tr><th>Who</th><th>What</th><th>State</th></tr>" +
                    rows +
                    "</table><p class=\"note\">Admin API: GET /dev/state, GET /dev/seen, POST /dev/approve, "
                    "/dev/jobs, /dev/revoke, /dev/close, /dev/send, /dev/silent, /dev/script.</p>");
    return;
  }
  if (path == "/dev/state" && req.method == "GET") {
    Json out;
    {
      std::lock_guard lock(mu);
      // Needs mu held, and the same lock covers the sockets, pairings and silent values added
      // below, so the answer is one consistent snapshot.
      out = stateJsonLocked();
      for (Json& s : out["stations"]) {
        // Removed from this answer's own Json, so the digest is not sent out.
        s.erase("token_digest");
        s["connected"] = sockets.count(s["id"].get<std::int64_t>()) > 0;
      }
      Json ps = Json::array();
      for (const auto& [code, p] : pairings) {
        ps.push_back(
            {{"user_code", code}, {"machine_name", p.machineName}, {"state", p.state}, {"station_id", p.stationId}});
      }
      out["pairings"] = ps;
      out["silent"] = silent;
    }
    respondJson(ex, 200, out);
    return;
  }
  if (path == "/dev/seen" && req.method == "GET") {
    Json out = Json::array();
    {
      std::lock_guard lock(mu);
      for (const Seen& s : seenLog) out.push_back({{"what", s.what}, {"station_id", s.stationId}, {"data", s.data}});
    }
    respondJson(ex, 200, out);
    return;
  }
  static const std::vector<std::string> commands = {"/dev/approve", "/dev/jobs",   "/dev/revoke", "/dev/close",
                                                     "/dev/send",    "/dev/silent", "/dev/script"};
  // Checking names before the method separates the two errors: GET /dev/jobs gets 405, an unlisted
  // path gets 404. A POST to /dev/state also gets 404, since the list holds just the POST
  // commands.
  if (std::find(commands.begin(), commands.end(), path) == commands.end()) {
    fail(404, "unknown admin command " + path);
    return;
  }
  if (req.method != "POST") {
    fail(405, "use POST");
    return;
  }
  if (path == "/dev/approve") {
    std::string code = field("user_code");
    if (code.empty()) {
      // The only waiting pairing, when there is exactly one.
      std::lock_guard lock(mu);
      for (const auto& [c, p] : pairings) {
        // The first pending pairing sets the code, and a second or later one turns it into "?".
        // With none waiting it stays empty; both cases are refused below, so a guess between
        // computers is not made.
        if (p.state == "pending") code = code.empty() ? c : "?";
      }
    }
    auto account = accountFromText(field("account").empty() ? "dealer" : field("account"));
    if (!account) return fail(400, "account must be dealer or person");
    if (code.empty() || code == "?") return fail(400, "give the user_code of the pairing to approve");
    auto id = approve(code, *account);
    if (!id.ok()) return fail(404, id.error().text());
    return done(Json{{"station_id", *id}});
  }
  if (path == "/dev/jobs") {
    std::int64_t station = target();
    std::string kind = field("kind");
    // A JSON body supplies the payload as a value of any type, while a form or query supplies it
    // as text to be parsed on the next line. Without either, the job gets an empty object.
    Json payload = body.is_object() && body.contains("payload") ? body["payload"] : Json::object();
    if (!body.is_object() && !field("payload").empty()) payload = Json::parse(field("payload"), nullptr, false);
    bool staff = field("staff") == "true" || field("staff") == "1";
    if (kind.empty()) return fail(400, "give the job's kind");
    // Only the text form can end up discarded, through the parse above.
    if (payload.is_discarded()) return fail(400, "the payload is not JSON");
    auto id = pushJob(station, kind, payload, staff);
    if (!id.ok()) return fail(404, id.error().text());
    std::string status;
    {
      std::lock_guard lock(mu);
      // Read back under the lock after the push, so the answer gives the job's status at this
      // moment instead of assuming one.
      status = jobs[*id].status;
    }
    return done(Json{{"job_id", *id}, {"status", status}});
  }
  if (path == "/dev/revoke") {
    auto how = revokeFromText(field("how"));
    if (!how) return fail(400, "how must be frame, close or quiet");
    if (base::Error err = revoke(target(), *how)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/close") {
    int code = 1000;
    try {
      // 1000 is the WebSocket code for a normal closure. Text without a leading number and values
      // beyond int both throw and end in the 400 below.
      code = field("code").empty() ? 1000 : std::stoi(field("code"));
    } catch (const std::exception&) {
      return fail(400, "the code must be a number");
    }
    if (base::Error err = closeSocket(target(), code)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/send") {
    std::string text = field("text");
    // Without a text field the whole request body is sent unchanged, so a JSON frame can be posted
    // directly as long as it has no "text" key of its own.
    if (text.empty()) text = req.body;
    if (base::Error err = sendRaw(target(), text)) return fail(404, err.text());
    return done();
  }
  if (path == "/dev/silent") {
    std::string on = field("on");
    // Leaving the field out means on; values such as "0" or "false" turn silence off again.
    bool quiet = on.empty() || on == "1" || on == "true";
    setSilent(quiet);
    return done(Json{{"silent", quiet}});
  }
  if (path == "/dev/script") {
    int status = 0, count = 1;
    try {
      // The status is required: when it is missing, stoi throws on the empty string and the answer
      // is 400. The count may be left out and is then 1.
      status = std::stoi(field("status"));
      if (!field("count").empty()) count = std::stoi(field("count"));
    } catch (const std::exception&) {
      return fail(400, "status and count must be numbers");
    }
    std::string p = field("path");
    if (p.empty()) return fail(400, "give the path to script");
    std::lock_guard lock(mu);
    // Scripting the same path again replaces its earlier entry, including whatever count was left.
    scripts[p] = Scripted{status, field("body"), count};
    respondJson(ex, 200, {{"ok", true}});
    return;
  }
  // A path added to commands without a branch of its own would end here.
  fail(404, "unknown admin command " + path);
}

}  // namespace devservice
