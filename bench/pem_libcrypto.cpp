// SPDX-License-Identifier: Apache-2.0
// libcrypto's side of the PEM benchmark: PEM_read_bio, the work of
// PEM_read_bio_X509 without its d2i.
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "bench/pem_side.h"
#include "bench/ratio.h"

namespace ecpki::bench::pem_side {
namespace {

// Reads until `blocks` are done or PEM_read_bio stops yielding one, so a count below `blocks`
// tells the caller of a failure or an early end. The three buffers belong to the caller on success
// and are freed in each round.
size_t read_blocks(BIO* bio, size_t blocks, size_t& sum) {
    size_t n = 0;
    for (; n < blocks; ++n) {
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        if (PEM_read_bio(bio, &name, &header, &data, &len) != 1) break;
        // Length plus last byte, the same sum the library's side keeps, so equal totals show that
        // both decoded the same data: 400 bytes ending in 0x1f add 431.
        sum += static_cast<size_t>(len) + data[len - 1];
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(data);
    }
    return n;
}

}  // namespace

std::string pem_of(const Bytes& der) {
    const unsigned char* p = der.data();
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    BIO* bio = BIO_new(BIO_s_mem());
    if (x == nullptr || bio == nullptr || PEM_write_bio_X509(bio, x) != 1) fail("libcrypto cannot write the PEM text");
    char* text = nullptr;
    const long len = BIO_get_mem_data(bio, &text);
    std::string out(text, static_cast<size_t>(len));
    BIO_free(bio);
    X509_free(x);
    return out;
}

size_t openssl_read_memory(const std::string& text, size_t blocks, size_t& sum) {
    // The BIO reads `text` in place without copying it, so the string must outlive the BIO.
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    const size_t n = bio != nullptr ? read_blocks(bio, blocks, sum) : 0;
    BIO_free(bio);
    return n;
}

size_t openssl_read_file(const std::string& path, size_t blocks, size_t& sum) {
    BIO* bio = BIO_new_file(path.c_str(), "rb");
    const size_t n = bio != nullptr ? read_blocks(bio, blocks, sum) : 0;
    BIO_free(bio);
    return n;
}

}  // namespace ecpki::bench::pem_side
