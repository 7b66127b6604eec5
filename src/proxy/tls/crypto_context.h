#pragma once
// Library contexts of the TLS library, one per thread that does TLS work.
//
// OpenSSL 3 looks up every algorithm it uses (each handshake's key exchange,
// signatures, digests and ciphers, the decoders of a peer's certificate) in
// its library context's method store, behind locks and reference counts that
// every thread using that context shares. With several network threads in
// one context those cache lines bounce between processors: a certificate
// decode then takes eight times the processor time it takes alone. So each
// thread takes a library context of its own and makes it its default; the
// TLS configurations are made per context as well.
#include <openssl/types.h>

#include <cstddef>

namespace brelvo::proxy {

// Upper bound of crypto_slot(): at most this many contexts exist.
inline constexpr std::size_t kMaxCryptoSlots = 64;

// The proxy's network threads per processor; contexts are kept for as many.
inline constexpr unsigned kNetworkThreadsPerProcessor = 2;

// The calling thread's library context, by slot index below kMaxCryptoSlots.
// The first call in a thread takes a free slot (making its context the first
// time) and makes its context the thread's default, so that every TLS library
// call of the thread without an explicit context uses it; the thread gives
// the slot back when it ends. When every slot is taken, threads share them.
// Contexts live until the process ends, as objects made in them may.
std::size_t crypto_slot();

// The library context of a slot that crypto_slot() returned. Null when the
// library could not make one: the library's global context serves instead.
OSSL_LIB_CTX* crypto_library(std::size_t slot);

}  // namespace brelvo::proxy
