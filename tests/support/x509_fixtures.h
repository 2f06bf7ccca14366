// SPDX-License-Identifier: Apache-2.0
// Certificate and EC private key fixtures for the reading tests: the files
// made by the openssl tool, and certificates built from them for the forms
// the tool cannot make.
#pragma once

#include <string>

#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"

namespace ecpki::test {

std::string x509_fixture_path(const std::string& name);
Bytes x509_fixture(const std::string& name);

// SM2 certificate made by the openssl tool, with extensions (user: serial
// with a sign octet, PrintableString names, a critical extension).
inline const char* const kSm2CaCert = "sm2_ca.der";
inline const char* const kSm2UserCert = "sm2_user.der";
inline const char* const kSm2UserKey = "sm2_user.key.der";

// Forms built from the SM2 user certificate.
Bytes cert_without_extensions(bool null_parameters);
// An ECC-192 shaped certificate: ECC-192 identifiers with NULL parameters,
// a 24-octet point and a signature whose r carries a sign octet.
Bytes ecc192_cert(bool with_extensions);
// An ECC-192 shaped EC private key (98 octets).
Bytes ecc192_key();

// Calls every certificate getter on `table` with guarded outputs of `room`
// octets; fails the test when one writes outside them or reports more than
// it has room for.
void exercise_cert_getters(const DerField* table, size_t room);

}  // namespace ecpki::test
