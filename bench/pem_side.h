// SPDX-License-Identifier: Apache-2.0
// The PEM benchmark's libcrypto side (pem_libcrypto.cpp, apart from the
// library's headers): the text both sides read and PEM_read_bio on it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ecpki::bench::pem_side {

using Bytes = std::vector<unsigned char>;

// The PEM text of a certificate as PEM_write_bio_X509 writes it.
std::string pem_of(const Bytes& der);

// PEM_read_bio over the text in memory, or over the file at path, reading
// up to `blocks` blocks: the labels, headers and decoded bytes libcrypto
// hands back (no d2i). Returns the number of blocks read, adding their
// sizes into `sum`.
size_t openssl_read_memory(const std::string& text, size_t blocks, size_t& sum);
size_t openssl_read_file(const std::string& path, size_t blocks, size_t& sum);

}  // namespace ecpki::bench::pem_side
