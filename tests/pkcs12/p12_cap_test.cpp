// SPDX-License-Identifier: Apache-2.0
// The iteration cap: a file cannot make the reader derive with a count
// above it (the MAC count is not even covered by the MAC), the writer does
// not write one, and the exported derivations refuse one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "der_tree.h"
#include "p12_test_util.h"
#include "pkcs12/pbe_internal.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;
using ecpki::pkcs12::kMaxIterations;

constexpr uint32_t kAboveCap = static_cast<uint32_t>(kMaxIterations) + 1;

// The DER INTEGER content of a non-negative count.
Bytes count_content(uint64_t count) {
    Bytes b;
    do {
        b.insert(b.begin(), static_cast<uint8_t>(count));
        count >>= 8;
    } while (count != 0);
    if (b[0] & 0x80) b.insert(b.begin(), 0x00);
    return b;
}

enum class Place { kMac, kCertificates, kKey };
const char* name_of(Place p) {
    return p == Place::kMac ? "MAC count" : p == Place::kCertificates ? "certificate count" : "key count";
}

// A file we wrote (MAC count 1) with one iteration count replaced by the
// INTEGER content `count`. A changed encryption count changes the
// AuthenticatedSafe, so the MAC is made again over it with `password`, and
// the file stays one that password opens. A changed MAC count cannot be
// followed (that MAC would take as long as the attack): the MAC stays.
Bytes with_count(const Bytes& p12, Place place, const Bytes& count, const char* password) {
    DerNode pfx = parse_der(p12);
    DerNode& mac_data = pfx[2];
    if (place == Place::kMac) {
        if (mac_data.children.size() == 3)
            mac_data[2].content = count;
        else
            mac_data.children.push_back(der_prim(0x02, count));
        return encode_der(pfx);
    }
    DerNode& safe_octets = pfx[1][1][0];
    DerNode safe = parse_der(safe_octets.content);
    if (place == Place::kCertificates) {
        // ContentInfo, [0], EncryptedData, EncryptedContentInfo, AlgorithmIdentifier, parameters, INTEGER
        safe[0][1][0][1][1][1][1].content = count;
    } else {
        DerNode& key_octets = safe[1][1][0];
        DerNode keys = parse_der(key_octets.content);
        // SafeBag, [0], EncryptedPrivateKeyInfo, AlgorithmIdentifier, parameters, INTEGER
        keys[0][1][0][0][1][1].content = count;
        key_octets.content = encode_der(keys);
    }
    safe_octets.content = encode_der(safe);
    uint8_t mac[20];
    uint32_t mac_len = 0;
    EXPECT_EQ(Gen_Mac_key(safe_octets.content.data(), static_cast<uint32_t>(safe_octets.content.size()),
                          mac_data[1].content.data(), static_cast<uint32_t>(mac_data[1].content.size()), password, -1,
                          1, mac, &mac_len),
              1);
    mac_data[0][1].content.assign(mac, mac + 20);
    return encode_der(pfx);
}

// Whether the MAC of `p12` matches `password` at MAC count 1.
bool mac_matches(const Bytes& p12, const char* password) {
    DerNode pfx = parse_der(p12);
    const Bytes& safe = pfx[1][1][0].content;
    const Bytes& mac = pfx[2][0][1].content;
    const Bytes& salt = pfx[2][1].content;
    return Verify_Mac(mac.data(), static_cast<uint32_t>(mac.size()), safe.data(), static_cast<uint32_t>(safe.size()),
                      salt.data(), static_cast<uint32_t>(salt.size()), 1, password, -1) == 1;
}

class P12Cap : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const Sm2Fixtures sm2;
        written = new Bytes(write_p12(temp_path("capped.p12"), sm2.cert, sm2.key, &sm2.ca, "pw", nullptr));
    }
    static void TearDownTestSuite() { delete written; }
    static Bytes* written;
    Sm2Fixtures sm2;
};
Bytes* P12Cap::written = nullptr;

