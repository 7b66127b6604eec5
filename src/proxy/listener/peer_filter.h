#pragma once
// Which clients the proxy serves. The listener binds every interface so that
// phones and other machines on the local network can use it, but it serves
// only peers whose address cannot come from the open internet.
#include <cstdint>
#include <string>

#include <boost/asio/ip/address.hpp>

namespace brelvo::proxy {

// True for loopback (127.0.0.0/8, ::1), private IPv4 (10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16), link-local (169.254.0.0/16, fe80::/10) and
// unique-local IPv6 (fc00::/7) addresses, and for the IPv4-mapped IPv6 forms
// (::ffff:a.b.c.d) of the IPv4 ones; false for every other address.
bool is_served_peer(const boost::asio::ip::address& address);

// The report of a refused client: "refused client {address}: only loopback,
// private, link-local and unique-local addresses are served", with
// " (and {suppressed} more since the last report)" after the address when
// `suppressed` is not 0. Pure.
std::string refusal_text(const boost::asio::ip::address& address, std::uint64_t suppressed);

// Prints "connection error: " + refusal_text(...) to standard error, at most
// one line per second for the whole process: refusals in between are only
// counted, and the count goes into the next line printed. Thread-safe.
void report_refused_client(const boost::asio::ip::address& address);

}  // namespace brelvo::proxy
