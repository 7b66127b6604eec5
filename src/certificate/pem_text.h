#pragma once
// Plain-text handling of PEM files, without decoding them.
#include <optional>
#include <string>
#include <string_view>

namespace brelvo::certificate::pem_text {

// The base64 body of the first CERTIFICATE block: the text between the end of
// the first "-----BEGIN CERTIFICATE-----" and the first
// "-----END CERTIFICATE-----" after it, with every whitespace character
// removed. Absent when a marker is missing.
std::optional<std::string> first_certificate_body(std::string_view text);

// `text` with every whitespace character removed.
std::string without_whitespace(std::string_view text);

// Whether `text` holds a block whose label ends in "PRIVATE KEY"
// ("PRIVATE KEY", "EC PRIVATE KEY", "ENCRYPTED PRIVATE KEY", ...).
bool has_private_key_block(std::string_view text);

// `text` without its private key blocks (each from its BEGIN line to its END
// line and the line break after it); every other byte is kept.
std::string without_private_key_blocks(std::string_view text);

}  // namespace brelvo::certificate::pem_text
