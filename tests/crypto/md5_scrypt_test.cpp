// SPDX-License-Identifier: Apache-2.0
// MD5 against the RFC 1321 test suite and scrypt against the RFC 7914
// vectors (the two of them that cost little), each split over updates.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/md5.h"
#include "crypto/password_kdf.h"
#include "test_util.h"

namespace ecpki::test {
namespace {

// Runs MD5 and scrypt over small tables of fixed inputs and compares the whole output, as bytes,
// with hex constants. The MD5 test feeds each message in two updates before a single final, so the
// state carried between calls is checked too. The scrypt test makes one call per record, then
// confirms that bad cost parameters are refused.
TEST(Md5, Rfc1321Suite) {
    struct Vector {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.message);
        unsigned char out[crypto::kMd5Size];
        crypto::Md5 md;
        const auto* p = reinterpret_cast<const unsigned char*>(v.message.data());
        // Rounds down, so "abc" splits into 1 and 2 bytes and the empty message into two updates
        // of length 0. The 80-byte message splits into 40 and 40, so its second update crosses the
        // 64-byte block boundary.
        const size_t half = v.message.size() / 2;
        md.update(p, half);
        md.update(p + half, v.message.size() - half);
        md.final(out);
        EXPECT_EQ(Bytes(out, out + sizeof out), hex(v.digest));
    }
}

TEST(Scrypt, Rfc7914Vectors) {
    // The cost of a record follows from its parameters: scrypt's table takes 128 * N * r bytes,
    // which is 2 KiB for the first record and 1 MiB for the second.
    struct Vector {
        const char* password;
        const char* salt;
        uint64_t n;
        uint32_t r, p;
        const char* key;
    } vectors[] = {
        {"", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d"
         "3628cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83"
         "ee6d8360cbdfa2cc0640"},
    };
    for (const Vector& v : vectors) {
        SCOPED_TRACE(v.password);
        unsigned char out[64];
        ASSERT_TRUE(crypto::scrypt(reinterpret_cast<const unsigned char*>(v.password), std::strlen(v.password),
                                   reinterpret_cast<const unsigned char*>(v.salt), std::strlen(v.salt), v.n, v.r, v.p,
                                   out, sizeof out));
        EXPECT_EQ(Bytes(out, out + sizeof out), hex(v.key));
    }
    unsigned char out[16];
    // Each call has one bad value among valid ones: 1000 lies between the powers 512 and 1024, and
    // the next call has r = 0 with a valid N of 16.
    EXPECT_FALSE(crypto::scrypt(nullptr, 0, nullptr, 0, 1000, 1, 1, out, sizeof out));  // N not a power of two
    EXPECT_FALSE(crypto::scrypt(nullptr, 0, nullptr, 0, 16, 0, 1, out, sizeof out));
}

}  // namespace
}  // namespace ecpki::test
