#include "station/client.hpp"

#include <tuple>

#include "base/json_read.hpp"
#include "base/text.hpp"
#include "station/jobs.hpp"

namespace station {

namespace {
constexpr std::size_t kBodyCap = 8u << 20;  // 8 MiB
}

Client::Client(Store& store, UI& ui, Jobs* jobs, Config cfg, ClientDeps deps)
    : cfg_(std::move(cfg)),
      clock_(deps.clock ? *deps.clock : base::systemClock()),
      http_(std::move(deps.http)),
      dialer_(std::move(deps.dialer)),
      store_(store),
      ui_(ui),
      jobs_(jobs),
      view_(clock_) {
  while (!cfg_.Host.empty() && cfg_.Host.back() == '/') cfg_.Host.pop_back();
  std::tie(life_, endLife_) = base::Context::withCancel(base::Context::background());
  if (jobs_) jobs_->attach({}, this, [this](std::int64_t id, const JobEvent& e) { jobEvent(id, e); });
}

void Client::endJobs() { endLife_(); }

Client::~Client() {
  // First, so that no timer starts a question or touches the view while the client goes.
  view_.stopTimers();
  endLife_();
  waitForJobs();
  if (jobs_) jobs_->attach({}, nullptr, nullptr);
}

std::string Client::token() {
  // Returns a copy made under the lock, so no request holds mu_ while it waits on the network.
  std::lock_guard lock(mu_);
  return creds_ ? creds_->Token : std::string();
}

base::Error Client::doRequest(const base::Ctx& ctx, const std::string& method, const std::string& path, bool auth,
                              const Json* in, Json* out, std::size_t answerLimit) {
  return doAs(ctx, auth, auth ? token() : std::string(), method, path, in, out, answerLimit);
}

base::Error Client::doAs(const base::Ctx& ctx, bool auth, const std::string& tok, const std::string& method,
                         const std::string& path, const Json* in, Json* out, std::size_t answerLimit) {
  std::string body;
  Headers headers;
  if (in) {
    try {
      body = in->dump(-1, ' ', false, Json::error_handler_t::replace);
    } catch (const Json::exception& e) {
      return base::Error(e.what());
    }
    headers.emplace_back("Content-Type", "application/json");
  }
  if (auth) headers.emplace_back("Authorization", "Bearer " + tok);
  auto answer = http_->send(ctx, method, cfg_.Host + path, headers, body, kBodyCap);
  if (!answer.ok()) return base::Error::wrap("could not reach Tamsel Vaze", answer.error());
  if (answer->status < 200 || answer->status > 299) return decodeError(answer->status, answer->body).toError();
  if (out) {
    auto parsed = decodeAnswer(answer->body, answerLimit);
    if (!parsed.ok()) return parsed.error();
    *out = std::move(*parsed);
  }
  return base::Error();
}

base::Result<Json> decodeAnswer(std::string_view body, std::size_t limit) {
  auto parsed = base::readJson(body, limit);
  if (!parsed.ok()) {
    return base::Error::wrapTextAs(errUnreadableAnswer, base::cat(errUnreadableAnswer.text, ": ", parsed.error().text()),
                                   parsed.error());
  }
  return std::move(*parsed);
}

base::Result<std::string> SocketURL(const std::string& host, const std::string& path) {
  // scheme ":" ["//" authority] path ["?" query]: only the scheme and authority are kept.
  std::size_t colon = host.find(':');
  auto schemeChar = [](char c, bool first) {
    return std::isalpha(static_cast<unsigned char>(c)) ||
           (!first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'));
  };
  std::string scheme;
  if (colon != std::string::npos && colon > 0) {
    bool valid = true;
    // A host without a scheme but with a port, "localhost:8080", reads as scheme "localhost" and
    // is refused below.
    for (std::size_t i = 0; i < colon; ++i) valid = valid && schemeChar(host[i], i == 0);
    if (valid) scheme = base::toLower(host.substr(0, colon));
  }
  std::string rest = scheme.empty() ? host : host.substr(colon + 1);
  std::string authority;
  if (base::startsWith(rest, "//")) {
    std::size_t end = rest.find_first_of("/?#", 2);
    authority = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
  }
  std::string ws;
  if (scheme == "ws" || scheme == "http") {
    ws = "ws";
  } else if (scheme == "wss" || scheme == "https") {
    ws = "wss";
  } else {
    return base::Error("unsupported scheme " + base::quote(scheme));
  }
  std::size_t q = path.find('?');
  std::string url = ws + "://" + authority + path.substr(0, q);
  if (q != std::string::npos) url += path.substr(q);
  return url;
}

}  // namespace station
