// SPDX-License-Identifier: Apache-2.0
// libcrypto as the peer of the certificate builders.
#include "x509_peer.h"

#include <openssl/x509.h>

namespace ecpki::test {

// Decodes DER with libcrypto and accepts it only when the whole input was used: the d2i calls move
// `p` past what they read, so trailing bytes leave it short of the end.
std::string peer_name_line(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(der.size()));
    if (name == nullptr) return "";
    std::string line;
    if (p == der.data() + der.size()) {
        char buf[512];
        X509_NAME_oneline(name, buf, sizeof buf);
        line = buf;
    }
    X509_NAME_free(name);
    return line;
}

bool peer_reads_public_key_info(const Bytes& der) {
    const unsigned char* p = der.data();
    X509_PUBKEY* key = d2i_X509_PUBKEY(nullptr, &p, static_cast<long>(der.size()));
    const bool ok = key != nullptr && p == der.data() + der.size();
    // Freeing null does nothing, so a failed parse needs no branch.
    X509_PUBKEY_free(key);
    return ok;
}

}  // namespace ecpki::test
