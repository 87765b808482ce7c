#pragma once
// The development service's logo socket, "/ws/tamsel-station/logo?job=<id>": a scripted write of
// a test logo through the station's relay. It greets nothing and waits for the station's hello,
// then: "backup" (reads up to 4096 bytes, 500 ms limit), "write" (the logo in 16 KiB "out"
// requests, progress after each), "check" (reads 64 bytes), and "done" with ok true and
// "The new logo is on the phone." — or ok false, naming the first reply that was not ok or
// answered another "seq". Sees "logo-hello" (the hello), "logo-reply" (each reply) and
// "logo-done" (data: {"ok", "message"}).
#include <string>

namespace devservice {

// The bytes the scripted write sends: 40,000 bytes of a fixed pattern.
std::string scriptedLogo();

}  // namespace devservice
