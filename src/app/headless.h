#pragma once
// Headless mode: the proxy without any window, selected by the environment
// variable BRELVO_HEADLESS_PORT.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace brelvo::app {

// The listener port for the variable's value: an optional single leading
// "+" followed by ASCII digits only (leading zeros allowed) up to 65535.
// Anything else (empty, a sign alone, "-", blanks, other characters, a value
// above 65535) gives 9090. "0" gives 0.
std::uint16_t parse_headless_port(std::string_view value);

// Opens the store, makes the proxy's shared state and a breakpoint queue
// (300000 ms) and serves on `port` on a multi-thread runtime until the
// listener fails, or until SIGINT or SIGTERM stops it cleanly
// (app/clean_stop.h: the requests already read are answered and stored,
// the database is closed), which is success. Returns the store's or the
// listener's error text. No
// diagnostic log is opened; the certificate authority is created on first
// use, when the first intercepted tunnel needs a leaf certificate.
Result<> run_headless(std::uint16_t port);

}  // namespace brelvo::app
