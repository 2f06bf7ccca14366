// SPDX-License-Identifier: Apache-2.0
// The reference pieces of a to-be-signed certificate: small stand-ins for
// the issuer, validity, subject and extensions, and a counting 64-byte key.
// With version 2 and serial 0x1234 on SM2 they make a 136-byte TBSCertificate.
#pragma once

#include "byte_runs.h"
#include "test_util.h"

// The library under test prints the creation trace unless it was built
// with the trace off; the build hands the tests its setting.
#ifndef ECPKI_TRACE
#define ECPKI_TRACE 1
#endif

namespace ecpki::test::reference {

inline constexpr bool kTraceBuilt = ECPKI_TRACE != 0;

inline const Bytes kIssuer = hex("30 03 AA BB CC");
inline const Bytes kValidity = hex("30 02 00 00");
inline const Bytes kSubject = hex("30 04 DD EE FF 11");
inline const Bytes kExtensions = hex("A3 02 30 00");
inline const Bytes kKey = counting(0x10, 64);

}  // namespace ecpki::test::reference
