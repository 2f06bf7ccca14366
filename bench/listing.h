// SPDX-License-Identifier: Apache-2.0
// The listing benchmark's two halves: libcrypto's side and the
// certificates it makes (listing_libcrypto.cpp, whose headers and the
// library's declare the same SHA-1 names), and the library's side with the
// benchmarks (listing_bench.cpp).
#pragma once

#include <cstddef>
#include <vector>

namespace ecpki::bench::listing {

using Bytes = std::vector<unsigned char>;

// A certificate with `n` private extensions (1.3.6.1.4.1.99999.<i>, a short
// OCTET STRING each) when `sans` is false, else with one subjectAltName of
// n DNS names; made once per (n, sans).
const Bytes& cert_of(int n, bool sans);

// libcrypto listing the certificate's extensions (d2i_X509, X509_get_ext),
// and the DNS names of a subjectAltName value (d2i_GENERAL_NAMES, each
// name's string copied out). Each returns the number of entries it read
// and adds up what it read into `sum`, so that nothing is optimised away.
size_t openssl_list(const Bytes& cert, size_t& sum);
// The same listing from the Extensions SEQUENCE alone
// (d2i_X509_EXTENSIONS): the extension work of d2i_X509 without its
// decoding of the public key, which costs far more than the extensions.
size_t openssl_list_extensions(const unsigned char* list, size_t list_len, size_t& sum);
size_t openssl_names(const unsigned char* value, size_t value_len, size_t& sum);

}  // namespace ecpki::bench::listing
