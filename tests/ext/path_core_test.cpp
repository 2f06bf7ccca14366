// SPDX-License-Identifier: Apache-2.0
// The path validator on chains the core makes: extension faults openssl's
// tool cannot write, and the work bound on a hostile bundle.
#include <chrono>
#include <ctime>

#include "check_fixtures.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "test_util.h"

namespace {

using namespace ecpki::test::ext;
using ecpki::test::Bytes;
using ecpki::test::hex;

const Bytes kSanOid = hex("55 1D 11");
const Bytes kSan = wrap(0x30, tlv(0x82, text("www.example.com")));

Bytes ca_extensions() {
    return cat({extension(kBasicConstraintsOid, true, wrap(0x30, hex("01 01 FF"))),
                extension(kKeyUsageOid, true, key_usage_bits("keyCertSign"))});
}

struct Chain {
    CoreKey key = core_key(0);
    Bytes cert;
};

// A self-signed CA and `level` of its names, each with serial 0x1001.
Chain make_root(const std::string& name, const CoreKey& key, const Bytes& more_extensions = {}) {
    const int64_t now = ::time(nullptr);
    return {key, core_issue(0, 0x1001, key.pub, simple_name(name), simple_name(name),
                            cat({ca_extensions(), more_extensions}), validity(now - 3600, now + 86400), key.d, 0x1001)};
}

Bytes key_id(const CoreKey& key) {
    Bytes id(20);
    EXPECT_EQ(ecpki_key_identifier(key.pub.data(), key.pub.size(), id.data()), ECPKI_OK);
    return id;
}

std::string pem_file(const Bytes& cert, const std::string& stem) {
    const std::string path = ecpki::test::temp_path(stem) + ".pem";
    EXPECT_EQ(Write_Cert_Key_Pem(path.c_str(), cert.data(), static_cast<uint32_t>(cert.size()), nullptr, 0), 0);
    return path;
}

// openssl verify -x509_strict on a leaf of the root (its SM2 ID the root's serial).
bool openssl_accepts(const Bytes& root, const Bytes& leaf) {
    std::string said;
    const int rc = ecpki::test::run(ecpki::test::openssl() + " verify -x509_strict -vfyopt hexdistid:1001 -CAfile " +
                                        pem_file(root, "core_root") + " " + pem_file(leaf, "core_leaf") + " 2>&1",
                                    &said);
    return rc == 0;
}

int verify_one(const std::vector<Bytes>& anchors, const std::vector<Bytes>& untrusted, const Bytes& target,
               ecpki_path_result& result, const ecpki_path_options* options = nullptr) {
    std::vector<const unsigned char*> a, u;
    std::vector<size_t> al, ul;
    for (const Bytes& b : anchors) a.push_back(b.data()), al.push_back(b.size());
    for (const Bytes& b : untrusted) u.push_back(b.data()), ul.push_back(b.size());
    return ecpki_verify_path(a.data(), al.data(), a.size(), u.data(), ul.data(), u.size(), target.data(),
                             target.size(), static_cast<ecpki_time>(::time(nullptr)), options, &result);
}

TEST(PathExtensions, EveryKnownExtensionIsReadOnceWhetherCriticalOrNot) {
    // Key identifiers on both sides, which openssl -x509_strict asks for.
    const CoreKey root_key = core_key(0);
    const Bytes id = key_id(root_key);
    const Chain root = make_root("Root", root_key, extension(hex("55 1D 0E"), false, tlv(0x04, id)));
    const int64_t now = ::time(nullptr);
    const CoreKey leaf_key = core_key(0);
    const Bytes basic = cat({extension(kBasicConstraintsOid, false, wrap(0x30, {})),
                             extension(hex("55 1D 23"), false, wrap(0x30, tlv(0x80, id)))});
    struct Case {
        const char* what;
        Bytes extensions;
        int code;
        bool openssl_accepts;  // where it differs from `code`, the comment says why
    } cases[] = {
        {"a subjectAltName", cat({basic, extension(kSanOid, false, kSan)}), ECPKI_OK, true},
        {"subjectAltName twice", cat({basic, extension(kSanOid, false, kSan), extension(kSanOid, false, kSan)}),
         ECPKI_E_PATH_DUPLICATE_EXTENSION, false},
        // openssl looks for duplicates only among the extensions it knows.
        {"an unknown extension twice, not critical",
         cat({basic, extension(hex("2A 03 04"), false, hex("05 00")), extension(hex("2A 03 04"), false, hex("05 00"))}),
         ECPKI_E_PATH_DUPLICATE_EXTENSION, true},
        {"a critical subjectAltName that is not GeneralNames", cat({basic, extension(kSanOid, true, hex("05 00"))}),
         ECPKI_E_PATH_BAD_EXTENSION, false},
        // openssl takes an iPAddress of any length and fails it only
        // against a name constraint or an address asked for.
        {"an IP address of five octets",
         cat({basic, extension(kSanOid, false, wrap(0x30, tlv(0x87, hex("01 02 03 04 05"))))}),
         ECPKI_E_PATH_BAD_EXTENSION, true},
        // openssl reads SEQUENCE SIZE (1..MAX) OF as any SEQUENCE OF.
        {"extendedKeyUsage empty", cat({basic, extension(hex("55 1D 25"), false, wrap(0x30, {}))}),
         ECPKI_E_PATH_BAD_EXTENSION, true},
        {"authorityKeyIdentifier with an issuer but no serial",
         cat({extension(kBasicConstraintsOid, false, wrap(0x30, {})),
              extension(hex("55 1D 23"), false, wrap(0x30, cat({tlv(0x80, id), wrap(0xA1, wrap(0xA4, simple_name("x")))})))}),
         ECPKI_E_PATH_BAD_EXTENSION, false},
        {"basicConstraints with a negative pathLen",
         cat({extension(kBasicConstraintsOid, true, wrap(0x30, cat({hex("01 01 FF"), tlv(0x02, hex("FF"))}))),
              extension(hex("55 1D 23"), false, wrap(0x30, tlv(0x80, id)))}),
         ECPKI_E_PATH_BAD_EXTENSION, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes leaf = core_issue(0, 5, leaf_key.pub, simple_name("Root"), simple_name("leaf"), c.extensions,
                                      validity(now - 60, now + 86400), root.key.d, 0x1001);
        ecpki_path_result result;
        EXPECT_EQ(verify_one({root.cert}, {}, leaf, result), c.code);
        EXPECT_EQ(result.depth, 0u);
        EXPECT_EQ(openssl_accepts(root.cert, leaf), c.openssl_accepts);
    }
}

// Ten levels of twenty certificates, all of one name, key and serial per
// level, so that each verifies as the issuer of every one below: 20^10
// paths if nothing stopped the search.
struct Bundle {
    Bytes anchor, target;
    std::vector<Bytes> untrusted;
};

Bundle hostile_bundle(bool reaches_anchor) {
    const int64_t now = ::time(nullptr);
    Bundle b;
    CoreKey above = core_key(0);
    b.anchor = make_root("L0", above).cert;
    if (!reaches_anchor) above = core_key(0);  // the top level signed by a key nobody trusts
    for (int level = 1; level <= 10; ++level) {
        const CoreKey key = core_key(0);
        for (int j = 0; j < 20; ++j)
            b.untrusted.push_back(core_issue(0, 0x1001, key.pub, simple_name("L" + std::to_string(level - 1)),
                                             simple_name("L" + std::to_string(level)), ca_extensions(),
                                             validity(now - 3600 - j, now + 86400), above.d, 0x1001));
        above = key;
    }
    b.target = core_issue(0, 7, core_key(0).pub, simple_name("L10"), simple_name("leaf"), {},
                          validity(now - 60, now + 86400), above.d, 0x1001);
    return b;
}

TEST(PathWork, AHostileBundleEndsAtTheBoundWithItsOwnResult) {
    const Bundle dead_end = hostile_bundle(false);
    ecpki_path_result result;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(verify_one({dead_end.anchor}, dead_end.untrusted, dead_end.target, result), ECPKI_E_PATH_WORK);
    EXPECT_EQ(result.code, ECPKI_E_PATH_WORK);
    EXPECT_EQ(result.signatures, static_cast<uint32_t>(ECPKI_PATH_MAX_SIGNATURES));
    // A hang check, not a benchmark.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // A smaller bound is the caller's to set.
    ecpki_path_options options{};
    options.max_signatures = 30;
    EXPECT_EQ(verify_one({dead_end.anchor}, dead_end.untrusted, dead_end.target, result, &options),
              ECPKI_E_PATH_WORK);
    EXPECT_EQ(result.signatures, 30u);

    // The same bundle with its way to the anchor: found at once.
    const Bundle good = hostile_bundle(true);
    ASSERT_EQ(verify_one({good.anchor}, good.untrusted, good.target, result), ECPKI_OK);
    EXPECT_EQ(result.length, 12u);
    EXPECT_EQ(result.signatures, 11u);
}

}  // namespace
