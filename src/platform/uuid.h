#pragma once
// Identifiers for flows, messages, rules and connections.
#include <string>

namespace brelvo::platform {

// A random version-4 UUID in lower-case hyphenated text
// ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx"), from OpenSSL's CSPRNG, drawn
// for many identifiers at a time per thread (drawn anew after a fork).
// Thread-safe. Aborts the process if the random generator fails, which
// OpenSSL reports only when the system has no entropy source at all.
std::string uuid_v4();

}  // namespace brelvo::platform
