// SPDX-License-Identifier: Apache-2.0
// The SM2 user ID a certificate is signed with: its issuer's serial number
// without the sign octet, from the issuer's certificate or, for a
// self-signed one yet to be made, from its serial number.
#include <gtest/gtest.h>

#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using ecpki::test::Bytes;
using ecpki::test::hex;

// Four octets are the most a uint32_t can need. The buffer is then cut to the length the call
// reports, so 0x1001 comes back as two octets.
Bytes id_of_serial(uint32_t serial) {
    Bytes out(4);
    size_t len = 0;
    EXPECT_EQ(ecpki_sm2_user_id_serial(serial, out.data(), out.size(), &len), ECPKI_OK);
    out.resize(len);
    return out;
}

// A certificate with the serial number, made by openssl.
Bytes cert_with_serial(const std::string& serial) {
    const std::string dir = ecpki::test::temp_path("userid");
    const std::string o = ecpki::test::openssl();
    // The serial goes to -set_serial as text, decimal or, with 0x, hexadecimal. The tool's
    // messages are dropped, so its exit status alone tells of a failure.
    EXPECT_EQ(ecpki::test::run("mkdir -p " + dir + " && " + o + " req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " +
                                   dir + "/k.pem -subj /CN=i -set_serial " + serial + " -days 1 -outform DER -out " +
                                   dir + "/c.der 2>/dev/null"),
              0);
    return ecpki::test::read_file(dir + "/c.der");
}

TEST(Sm2UserId, IsTheSerialWithoutItsSignOctet) {
    EXPECT_EQ(id_of_serial(1), hex("01"));
    EXPECT_EQ(id_of_serial(0x7F), hex("7F"));
    // As a DER INTEGER this serial is 00 80, the 00 keeping it positive; the ID is the 80 alone.
    EXPECT_EQ(id_of_serial(0x80), hex("80"));
    EXPECT_EQ(id_of_serial(0x1001), hex("1001"));
    EXPECT_EQ(id_of_serial(0xFFFFFFFFu), hex("FFFFFFFF"));

    // The last serial has eight octets, more than the uint32_t form can take. The sign octet in
    // front goes, but the 00 octets further in must stay.
    for (const auto& [serial, id] : {std::pair<std::string, Bytes>{"128", hex("80")}, {"4097", hex("1001")},
                                     {"0x00FF00FF00FF00FF00", hex("FF00FF00FF00FF00")}}) {
        SCOPED_TRACE(serial);
        const Bytes cert = cert_with_serial(serial);
        size_t len = 0;
        // A null buffer with no room asks for the length, which is reported along with the
        // refusal.
        ASSERT_EQ(ecpki_sm2_user_id(cert.data(), cert.size(), nullptr, 0, &len), ECPKI_E_ROOM);
        ASSERT_EQ(len, id.size());
        Bytes out(len);
        ASSERT_EQ(ecpki_sm2_user_id(cert.data(), cert.size(), out.data(), out.size(), &len), ECPKI_OK);
        EXPECT_EQ(out, id);
        // For a one-octet ID, one octet less would be no room at all, which the first call has
        // covered.
        if (len > 1) EXPECT_EQ(ecpki_sm2_user_id(cert.data(), cert.size(), out.data(), len - 1, &len), ECPKI_E_ROOM);
    }
}

TEST(Sm2UserId, RefusesWhatIsNoCertificateAndNullArguments) {
    // This is a well-formed SEQUENCE holding the INTEGER 10, so it is refused for its structure
    // and not for broken DER.
    const Bytes junk = hex("300302010A");
    size_t len = 0;
    unsigned char out[8];
    EXPECT_EQ(ecpki_sm2_user_id(junk.data(), junk.size(), out, sizeof out, &len), ECPKI_E_MALFORMED);
    EXPECT_EQ(ecpki_sm2_user_id(nullptr, 0, out, sizeof out, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_sm2_user_id(junk.data(), junk.size(), out, sizeof out, nullptr), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_sm2_user_id_serial(1, nullptr, 4, &len), ECPKI_E_ARGUMENT);
    EXPECT_EQ(ecpki_sm2_user_id_serial(1, out, sizeof out, nullptr), ECPKI_E_ARGUMENT);
}

}  // namespace
