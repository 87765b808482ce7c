#pragma once

namespace net {

// Windows: OpenSSL's configuration file is never read. Its default folder is the path the
// library was built in, which on a shop computer is a folder an ordinary user could create, and
// a file planted there could weaken every connection. Call before anything else uses OpenSSL.
// Elsewhere the system's own configuration (the administrator's) still applies.
void ignoreBuiltInOpenSSLConfig();

}  // namespace net
