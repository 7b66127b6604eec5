#pragma once
// Which clients the proxy serves. The listener binds every interface so that
// phones and other machines on the local network can use it, but it serves
// only peers whose address cannot come from the open internet.
#include <boost/asio/ip/address.hpp>

namespace brelvo::proxy {

// True for loopback (127.0.0.0/8, ::1), private IPv4 (10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16), link-local (169.254.0.0/16, fe80::/10) and
// unique-local IPv6 (fc00::/7) addresses, and for the IPv4-mapped IPv6 forms
// (::ffff:a.b.c.d) of the IPv4 ones; false for every other address.
bool is_served_peer(const boost::asio::ip::address& address);

}  // namespace brelvo::proxy
