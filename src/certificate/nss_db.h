#pragma once
// The user's NSS certificate database (~/.pki/nssdb), which Chromium-based
// browsers and other NSS programs read for trusted roots. Reached only
// through /usr/bin/certutil by absolute path; every call is a no-op
// returning success when certutil is not installed or HOME is not set.
#include <string>

#include "base/result.h"

namespace brelvo::certificate::nss_db {

// Whether certutil is installed and the database has a home.
bool available();

// Adds the DER certificate under `nickname`, trusted as a CA for TLS
// servers ("C,,"). Creates the database with an empty password first when
// it does not exist. The error text carries certutil's message.
Result<> add_trusted_root(const std::string& nickname, const std::string& der);

// Removes every certificate stored under `nickname`; a missing database is
// left missing.
void remove_all(const std::string& nickname);

}  // namespace brelvo::certificate::nss_db
