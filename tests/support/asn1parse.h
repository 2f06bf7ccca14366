// SPDX-License-Identifier: Apache-2.0
// The openssl tool's view of a DER file (`openssl asn1parse`), as records,
// so tests can compare what the library reads with what OpenSSL shows.
#pragma once

#include <string>
#include <vector>

#include "test_util.h"

namespace ecpki::test {

struct Asn1Item {
    size_t offset = 0;
    int depth = 0;
    size_t header = 0;
    size_t length = 0;
    bool constructed = false;
    std::string type;   // "SEQUENCE", "INTEGER", "OBJECT", "cont [ 3 ]", ...
    std::string value;  // text after ':' (e.g. an OBJECT's name), may be empty

    size_t size() const { return header + length; }
};

// Runs `openssl asn1parse -inform DER` on the file.
std::vector<Asn1Item> asn1parse(const std::string& der_path);

// The identifier octet of a primitive type as asn1parse names it; 0 when unknown.
uint8_t asn1_tag(const std::string& type);

// The content octets of an OBJECT as OpenSSL encodes its name or dotted form.
Bytes oid_content(const std::string& name);

}  // namespace ecpki::test
