// SPDX-License-Identifier: Apache-2.0
// Certificates for the companion library's reading and checking tests, made
// two ways from one description: by the core (ZEL_Create_X509 on the
// software device, extension bytes built here) and by the openssl tool
// (SM2 with SM3, signed with the issuer's serial number as the SM2 ID, the
// ID the core verifies with).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "der_tree.h"
#include "ecpki.h"
#include "test_util.h"

namespace ecpki::test::ext {

// ---- DER pieces ------------------------------------------------------------

inline Bytes tlv(uint8_t tag, const Bytes& content) { return encode_der(der_prim(tag, content)); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A constructed element around already encoded children.
inline Bytes wrap(uint8_t tag, const Bytes& children) {
    Bytes header = tlv(tag & ~0x20, children);  // primitive form gives the same length octets
    header[0] = tag;
    return header;
}

inline const Bytes kCommonName = hex("55 04 03"), kOrganization = hex("55 04 0A"), kCountry = hex("55 04 06");
inline const Bytes kBasicConstraintsOid = hex("55 1D 13"), kKeyUsageOid = hex("55 1D 0F");

struct Attr {
    Bytes type;
    uint8_t tag;
    std::string value;
};
// A Name of one attribute per RDN, in order.
inline Bytes name(std::initializer_list<Attr> rdns) {
    Bytes seq;
    for (const Attr& a : rdns) seq = cat({seq, wrap(0x31, wrap(0x30, cat({tlv(0x06, a.type), tlv(a.tag, text(a.value))})))});
    return wrap(0x30, seq);
}
inline Bytes simple_name(const std::string& cn) {
    return name({{kCountry, 0x13, "CN"}, {kOrganization, 0x0C, "ecpki test"}, {kCommonName, 0x0C, cn}});
}

// Extension SEQUENCE { id, critical, OCTET STRING value }.
inline Bytes extension(const Bytes& oid, bool critical, const Bytes& value) {
    return wrap(0x30, cat({tlv(0x06, oid), critical ? hex("01 01 FF") : Bytes{}, tlv(0x04, value)}));
}

// The time element for t seconds since 1970 (any 64-bit value, whatever
// the width of time_t): UTCTime from 1950 to 2049, GeneralizedTime otherwise
// (RFC 5280 4.1.2.5).
inline Bytes time_element(int64_t t) {
    const int64_t days = (t >= 0 ? t : t - 86399) / 86400, secs = t - days * 86400;
    // Civil date from a day count (proleptic Gregorian).
    const int64_t z = days + 719468, era = (z >= 0 ? z : z - 146096) / 146097, doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365, doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153, day = doy - (153 * mp + 2) / 5 + 1, month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[32];
    snprintf(buf, sizeof buf, "%04lld%02lld%02lld%02lld%02lld%02lldZ", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(secs / 3600),
             static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    const std::string s = buf;
    return year >= 1950 && year < 2050 ? tlv(0x17, text(s.substr(2))) : tlv(0x18, text(s));
}
inline Bytes validity(int64_t not_before, int64_t not_after) {
    return wrap(0x30, cat({time_element(not_before), time_element(not_after)}));
}

// ---- What a certificate should be -----------------------------------------

// An issuer's certificate.
struct CaSpec {
    std::string subject = "Test CA";
    bool basic = true;          // basicConstraints present
    bool ca = true;             // its cA
    int path_length = -1;       // pathLenConstraint, -1 none
    std::string key_usage = "keyCertSign,cRLSign";  // "" none
    bool unknown_critical = false;
    bool name_constraints = false;  // a critical nameConstraints (permitted DNS example.com)
    // Made by the core only: the validity period when not 0.
    int64_t not_before = 0, not_after = 0;
};

// The certificate checked against it.
struct LeafSpec {
    bool ca = false;               // basicConstraints cA TRUE (a sub-CA)
    bool unknown_critical = false;
    bool wrong_id = false;  // signed with an SM2 ID other than the issuer's serial (ECC-192: with another key)
    std::string issuer_subject;    // when not empty: the issuer name written (another CA of the same key)
    // Made by the core only: DER written as they are when not empty.
    Bytes issuer_name, validity;
};

struct Made {
    Bytes der;
    int64_t before_valid = 0;  // a moment before its notBefore
    int64_t after_valid = 0;   // a moment after its notAfter
};

inline const int kLeafDays = 30;

// BIT STRING of a keyUsage list, as DER wants it (no trailing zero bits).
inline Bytes key_usage_bits(const std::string& list) {
    static const std::pair<const char*, int> kBits[] = {{"digitalSignature", 0}, {"keyCertSign", 5}, {"cRLSign", 6}};
    unsigned bits = 0;
    for (const auto& [word, bit] : kBits)
        if (list.find(word) != std::string::npos) bits |= 0x80u >> bit;
    int unused = 0;
    while (unused < 7 && (bits & (1u << unused)) == 0) ++unused;
    return tlv(0x03, {static_cast<uint8_t>(unused), static_cast<uint8_t>(bits)});
}

// ---- Made by the core ------------------------------------------------------

struct CoreKey {
    Bytes pub, d, der;
};

inline size_t width(int selector) { return selector == 0 ? 32 : 24; }

inline CoreKey core_key(int selector) {
    Bytes bin(96);
    const int n = selector == 0 ? create_sm2key_bin(bin.data()) : create_ecc192key_bin(bin.data());
    const size_t w = width(selector);
    EXPECT_EQ(n, static_cast<int>(3 * w));
    CoreKey k{Bytes(bin.begin(), bin.begin() + 2 * w), Bytes(bin.begin() + 2 * w, bin.begin() + 3 * w), Bytes(130)};
    uint32_t len = 0;
    EXPECT_EQ(ZEL_Create_PK_X509(bin.data(), static_cast<uint32_t>(n), selector, k.der.data(), &len), 1);
    k.der.resize(len);
    return k;
}

inline Bytes core_issue(int selector, uint32_t serial, const Bytes& pub, const Bytes& issuer, const Bytes& subject,
                        const Bytes& exts, const Bytes& valid, const Bytes& signer_d, uint32_t signer_serial) {
    Bytes wrapped;
    if (!exts.empty()) {
        wrapped.resize(exts.size() + 8);
        uint32_t len = 0;
        EXPECT_EQ(Total_Exten_Info_X509(exts.data(), static_cast<uint32_t>(exts.size()), wrapped.data(), &len), 1);
        wrapped.resize(len);
    }
    Bytes out(1200);
    uint32_t len = 0;
    testing::internal::CaptureStdout();
    const int rc = ZEL_Create_X509(2, serial, pub.data(), static_cast<uint32_t>(pub.size()), issuer.data(),
                                   static_cast<uint32_t>(issuer.size()), subject.data(),
                                   static_cast<uint32_t>(subject.size()), wrapped.empty() ? nullptr : wrapped.data(),
                                   static_cast<uint32_t>(wrapped.size()), valid.data(),
                                   static_cast<uint32_t>(valid.size()), selector, signer_d.data(), signer_serial,
                                   out.data(), &len);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, 1);
    out.resize(rc == 1 ? len : 0);
    return out;
}

// A CA and the certificates under it, made by the core on one curve.
class CorePki {
public:
    explicit CorePki(int selector) : selector_(selector), ca_key_(core_key(selector)) {}

    Made ca(const CaSpec& spec) {
        ca_subject_ = simple_name(spec.subject);
        Bytes exts;
        if (spec.basic) {
            Bytes inside = spec.ca ? hex("01 01 FF") : Bytes{};
            if (spec.path_length >= 0) inside = cat({inside, tlv(0x02, {static_cast<uint8_t>(spec.path_length)})});
            exts = cat({exts, extension(kBasicConstraintsOid, true, wrap(0x30, inside))});
        }
        if (!spec.key_usage.empty()) exts = cat({exts, extension(kKeyUsageOid, true, key_usage_bits(spec.key_usage))});
        if (spec.unknown_critical) exts = cat({exts, extension(hex("2A 03 04 05"), true, hex("05 00"))});
        if (spec.name_constraints)
            exts = cat({exts, extension(hex("55 1D 1E"), true,
                                        wrap(0x30, wrap(0xA0, wrap(0x30, tlv(0x82, text("example.com"))))))});
        const int64_t now = ::time(nullptr);
        const int64_t not_before = spec.not_before != 0 ? spec.not_before : now - 3600;
        const int64_t not_after = spec.not_after != 0 ? spec.not_after : now + 3650 * 86400LL;
        return {core_issue(selector_, kCaSerial, ca_key_.pub, ca_subject_, ca_subject_, exts,
                           validity(not_before, not_after), ca_key_.d, kCaSerial),
                not_before - 1, not_after + 1};
    }

    Made leaf(const LeafSpec& spec) {
        const CoreKey k = core_key(selector_);
        Bytes exts = spec.ca ? extension(kBasicConstraintsOid, true, wrap(0x30, hex("01 01 FF")))
                             : extension(kBasicConstraintsOid, false, wrap(0x30, {}));
        exts = cat({exts, extension(kKeyUsageOid, true,
                                    key_usage_bits(spec.ca ? "keyCertSign" : "digitalSignature"))});
        if (spec.unknown_critical) exts = cat({exts, extension(hex("2A 03 04 05"), true, hex("05 00"))});
        const Bytes issuer = !spec.issuer_name.empty()      ? spec.issuer_name
                             : spec.issuer_subject.empty() ? ca_subject_
                                                           : simple_name(spec.issuer_subject);
        const int64_t now = ::time(nullptr), not_after = now + kLeafDays * 86400LL;
        const Bytes valid = spec.validity.empty() ? validity(now, not_after) : spec.validity;
        // ECC-192 signs with no ID: a wrong signature needs another key.
        const Bytes signer = spec.wrong_id && selector_ == 1 ? k.d : ca_key_.d;
        return {core_issue(selector_, 0x5001, k.pub, issuer, simple_name("leaf"), exts, valid, signer,
                           spec.wrong_id ? kCaSerial + 1 : kCaSerial),
                now - 1, not_after + 1};
    }

    // The CA's key, for what else it signs (revocation lists).
    const CoreKey& ca_key() const { return ca_key_; }

private:
    static constexpr uint32_t kCaSerial = 0x1001;
    int selector_;
    CoreKey ca_key_;
    Bytes ca_subject_;
};

// ---- Made by the openssl tool -----------------------------------------------

class OpensslPki {
public:
    OpensslPki() : dir_(temp_path("openssl_pki")) {
        mkdir(dir_.c_str(), 0700);
        EXPECT_EQ(run(openssl() + " genpkey -algorithm SM2 -out " + file("ca.key") + " 2>/dev/null"), 0);
    }

    std::string file(const std::string& n) const { return dir_ + "/" + n; }

    Made ca(const CaSpec& spec) {
        ca_subject_ = spec.subject;
        std::string ext;
        if (spec.basic) {
            ext += std::string("basicConstraints=critical,CA:") + (spec.ca ? "TRUE" : "FALSE");
            if (spec.path_length >= 0) ext += ",pathlen:" + std::to_string(spec.path_length);
            ext += "\n";
        }
        if (!spec.key_usage.empty()) ext += "keyUsage=critical," + spec.key_usage + "\n";
        if (spec.unknown_critical) ext += "1.2.3.4.5=critical,ASN1:NULL\n";
        if (spec.name_constraints) ext += "nameConstraints=critical,permitted;DNS:example.com\n";
        ext += "subjectKeyIdentifier=hash\n";
        write_text("ca.cnf", "[req]\ndistinguished_name=dn\n[dn]\n[ext]\n" + ext);
        const int64_t before = ::time(nullptr);
        EXPECT_EQ(run(openssl() + " req -x509 -new -sm3 -key " + file("ca.key") + " -config " + file("ca.cnf") +
                      " -extensions ext -subj " + subject(spec.subject) + " -set_serial 0x" + kCaSerialHex +
                      " -sigopt hexdistid:" + kCaSerialHex + " -days 36500 -out " + file("ca.pem") + " 2>&1"),
                  0);
        return {der_of("ca.pem"), before - 1, ::time(nullptr) + 36500 * 86400LL + 1};
    }

    Made leaf(const LeafSpec& spec) {
        std::string ext = spec.ca ? "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n"
                                  : "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n";
        if (spec.unknown_critical) ext += "1.2.3.4.5=critical,ASN1:NULL\n";
        write_text("leaf.ext", "[ext]\n" + ext);
        write_text("req.cnf", "[req]\ndistinguished_name=dn\n[dn]\n");
        std::string ca = file("ca.pem");
        if (!spec.issuer_subject.empty()) {
            // Another certificate of the same key and serial number under
            // another name: the signature stays good, the name does not.
            EXPECT_EQ(run(openssl() + " req -x509 -new -sm3 -key " + file("ca.key") + " -config " + file("ca.cnf") +
                          " -extensions ext -subj " + subject(spec.issuer_subject) + " -set_serial 0x" +
                          kCaSerialHex + " -sigopt hexdistid:" + kCaSerialHex + " -days 36500 -out " +
                          file("other_ca.pem") + " 2>&1"),
                      0);
            ca = file("other_ca.pem");
        }
        EXPECT_EQ(run(openssl() + " genpkey -algorithm SM2 -out " + file("leaf.key") + " 2>/dev/null"), 0);
        EXPECT_EQ(run(openssl() + " req -new -sm3 -key " + file("leaf.key") + " -config " + file("req.cnf") +
                      " -subj /CN=leaf -out " + file("leaf.csr") + " 2>&1"),
                  0);
        const int64_t before = ::time(nullptr);
        EXPECT_EQ(run(openssl() + " x509 -req -sm3 -in " + file("leaf.csr") + " -CA " + ca + " -CAkey " +
                      file("ca.key") + " -sigopt hexdistid:" + (spec.wrong_id ? "1002" : kCaSerialHex) +
                      " -set_serial 0x5001 -days " + std::to_string(kLeafDays) + " -extfile " + file("leaf.ext") +
                      " -extensions ext -out " + file("leaf.pem") + " 2>&1"),
                  0);
        return {der_of("leaf.pem"), before - 1, ::time(nullptr) + kLeafDays * 86400LL + 1};
    }

private:
    static constexpr const char* kCaSerialHex = "1001";

    static std::string subject(const std::string& cn) { return "'/C=CN/O=ecpki test/CN=" + cn + "'"; }
    void write_text(const std::string& n, const std::string& s) const { write_file(file(n), Bytes(s.begin(), s.end())); }
    Bytes der_of(const std::string& pem) const {
        const std::string der = file(pem + ".der");
        EXPECT_EQ(run(openssl() + " x509 -in " + file(pem) + " -outform DER -out " + der), 0);
        return read_file(der);
    }

    std::string dir_;
    std::string ca_subject_;
};

}  // namespace ecpki::test::ext
