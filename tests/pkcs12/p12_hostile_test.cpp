// SPDX-License-Identifier: Apache-2.0
// Damaged PKCS#12 files: every truncation and a few thousand single-byte
// changes of a written file, through the reader and through the walkers
// directly, with guard bytes around every output.
#include <gtest/gtest.h>

#include <random>

#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

// Runs every walker and getter over `data` as a PFX, an AuthenticatedSafe,
// a PrivateKeyInfo and a SafeContents; false when an output area's guards
// were hit.
bool walk_everything(const Bytes& data) {
    const uint8_t* p = data.data();
    const uint32_t n = static_cast<uint32_t>(data.size());
    bool intact = true;
    Guarded version(10), type(32), safe(3072), mac(1024), out(4096), second(2048);
    uint32_t lens[4] = {}, len = 0, count = 0;
    uint8_t tag = 0;
    PfxFields pfx{};
    AuthSafeFields auth{};
    P8KeyFields p8{};
    UnPack_P12(p, n, version.data(), &lens[0], type.data(), &lens[1], safe.data(), &lens[2], mac.data(), &lens[3], pfx);
    UnPack_AUTH_SAFE_BAG(p, n, auth);
    using Getter = uint32_t (*)(const DerField*, unsigned char*, uint32_t*, unsigned char*);
    for (Getter g : {GetVersion_P12, GetP7DataID_P12, GetMacAlg_P12, GetMacValue_P12, GetMacSalt_P12, GetMacIter_P12})
        g(pfx, out.data(), &len, &tag);
    for (Getter g : {GetP7EnDataID_P12, GetP7DataID_1_P12, GetRc2Alg_P12, GetRc2Salt_P12, GetRc2Iter_P12,
                     GetCertData_P12, GetP7DataID_2_P12, Get8ShroudedKeyBagID_P12, Get3DesAlg_P12, Get3DesSalt_P12,
                     Get3DesIter_P12, GetPrikeyData_P12, GetLocalKeyID_P12, GetLocalKeyData_P12, GetFriendNameID_P12,
                     GetFriendNameData_P12}) {
        g(auth, out.data(), &len, &tag);
        intact = intact && out.guards_intact();
    }
    Get_Attr_Count_P12(auth, &count);
    GetName_Attr_TypeAndValue_P12(auth, 1, out.data(), &len, &tag, second.data(), &len, &tag);
    Unpack_P8_PrivateKey(p, n, p8);
    Get_P8_PK_AlgorithmPARAM(p8, out.data(), &len);
    Get_P8_PK_Key(p8, out.data(), &len);
    P8toP12_PriKey(p, n, out.data(), &len);
    Cert_BagInfo(p, n, out.data(), &len, second.data(), &count);
    return intact && version.guards_intact() && type.guards_intact() && safe.guards_intact() &&
           mac.guards_intact() && out.guards_intact() && second.guards_intact();
}

class P12Hostile : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // The empty password, which the reader tries in two forms.
        const Sm2Fixtures sm2;
        file = new Bytes(write_p12(temp_path("hostile.p12"), sm2.cert, sm2.key, &sm2.ca, "", "Test User", 1, 1));
        expected = new ReadBack;
        expected->cert = sm2.cert;
        expected->key = sm2.key;
        expected->ca = sm2.ca;
    }
    static void TearDownTestSuite() {
        delete file;
        delete expected;
    }
    static Bytes* file;
    static ReadBack* expected;
    const std::string path = temp_path("damaged.p12");
};
Bytes* P12Hostile::file = nullptr;
ReadBack* P12Hostile::expected = nullptr;

TEST_F(P12Hostile, EveryTruncation) {
    ASSERT_FALSE(file->empty());
    for (size_t size = 0; size < file->size(); ++size) {
        const Bytes cut(file->begin(), file->begin() + static_cast<long>(size));
        write_file(path, cut);
        const ReadBack r = read_p12(path, "");
        ASSERT_EQ(r.result, 0) << size;
        ASSERT_TRUE(r.outputs_untouched) << size;
        ASSERT_TRUE(r.guards_intact) << size;
        ASSERT_TRUE(walk_everything(cut)) << size;
    }
}

TEST_F(P12Hostile, SingleByteChanges) {
    ASSERT_FALSE(file->empty());
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> where(0, file->size() - 1);
    std::uniform_int_distribution<int> delta(1, 255);
    int still_read = 0;
    for (int i = 0; i < 3000; ++i) {
        Bytes damaged = *file;
        const size_t at = where(random);
        damaged[at] = static_cast<uint8_t>(damaged[at] + delta(random));
        write_file(path, damaged);
        const ReadBack r = read_p12(path, "");
        ASSERT_TRUE(r.guards_intact) << at;
        if (r.result == 1) {
            // Only bytes nothing depends on (the version, the content types,
            // the MAC algorithm) may change and leave a file that reads, and
            // then it reads the same.
            ++still_read;
            ASSERT_EQ(r.cert, expected->cert) << at;
            ASSERT_EQ(r.key, expected->key) << at;
            ASSERT_EQ(r.ca, expected->ca) << at;
        } else {
            // Damage the MAC covers is caught before anything is written,
            // with the empty password as with any other.
            ASSERT_EQ(r.result, 0) << at;
            ASSERT_TRUE(r.outputs_untouched) << at;
        }
        ASSERT_TRUE(walk_everything(damaged)) << at;
    }
    EXPECT_LT(still_read, 100);
}

TEST_F(P12Hostile, DamagedPlaintexts) {
    // The decrypted SafeContents and PrivateKeyInfo are only walked once
    // the MAC matched; walk damaged ones directly.
    const Sm2Fixtures sm2;
    uint8_t area[2048];
    unsigned char* p = area;
    uint32_t len = 0;
    ASSERT_EQ(pack_usercert_cacert(sm2.cert.data(), static_cast<uint32_t>(sm2.cert.size()), sm2.ca.data(),
                                   static_cast<uint32_t>(sm2.ca.size()), "n", &p, &len),
              0);
    const Bytes safe(area, area + len);
    ASSERT_EQ(pack_key(sm2.key.data(), static_cast<uint32_t>(sm2.key.size()), &p, &len), 0);
    const Bytes p8(area, area + len);
    std::mt19937 random(5);
    for (const Bytes* plain : {&safe, &p8}) {
        for (size_t size = 0; size < plain->size(); ++size)
            ASSERT_TRUE(walk_everything(Bytes(plain->begin(), plain->begin() + static_cast<long>(size)))) << size;
        for (int i = 0; i < 1000; ++i) {
            Bytes damaged = *plain;
            damaged[random() % damaged.size()] ^= static_cast<uint8_t>(1 + random() % 255);
            ASSERT_TRUE(walk_everything(damaged));
        }
    }
}

}  // namespace
