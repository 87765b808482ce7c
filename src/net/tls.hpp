#pragma once
// Internal to the network layer: TLS over its connections. transport.hpp includes it, so the files
// that dial or serve find these beside the connection they secure.
#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>

#include "base/error.hpp"
#include "net/http.hpp"

namespace net::detail {

namespace ssl = boost::asio::ssl;

class Alarm;
struct Conn;
struct DialPlan;

// A client TLS context: TLS 1.2 or newer, the peer verified against settings.rootsPem or with the
// host's trust (host_trust.hpp).
base::Result<std::shared_ptr<ssl::context>> clientTlsContext(const TlsSettings& settings);
// A server TLS context from PEM texts.
base::Result<std::shared_ptr<ssl::context>> serverTlsContext(const std::string& certChainPem,
                                                             const std::string& keyPem);

// Starts TLS on conn's connected socket and shakes hands with plan.url's host within
// plan.tlsLimit, as dial's last step (transport.hpp): the host is named for SNI and checked against
// the certificate, a refused chain is worded as Go words it, and plan.hook sees the verified chain.
base::Error clientHandshake(Conn& conn, Alarm& alarm, const DialPlan& plan);

}  // namespace net::detail
