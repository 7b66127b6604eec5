#pragma once
// The update changelog: a flat JSON object from version to release notes.
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/result.h"

namespace brelvo::app {
struct WebSettings;
}

namespace brelvo::app::changelog {

// GETs <changelog url>/downloads/changelog.json (at most 5 redirects, https
// only or http to loopback, body at most 1 MiB, 15 s) on the blocking pool.
// Returns the document's entries whose value is a string (others are left
// out). Fails with "Update changelog is not configured" when no URL is set,
// with the HTTP client's text for a failure to send, a status of 400-599 or
// a body that is not a JSON object.
boost::asio::awaitable<Result<nlohmann::json>> fetch(const WebSettings& web);

}  // namespace brelvo::app::changelog
