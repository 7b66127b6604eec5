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

// The CERTIFICATE blocks of `text` in order, nothing else: each from its
// "-----BEGIN CERTIFICATE-----" to its "-----END CERTIFICATE-----", followed
// by the line break that follows it there (CR LF or LF), or by LF when none
// does. A BEGIN line counts only when the next "-----" after it starts its
// END line, so no other block (a private key, say) is ever taken along.
// Empty when there is no such block.
std::string certificate_blocks(std::string_view text);

// `text` without its private key blocks (each from its BEGIN line to its END
// line and the line break after it); every other byte is kept.
std::string without_private_key_blocks(std::string_view text);

}  // namespace brelvo::certificate::pem_text
