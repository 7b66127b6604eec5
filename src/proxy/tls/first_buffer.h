#pragma once
// The first non-empty buffer of a buffer sequence: streams that transfer one
// buffer per operation (as a stream's read_some and write_some may) use it.
#include <boost/asio/buffer.hpp>

namespace brelvo::proxy {

// An empty buffer when every buffer of the sequence is empty.
template <class Buffer, class Sequence>
Buffer first_buffer(const Sequence& buffers) {
  const auto end = boost::asio::buffer_sequence_end(buffers);
  for (auto it = boost::asio::buffer_sequence_begin(buffers); it != end; ++it) {
    Buffer buffer(*it);
    if (buffer.size() != 0) return buffer;
  }
  return Buffer();
}

}  // namespace brelvo::proxy