TEST_F(P12Cap, HostileCountsAreRefusedBeforeAnyDerivation) {
    ASSERT_FALSE(written->empty());
    const struct {
        const char* what;
        Bytes count;
    } counts[] = {
        {"2^31 - 1", count_content(0x7FFFFFFF)},
        {"cap + 1", count_content(kAboveCap)},
        // Read by its last four octets this would be 2048.
        {"2^32 + 2048 in five octets", hex("01 00 00 08 00")},
        {"a negative INTEGER", hex("FF FF F8 00")},
    };
    const std::string path = temp_path("hostile-count.p12");
    for (const auto& c : counts) {
        for (Place place : {Place::kMac, Place::kCertificates, Place::kKey}) {
            SCOPED_TRACE(testing::Message() << name_of(place) << " " << c.what);
            const Bytes file = with_count(*written, place, c.count, "pw");
            // The encryption counts are covered by the MAC, made again for
            // "pw": only the count can stop that password.
            if (place != Place::kMac) ASSERT_TRUE(mac_matches(file, "pw"));
            write_file(path, file);
            for (const char* password : {"pw", "wrong", "", static_cast<const char*>(nullptr)}) {
                SCOPED_TRACE(password ? password : "(null)");
                const auto start = std::chrono::steady_clock::now();
                const ReadBack r = read_p12(path, password);
                const auto took = std::chrono::steady_clock::now() - start;
                EXPECT_EQ(r.result, 0);
                EXPECT_TRUE(r.outputs_untouched);
                EXPECT_TRUE(r.guards_intact);
                EXPECT_LT(took, std::chrono::seconds(2));
            }
        }
    }
    // The edit itself keeps a file that reads: the same counts as written.
    const Bytes same = with_count(*written, Place::kKey, count_content(2048), "pw");
    write_file(path, same);
    const ReadBack r = read_p12(path, "pw");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.key, sm2.key);
}

TEST_F(P12Cap, ACountAtTheCapStillReads) {
    // One derivation at the cap to write and one to read; beyond the
    // default cap that is too slow for a test.
    if (kMaxIterations > (1 << 20)) GTEST_SKIP() << "cap above the default";
    const std::string path = temp_path("at-cap.p12");
    const Bytes file = write_p12(path, sm2.cert, sm2.key, nullptr, "pw", nullptr, 0, kMaxIterations);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(parse_der(file)[2][2].content, count_content(kMaxIterations));
    const ReadBack r = read_p12(path, "pw");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.cert, sm2.cert);
    EXPECT_EQ(r.key, sm2.key);
}

TEST_F(P12Cap, WriterRefusesCountsAboveTheCap) {
    const struct {
        uint32_t iterations;
        int32_t mac_iterations;
    } cases[] = {
        {kAboveCap, 0}, {0x80000000u, 0}, {0xFFFFFFFFu, 0}, {0, static_cast<int32_t>(kAboveCap)}, {0, INT32_MAX},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.iterations << " / " << c.mac_iterations);
        const std::string path = temp_path("refused-count.p12");
        EXPECT_EQ(ZEL_ParseX509ToP12(sm2.cert.data(), static_cast<uint32_t>(sm2.cert.size()), sm2.key.data(),
                                     static_cast<uint32_t>(sm2.key.size()), nullptr, 0, path.c_str(), "pw", nullptr,
                                     c.iterations, c.mac_iterations),
                  -1);
        EXPECT_FALSE(exists(path));
    }

    // The layers that take a count.
    const Bytes plain(40, 0x30);
    for (uint32_t count : {kAboveCap, 0x80000000u}) {
        SCOPED_TRACE(count);
        Guarded out(2048);
        unsigned char* p = out.data();
        uint32_t len = 0xFFFF;
        EXPECT_EQ(pack_en_cert(plain.data(), 40, "pw", count, &p, &len), 0);
        EXPECT_EQ(pack_en_key(plain.data(), 40, "pw", count, &p, &len), 0);
        EXPECT_EQ(set_hash_mac(plain.data(), 40, "pw", static_cast<int32_t>(count), &p, &len), -1);
        EXPECT_TRUE(out.untouched());
        EXPECT_EQ(len, 0xFFFFu);
    }
}

TEST(P12CapLowLevel, DerivationsRefuseCountsAboveTheCap) {
    const Bytes salt(8, 0x11), data(32, 0x22), bmp = hex("00 70 00 77 00 00");
    for (int32_t count : {static_cast<int32_t>(kAboveCap), INT32_MAX}) {
        SCOPED_TRACE(count);
        const auto start = std::chrono::steady_clock::now();
        Guarded out(24);
        EXPECT_EQ(pass_gen_key("pw", -1, salt.data(), 8, count, 1, out.data(), 24), 0);
        EXPECT_EQ(pass_gen_key(nullptr, 0, salt.data(), 8, count, 3, out.data(), 20), 0);
        EXPECT_EQ(unicode_gen_key(bmp.data(), 6, salt.data(), 8, count, 2, out.data(), 8), 0);
        uint32_t mac_len = 0xFFFF;
        EXPECT_EQ(Gen_Mac_key(data.data(), 32, salt.data(), 8, "pw", -1, count, out.data(), &mac_len), 0);
        EXPECT_EQ(mac_len, 0xFFFFu);
        EXPECT_TRUE(out.untouched());
        const Bytes any(20, 0x00);
        EXPECT_EQ(Verify_Mac(any.data(), 20, data.data(), 32, salt.data(), 8, count, "pw", -1), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    }
}

}  // namespace
