// The development service's phone register: which serials belong to phones already set up.
#include "dev_service_impl.hpp"

namespace devservice {

namespace {
// One query field, decoded; empty when absent.
std::string queryField(std::string_view query, std::string_view key) {
  // The first part with the key wins, and parts without an equals sign are skipped. The key is
  // compared undecoded; only the value is decoded, so "serial=A%2B1&serial=B" gives "A+1".
  for (const std::string& part : base::split(std::string(query), "&")) {
    std::size_t eq = part.find('=');
    if (eq == std::string::npos || std::string_view(part).substr(0, eq) != key) continue;
    std::string out;
    for (std::size_t i = eq + 1; i < part.size(); ++i) {
      if (part[i] == '+') {
        out += ' ';
      } else if (part[i] == '%' && i + 2 < part.size() && std::isxdigit(static_cast<unsigned char>(part[i + 1])) &&
                 std::isxdigit(static_cast<unsigned char>(part[i + 2]))) {
        out += static_cast<char>(std::stoi(part.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += part[i];
      }
    }
    return out;
  }
  return {};
}
}  // namespace

void Service::sealPhone(const std::string& serial, const std::string& model) {
  std::lock_guard lock(impl_->mu);
  // Registering a serial again replaces its model. An empty model is allowed and is reported as
  // null by phoneStatus.
  impl_->sealedPhones[serial] = model;
}

void Service::Impl::phoneStatus(net::ServerExchange& ex, std::int64_t station) {
  const std::string& query = ex.request().query;
  const std::string serial = queryField(query, "serial");
  if (serial.empty()) {
    detail::respondJson(ex, 400, {{"detail", "serial is required"}});
    return;
  }
  // The answer for a serial that is not registered; the lookup below replaces it as a whole.
  Json answer = {{"sealed", false}, {"model", nullptr}};
  {
    std::lock_guard lock(mu);
    auto it = sealedPhones.find(serial);
    if (it != sealedPhones.end()) answer = {{"sealed", true}, {"model", it->second.empty() ? Json() : Json(it->second)}};
  }
  // Recorded after the lock is released, whether or not the phone was found. The model, via and
  // usb fields are only noted here and do not affect the answer, and a request without a serial
  // leaves no record.
  see("phone-status", station,
      {{"serial", serial}, {"model", queryField(query, "model")}, {"via", queryField(query, "via")},
       {"usb", queryField(query, "usb")}});
  detail::respondJson(ex, 200, answer);
}

}  // namespace devservice
