// SPDX-License-Identifier: Apache-2.0
// libcrypto as the peer that reads what the certificate builders write. Kept
// apart from ecpki.h: libcrypto's X.509 headers declare hash names of their
// own that the library's header also declares.
#pragma once

#include <string>

#include "test_util.h"

namespace ecpki::test {

// The Name in one line ("/DC=dc1/C=CN/..."), or "" when it does not parse
// as exactly the given bytes.
std::string peer_name_line(const Bytes& der);
// Whether the bytes are exactly one SubjectPublicKeyInfo libcrypto reads.
bool peer_reads_public_key_info(const Bytes& der);

}  // namespace ecpki::test
