#pragma once
// The completion token of awaited Asio operations whose failure the caller
// handles itself: the awaited value is a tuple that begins with the error
// code, and nothing is thrown.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace brelvo::base {

inline constexpr auto use_result = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace brelvo::base
