// SPDX-License-Identifier: Apache-2.0
// ZEL_ParseP12ToX509 on files the writer made: round trips, passwords,
// the one- and two-certificate modes, and files it must refuse.
#include <gtest/gtest.h>

#include "p12_test_util.h"

namespace {

using namespace ecpki::test;
using namespace ecpki::test::p12;

TEST(P12Read, RoundTrips) {
    const Sm2Fixtures sm2;
    const Ecc192Fixtures ecc;
    struct Case {
        const char* what;
        const Bytes& cert;
        const Bytes& key;
        const Bytes* ca;
        const char* name;
        size_t key_size;
    };
    const Case cases[] = {
        {"SM2 with CA and name", sm2.cert, sm2.key, &sm2.ca, "Test User", 121},
        {"SM2 alone", sm2.cert, sm2.key, nullptr, nullptr, 121},
        {"ECC-192 with CA", ecc.cert, ecc.key, &sm2.ca, nullptr, 98},
        {"ECC-192 with name", ecc.cert, ecc.key, nullptr, "e", 98},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = temp_path("rt.p12");
        ASSERT_FALSE(write_p12(file, c.cert, c.key, c.ca, "pass word", c.name).empty());
        const ReadBack r = read_p12(file, "pass word");
        EXPECT_EQ(r.result, 1);
        EXPECT_TRUE(r.guards_intact);
        EXPECT_EQ(r.cert, c.cert);
        EXPECT_EQ(r.key, c.key);
        EXPECT_EQ(r.key.size(), c.key_size);
        EXPECT_EQ(r.ca, c.ca ? *c.ca : Bytes{}) << "no CA in the file: length 0";

        // One-certificate mode: the CA arguments are not touched.
        const ReadBack one = read_p12(file, "pass word", false);
        EXPECT_EQ(one.result, 1);
        EXPECT_EQ(one.cert, c.cert);
        EXPECT_EQ(one.key, c.key);
        EXPECT_TRUE(one.ca.empty());
        EXPECT_TRUE(one.guards_intact);
    }
}

TEST(P12Read, WrongPasswordsWriteNothing) {
    const Sm2Fixtures sm2;
    const std::string file = temp_path("pw.p12");
    ASSERT_FALSE(write_p12(file, sm2.cert, sm2.key, &sm2.ca, "right", "n").empty());
    for (const char* wrong : {"wrong", "righ", "right ", ""}) {
        SCOPED_TRACE(wrong);
        const ReadBack r = read_p12(file, wrong);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.outputs_untouched);
        EXPECT_TRUE(r.guards_intact);
    }
    EXPECT_EQ(read_p12(file, nullptr).result, 0);
}

TEST(P12Read, EmptyPasswordFile) {
    // A file written with the empty text: read back with the empty text and
    // with a null password (the second MAC attempt matches).
    const Sm2Fixtures sm2;
    const std::string file = temp_path("empty.p12");
    ASSERT_FALSE(write_p12(file, sm2.cert, sm2.key, nullptr, "", nullptr).empty());
    for (const char* password : {"", static_cast<const char*>(nullptr)}) {
        const ReadBack r = read_p12(file, password);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.cert, sm2.cert);
        EXPECT_EQ(r.key, sm2.key);
    }
    EXPECT_EQ(read_p12(file, "x").result, 0);

    // Damage inside the certificate ciphertext: no password tried matches
    // the MAC any more, and the file is refused rather than read garbled.
    Bytes damaged = read_file(file);
    damaged[200] ^= 0x01;
    const std::string bad = temp_path("damaged.p12");
    write_file(bad, damaged);
    for (const char* password : {"", static_cast<const char*>(nullptr)}) {
        const ReadBack r = read_p12(bad, password);
        EXPECT_EQ(r.result, 0);
        EXPECT_TRUE(r.outputs_untouched);
    }
}

TEST(P12Read, FilesThatCannotBeRead) {
    const Sm2Fixtures sm2;
    const std::string file = temp_path("f.p12");
    const Bytes p12 = write_p12(file, sm2.cert, sm2.key, nullptr, "pw", nullptr);
    ASSERT_FALSE(p12.empty());

    EXPECT_EQ(read_p12(temp_path("missing.p12"), "pw").result, -1);
    EXPECT_TRUE(read_p12(temp_path("missing.p12"), "pw").outputs_untouched);

    // The file followed by padding up to 4097 bytes, and one byte appended.
    for (size_t size : {size_t{4097}, p12.size() + 1}) {
        Bytes longer = p12;
        longer.resize(size, 0x00);
        const std::string f = temp_path("long.p12");
        write_file(f, longer);
        const ReadBack r = read_p12(f, "pw");
        EXPECT_EQ(r.result, 0) << size;
        EXPECT_TRUE(r.outputs_untouched);
    }
    // A file of exactly 4096 bytes is read whole and refused by its size.
    Bytes full = p12;
    full.resize(4096, 0x00);
    const std::string f = temp_path("full.p12");
    write_file(f, full);
    EXPECT_EQ(read_p12(f, "pw").result, 0);

    // An empty file.
    const std::string empty = temp_path("empty-file.p12");
    write_file(empty, {});
    EXPECT_EQ(read_p12(empty, "pw").result, 0);
}

}  // namespace
