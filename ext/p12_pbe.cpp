// SPDX-License-Identifier: Apache-2.0
// Password forms, the encryption schemes of other systems' PKCS#12 files,
// and the names of the algorithms the reader meets.
#include "ext/p12_pbe.h"

#include <cstdio>
#include <cstring>

#include "crypto/aes.h"
#include "crypto/bytes.h"
#include "crypto/hmac.h"
#include "crypto/kdf_work.h"
#include "crypto/password_kdf.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/der_out.h"
#include "ext/p12_oids.h"

namespace ecpki::ext {

namespace p12oid {
namespace {

// Reads the encryption algorithm of a PKCS#12 file, decrypts with it, names the algorithms it does
// not serve, and writes one PBES2 scheme of its own. parse_pbe turns the DER into a Pbe record,
// pbe_work estimates the derivation cost from that record, and pbe_decrypt derives the key and
// passes it to decrypt_with, which also removes the padding. make_password has to run first,
// because the PKCS#12 schemes and the MAC take the password as two-byte characters while PBES2
// takes its raw bytes. pbes2_derive_many and pbe_decrypt_with_key split derivation from
// decryption, so that several keys can be derived in one call.
struct Known {
    const char* dotted;
    const char* name;
};

// Algorithms and modes other systems' files may carry that the reader does
// not serve, by the names their users know.
constexpr Known kKnown[] = {
    {"1.2.840.113549.1.12.1.1", "pbeWithSHAAnd128BitRC4"},
    {"1.2.840.113549.1.12.1.2", "pbeWithSHAAnd40BitRC4"},
    {"1.2.840.113549.1.5.1", "pbeWithMD2AndDES-CBC"},
    {"1.2.840.113549.1.5.3", "pbeWithMD5AndDES-CBC"},
    {"1.2.840.113549.1.5.4", "pbeWithMD2AndRC2-CBC"},
    {"1.2.840.113549.1.5.6", "pbeWithMD5AndRC2-CBC"},
    {"1.2.840.113549.1.5.10", "pbeWithSHA1AndDES-CBC"},
    {"1.2.840.113549.1.5.11", "pbeWithSHA1AndRC2-CBC"},
    {"1.2.840.113549.1.5.14", "PBMAC1"},
    {"1.2.840.113549.3.2", "RC2-CBC"},
    {"1.3.14.3.2.7", "DES-CBC"},
    {"1.2.156.10197.1.104.2", "SM4-CBC"},
    {"2.16.840.1.101.3.4.1.6", "AES-128-GCM"},
    {"2.16.840.1.101.3.4.1.26", "AES-192-GCM"},
    {"2.16.840.1.101.3.4.1.46", "AES-256-GCM"},
    {"1.2.840.113549.2.2", "MD2"},
    {"1.2.840.113549.2.5", "MD5"},
    {"1.2.156.10197.1.401", "SM3"},
    {"2.16.840.1.101.3.4.2.5", "SHA-512/224"},
    {"2.16.840.1.101.3.4.2.6", "SHA-512/256"},
    {"2.16.840.1.101.3.4.2.8", "SHA3-256"},
    {"1.2.840.113549.2.12", "HMAC-SHA512/224"},
    {"1.2.840.113549.2.13", "HMAC-SHA512/256"},
    {"1.2.840.113549.1.7.2", "signedData (public-key integrity mode)"},
    {"1.2.840.113549.1.7.3", "envelopedData (public-key privacy mode)"},
    {"1.2.840.113549.1.1.1", "rsaEncryption"},
    {"1.2.840.113549.1.1.10", "RSASSA-PSS"},
    {"1.2.840.10040.4.1", "DSA"},
    {"1.3.101.110", "X25519"},
    {"1.3.101.111", "X448"},
    {"1.3.101.112", "Ed25519"},
    {"1.3.101.113", "Ed448"},
};

// The dotted form, or false when the octets are no object identifier or
// their text does not fit.
bool dotted(std::span<const uint8_t> oid, char* text, size_t cap) {
    // The length is required by the call but not needed here, since callers use the text as
    // zero-terminated.
    size_t len = 0;
    return ecpki_oid_text(oid.data(), oid.size(), text, cap, &len) == ECPKI_OK;
}

}  // namespace

// Matches on the dotted text, so the table can hold readable strings instead of octets. Null
// covers both an identifier without a row and octets that have no dotted form.
const char* known_name(std::span<const uint8_t> oid) {
    // Far longer than any dotted string in the table, so an identifier too long for it could not
    // have matched.
    char text[96];
    if (!dotted(oid, text, sizeof text)) return nullptr;
    for (const Known& k : kKnown)
        if (std::strcmp(k.dotted, text) == 0) return k.name;
    return nullptr;
}

void describe(std::span<const uint8_t> oid, char* text, size_t cap) {
    // With no room even for the terminator, text is left untouched.
    if (cap == 0) return;
    if (const char* name = known_name(oid)) {
        std::snprintf(text, cap, "%s", name);
    } else if (!dotted(oid, text, cap)) {
        std::snprintf(text, cap, "%s", "malformed object identifier");
    }
}

}  // namespace p12oid

namespace p12 {
namespace {

using crypto::HashAlg;

// Decodes one UTF-8 character; false for overlong forms, surrogates and
// values above U+10FFFF.
bool next_utf8(const uint8_t* s, size_t len, size_t& i, uint32_t& cp) {
    // The caller guarantees i < len; on failure i stays at the lead byte, because it is advanced
    // only after the last check.
    const uint8_t b = s[i];
    size_t n;
    uint32_t min;
    // In the branches below n is the number of continuation bytes and min the smallest value that
    // needs a sequence this long. Example: E2 82 AC starts with cp = 2, then becomes 0x82 and
    // finally 0x20AC, which is at least 0x800 and so accepted.
    if (b < 0x80) {
        cp = b;
        ++i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        n = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        n = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        n = 3, cp = b & 0x07, min = 0x10000;
    } else {
        // A stray continuation byte (80 to BF) or a lead of F8 and above starts no character.
        return false;
    }
    // Written as a subtraction from len so that nothing overflows; i < len keeps it from wrapping.
    if (len - i - 1 < n) return false;
    for (size_t k = 1; k <= n; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return false;
        cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // C0 80 decodes to 0, which is below min 0x80, so this second spelling of NUL is refused here.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

// Both sizes are in bytes: key is what the derivation must produce, block is the CBC block and IV
// size.
struct CipherInfo {
    size_t key;
    size_t block;
};

// The sizes here drive the derivation length, the IV check, the padding check and the work
// estimate, so a new cipher needs its row before anything else can use it.
CipherInfo info(Cipher c) {
    switch (c) {
        case Cipher::rc2_40: return {5, 8};
        case Cipher::rc2_128: return {16, 8};
        case Cipher::des_ede3: return {24, 8};
        // Two-key triple DES derives 16 bytes; decrypt_with fills in the third key from the first.
        case Cipher::des_ede2: return {16, 8};
        case Cipher::aes128: return {16, 16};
        case Cipher::aes192: return {24, 16};
        case Cipher::aes256: return {32, 16};
    }
    return {0, 0};
}

// "PBES2 (PBKDF2 HMAC-<prf>, <cipher>)" for every pair served.
constexpr const char* kPbes2Names[5][4] = {
    {"PBES2 (PBKDF2 HMAC-SHA1, AES-128-CBC)", "PBES2 (PBKDF2 HMAC-SHA1, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA1, AES-256-CBC)", "PBES2 (PBKDF2 HMAC-SHA1, DES-EDE3-CBC)"},
    {"PBES2 (PBKDF2 HMAC-SHA224, AES-128-CBC)", "PBES2 (PBKDF2 HMAC-SHA224, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA224, AES-256-CBC)", "PBES2 (PBKDF2 HMAC-SHA224, DES-EDE3-CBC)"},
    {"PBES2 (PBKDF2 HMAC-SHA256, AES-128-CBC)", "PBES2 (PBKDF2 HMAC-SHA256, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)", "PBES2 (PBKDF2 HMAC-SHA256, DES-EDE3-CBC)"},
    {"PBES2 (PBKDF2 HMAC-SHA384, AES-128-CBC)", "PBES2 (PBKDF2 HMAC-SHA384, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA384, AES-256-CBC)", "PBES2 (PBKDF2 HMAC-SHA384, DES-EDE3-CBC)"},
    {"PBES2 (PBKDF2 HMAC-SHA512, AES-128-CBC)", "PBES2 (PBKDF2 HMAC-SHA512, AES-192-CBC)",
     "PBES2 (PBKDF2 HMAC-SHA512, AES-256-CBC)", "PBES2 (PBKDF2 HMAC-SHA512, DES-EDE3-CBC)"},
};

// Indexed by the column parse_cipher sets, so the order must match the columns of kPbes2Names:
// AES-128, AES-192, AES-256, DES-EDE3.
constexpr const char* kScryptNames[4] = {"PBES2 (scrypt, AES-128-CBC)", "PBES2 (scrypt, AES-192-CBC)",
                                         "PBES2 (scrypt, AES-256-CBC)", "PBES2 (scrypt, DES-EDE3-CBC)"};

// Puts the algorithm's name into what and returns the matching error, so a parser can refuse in a
// single return statement.
int unsupported(Bytes oid, char* what, size_t cap) {
    p12oid::describe(oid, what, cap);
    return ECPKI_E_P12_UNSUPPORTED;
}

// Salts beyond this are no salt anyone writes, and the PKCS#12 derivation
// keeps salt and password blocks in a fixed work area.
constexpr size_t kMaxSalt = 256;

// AlgorithmIdentifier { OID, parameters }: the OID's content and the
// parameters element (start null when absent).
bool split_alg(Bytes whole, Bytes& oid, der::Element& params) {
    // The outer reader must hold exactly one SEQUENCE; bytes after it are refused, as are elements
    // after the parameters further down.
    der::Reader top(whole);
    der::Element seq, o;
    if (!top.take(0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    if (!r.take(0x06, o)) return false;
    oid = o.body();
    // Reset first, so that a null start reliably tells absent parameters from an explicit NULL
    // element, which has a start and length 0.
    params = der::Element{};
    if (!r.at_end() && !r.next(params)) return false;
    return r.at_end();
}

// A PRF AlgorithmIdentifier: HMAC with one of the five hashes, parameters
// NULL or absent.
int parse_prf(Bytes whole, HashAlg& prf, char* what, size_t cap) {
    Bytes oid;
    der::Element params;
    if (!split_alg(whole, oid, params)) return ECPKI_E_P12_DAMAGED;
    // Tag 05 with length 0 is the DER NULL; any other parameters on an HMAC identifier count as
    // damage.
    if (params.start != nullptr && !(params.tag() == 0x05 && params.length == 0)) return ECPKI_E_P12_DAMAGED;
    if (p12oid::is(oid, p12oid::hmac_sha1)) prf = HashAlg::sha1;
    else if (p12oid::is(oid, p12oid::hmac_sha224)) prf = HashAlg::sha224;
    else if (p12oid::is(oid, p12oid::hmac_sha256)) prf = HashAlg::sha256;
    else if (p12oid::is(oid, p12oid::hmac_sha384)) prf = HashAlg::sha384;
    else if (p12oid::is(oid, p12oid::hmac_sha512)) prf = HashAlg::sha512;
    else return unsupported(oid, what, cap);
    return ECPKI_OK;
}

// encryptionScheme { cipher, IV }, and the key length a KDF states (its
// INTEGER element, or null), which must be the cipher's. `column` is the
// cipher's place in the name tables.
int parse_cipher(const der::Element& enc, const der::Element* key_length, Pbe& pbe, size_t& column, char* what,
                 size_t cap) {
    Bytes enc_oid;
    der::Element iv;
    // The whole element, header included, is passed on because split_alg expects to read the
    // SEQUENCE itself.
    if (!split_alg(enc.whole(), enc_oid, iv)) return ECPKI_E_P12_DAMAGED;
    if (p12oid::is(enc_oid, p12oid::aes128_cbc)) pbe.cipher = Cipher::aes128, column = 0;
    else if (p12oid::is(enc_oid, p12oid::aes192_cbc)) pbe.cipher = Cipher::aes192, column = 1;
    else if (p12oid::is(enc_oid, p12oid::aes256_cbc)) pbe.cipher = Cipher::aes256, column = 2;
    else if (p12oid::is(enc_oid, p12oid::des_ede3_cbc)) pbe.cipher = Cipher::des_ede3, column = 3;
    else return unsupported(enc_oid, what, cap);
    const CipherInfo ci = info(pbe.cipher);
    // Decryption later copies exactly ci.block bytes from this IV without looking at its size, so
    // the length is settled here: 16 for AES, 8 for triple DES.
    if (iv.start == nullptr || iv.tag() != 0x04 || iv.length != ci.block) return ECPKI_E_P12_DAMAGED;
    // A stated key length is redundant, so it can only confirm the cipher's own: 32 beside AES-256
    // passes, 16 is treated as damage.
    if (key_length != nullptr) {
        uint32_t n = 0;
        if (read_count(*key_length, n) != ECPKI_OK || n != ci.key) return ECPKI_E_P12_DAMAGED;
    }
    pbe.iv = iv.body();
    return ECPKI_OK;
}

// A positive INTEGER of at most 64 bits, minimal.
bool read_u64(const der::Element& e, uint64_t& v) {
    const Bytes b = e.body();
    // Refuses an empty body, a negative number (top bit set) and a needless leading zero. 00 80 is
    // the proper form of 128, while 00 7F is not minimal.
    if (b.empty() || (b[0] & 0x80) != 0 || (b.size() > 1 && b[0] == 0 && (b[1] & 0x80) == 0)) return false;
    // A leading zero that only clears the sign bit does not count toward the 8 value bytes, so 9
    // content bytes can still be valid.
    size_t i = b[0] == 0 ? 1 : 0;
    if (b.size() - i > 8) return false;
    v = 0;
    for (; i < b.size(); ++i) v = v << 8 | b[i];
    return v != 0;
}

// scrypt-params { salt, costParameter N, blockSize r, parallelizationParameter p,
// keyLength OPTIONAL } (RFC 7914 section 7.1), N a power of two and the
// memory 128 * r * (N + p) within ECPKI_SCRYPT_MAX_MEMORY.
int parse_scrypt(const der::Element& params, const der::Element& enc, Pbe& pbe, char* what, size_t cap) {
    if (params.start == nullptr || params.tag() != 0x30) return ECPKI_E_P12_DAMAGED;
    der::Reader k(params.content(), params.content() + params.length);
    der::Element salt, n, r, p, key_length;
    if (!take(k, 0x04, salt) || !take(k, 0x02, n) || !take(k, 0x02, r) || !take(k, 0x02, p))
        return ECPKI_E_P12_DAMAGED;
    // keyLength is optional; has_length decides whether parse_cipher gets to compare it.
    const bool has_length = take(k, 0x02, key_length);
    if (!k.at_end()) return ECPKI_E_P12_DAMAGED;
    if (salt.length > kMaxSalt) return ECPKI_E_P12_LIMIT;
    uint64_t cost = 0, block = 0, parallel = 0;
    // cost & (cost - 1) clears the lowest set bit, so it is zero just for powers of two: 16384
    // passes, 16385 leaves 16384 and is refused.
    if (!read_u64(n, cost) || !read_u64(r, block) || !read_u64(p, parallel) || cost < 2 || (cost & (cost - 1)) != 0)
        return ECPKI_E_P12_DAMAGED;
    // Each bound alone keeps the product below 2^64.
    if (cost > (1ULL << 32) - 1 || block > (1u << 20) || parallel > (1u << 20) ||
        128 * block * (cost + parallel) > ECPKI_SCRYPT_MAX_MEMORY)
        return ECPKI_E_P12_WORK;
    size_t column = 0;
    if (const int r2 = parse_cipher(enc, has_length ? &key_length : nullptr, pbe, column, what, cap); r2 != ECPKI_OK)
        return r2;
    // Both flags are set: pbes2 marks the container and scrypt the derivation inside it. Code that
    // tells them apart must test scrypt first, as pbe_decrypt and pbe_work do.
    pbe.pbes2 = true;
    pbe.scrypt = true;
    pbe.scrypt_n = cost;
    pbe.scrypt_r = static_cast<uint32_t>(block);
    pbe.scrypt_p = static_cast<uint32_t>(parallel);
    pbe.salt = salt.body();
    pbe.name = kScryptNames[column];
    return ECPKI_OK;
}

// Splits the parameters into derivation function and cipher, then dispatches on the derivation.
// The cipher part is read by parse_cipher for both PBKDF2 and scrypt, so the two share the same IV
// and key length rules.
int parse_pbes2(const der::Element& params, Pbe& pbe, char* what, size_t cap) {
    if (params.start == nullptr || params.tag() != 0x30) return ECPKI_E_P12_DAMAGED;
    der::Reader r(params.content(), params.content() + params.length);
    der::Element kdf, enc;
    if (!r.take(0x30, kdf) || !r.take(0x30, enc) || !r.at_end()) return ECPKI_E_P12_DAMAGED;

    // keyDerivationFunc: PBKDF2 { salt, iterationCount, keyLength OPTIONAL, prf DEFAULT hmacWithSHA1 }
    Bytes kdf_oid;
    der::Element kdf_params;
    if (!split_alg(kdf.whole(), kdf_oid, kdf_params)) return ECPKI_E_P12_DAMAGED;
    if (p12oid::is(kdf_oid, p12oid::scrypt)) return parse_scrypt(kdf_params, enc, pbe, what, cap);
    if (!p12oid::is(kdf_oid, p12oid::pbkdf2)) return unsupported(kdf_oid, what, cap);
    if (kdf_params.start == nullptr || kdf_params.tag() != 0x30) return ECPKI_E_P12_DAMAGED;
    der::Reader k(kdf_params.content(), kdf_params.content() + kdf_params.length);
    der::Element salt, count, key_length, prf;
    // PBKDF2 lets the salt be an AlgorithmIdentifier instead of an OCTET STRING. Peeking for the
    // SEQUENCE tag reports that form as unsupported, where the take below would call it damaged.
    if (k.peek(salt) && salt.tag() == 0x30) {
        std::snprintf(what, cap, "%s", "PBKDF2 with a salt from another source");
        return ECPKI_E_P12_UNSUPPORTED;
    }
    if (!k.take(0x04, salt) || !k.take(0x02, count)) return ECPKI_E_P12_DAMAGED;
    const bool has_length = k.take(0x02, key_length);
    // The default has to be in place before the optional element is tried, since DER leaves out a
    // prf equal to the default.
    pbe.prf = HashAlg::sha1;
    if (k.take(0x30, prf)) {
        const int r2 = parse_prf(prf.whole(), pbe.prf, what, cap);
        if (r2 != ECPKI_OK) return r2;
    }
    if (!k.at_end()) return ECPKI_E_P12_DAMAGED;
    if (salt.length > kMaxSalt) return ECPKI_E_P12_LIMIT;

    size_t column = 0;
    if (const int r2 = parse_cipher(enc, has_length ? &key_length : nullptr, pbe, column, what, cap); r2 != ECPKI_OK)
        return r2;
    // Read after the cipher, so a file with an unknown cipher is reported as unsupported even if
    // its iteration count is over the limit too.
    const int counted = read_count(count, pbe.iterations);
    if (counted != ECPKI_OK) return counted;
    pbe.pbes2 = true;
    pbe.salt = salt.body();
    // The row is the numeric value of prf, so the table depends on HashAlg numbering SHA-1, 224,
    // 256, 384 and 512 as 0 to 4.
    pbe.name = kPbes2Names[static_cast<size_t>(pbe.prf)][column];
    return ECPKI_OK;
}

// Checks padding in which each added byte holds the number added: a block ending in 03 03 03 gives
// unpadded = len - 3. len must be at least one full block, which cipher_fits ensures before
// decryption. unpadded has no meaning when the result is false.
bool padding_ok(const uint8_t* plain, size_t len, size_t block, size_t& unpadded) {
    const uint8_t p = plain[len - 1];
    unsigned bad = (p == 0) | (p > block);
    // An impossible padding byte is not used as a count; the loop then compares the last byte with
    // itself and reads no further back.
    const size_t n = bad ? 1 : p;
    for (size_t i = 0; i < n; ++i) bad |= plain[len - 1 - i] != p;
    unpadded = len - n;
    return bad == 0;
}

}  // namespace

// Prepares the password forms that PKCS#12 writers disagree on; forms says how many entries of bmp
// are filled. The record keeps a pointer to text for the PBES2 schemes, so text must outlive it.
int make_password(const char* text, Password& pw) {
    pw = Password{};
    // Null and empty text are treated alike, and both encodings are offered: zero bytes, and a
    // lone two-byte terminator.
    if (text == nullptr || text[0] == '\0') {
        pw.bmp_length[0] = 0;  // the null password
        pw.bmp_length[1] = 2;  // the empty one: the terminator alone
        pw.forms = 2;
        return ECPKI_OK;
    }
    // Scanning one byte past the limit is enough to tell a password that is too long from one that
    // just fits.
    const size_t len = strnlen(text, kMaxPassword + 1);
    if (len > kMaxPassword) return ECPKI_E_ARGUMENT;
    pw.bytes = reinterpret_cast<const uint8_t*>(text);
    pw.length = len;
    size_t n = 0;
    // Two bytes of the buffer are held back for the terminator, which is part of the PKCS#12
    // password and counted in its length. Text that is not valid UTF-8 leaves forms at 0.
    if (utf8_to_bmp(pw.bytes, len, pw.bmp[0], sizeof pw.bmp[0] - 2, n)) {
        pw.bmp[0][n] = pw.bmp[0][n + 1] = 0;
        pw.bmp_length[0] = n + 2;
        pw.forms = 1;
    }
    // Each byte as one character: the same as the above for ASCII.
    bool ascii = true;
    // Written to the next free entry: bmp[1] after a successful conversion, or over whatever a
    // failed one left in bmp[0].
    uint8_t* latin = pw.bmp[pw.forms];
    for (size_t i = 0; i < len; ++i) {
        latin[2 * i] = 0;
        latin[2 * i + 1] = pw.bytes[i];
        ascii = ascii && pw.bytes[i] < 0x80;
    }
    latin[2 * len] = latin[2 * len + 1] = 0;
    // The second form counts only if it differs. "é" in UTF-8 is C3 A9, giving 00 E9 00 00 first
    // and 00 C3 00 A9 00 00 second; plain "abc" gives equal forms, so just one is kept.
    if (!(ascii && pw.forms == 1)) pw.bmp_length[pw.forms++] = 2 * len + 2;
    return ECPKI_OK;
}

// Wipes the record with its converted forms; the caller's own text, which bytes points to, is not
// touched.
void clear_password(Password& pw) { crypto::wipe(&pw, sizeof pw); }

// Converts to big-endian 16-bit units without a terminator, with surrogate pairs above U+FFFF.
// length is set only on success, though a failing call may already have written part of out.
bool utf8_to_bmp(const uint8_t* text, size_t text_len, uint8_t* out, size_t cap, size_t& length) {
    size_t n = 0;
    for (size_t i = 0; i < text_len;) {
        uint32_t cp;
        if (!next_utf8(text, text_len, i, cp)) return false;
        const size_t units = cp > 0xFFFF ? 2 : 1;
        if (n + 2 * units > cap) return false;
        if (units == 2) {
            // U+1F600 gives v = 0xF600, so hi = D83D and lo = DE00.
            const uint32_t v = cp - 0x10000, hi = 0xD800 | (v >> 10), lo = 0xDC00 | (v & 0x3FF);
            out[n++] = static_cast<uint8_t>(hi >> 8);
            out[n++] = static_cast<uint8_t>(hi);
            out[n++] = static_cast<uint8_t>(lo >> 8);
            out[n++] = static_cast<uint8_t>(lo);
        } else {
            out[n++] = static_cast<uint8_t>(cp >> 8);
            out[n++] = static_cast<uint8_t>(cp);
        }
    }
    length = n;
    return true;
}

// length receives the full UTF-8 size even when out is null or too small, so a first call can
// measure. The caller has to compare length with cap, because a short buffer still returns true.
bool bmp_to_utf8(Bytes bmp, uint8_t* out, size_t cap, size_t& length) {
    if (bmp.size() % 2 != 0) return false;
    size_t units = bmp.size() / 2;
    if (units > 0 && bmp[2 * units - 2] == 0 && bmp[2 * units - 1] == 0) --units;  // a writer's terminator
    size_t n = 0;
    const bool write = out != nullptr;
    for (size_t i = 0; i < units; ++i) {
        uint32_t cp = uint32_t{bmp[2 * i]} << 8 | bmp[2 * i + 1];
        // A zero unit inside the text would cut a C string short, and a low surrogate without a
        // high one before it encodes nothing.
        if (cp == 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 1 >= units) return false;
            const uint32_t lo = uint32_t{bmp[2 * i + 2]} << 8 | bmp[2 * i + 3];
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            // The reverse of the split in utf8_to_bmp: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            ++i;
        }
        uint8_t u[4];
        size_t k;
        if (cp < 0x80) {
            u[0] = static_cast<uint8_t>(cp), k = 1;
        } else if (cp < 0x800) {
            u[0] = static_cast<uint8_t>(0xC0 | cp >> 6), u[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F)), k = 2;
        } else if (cp < 0x10000) {
            u[0] = static_cast<uint8_t>(0xE0 | cp >> 12), u[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
            u[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F)), k = 3;
        } else {
            u[0] = static_cast<uint8_t>(0xF0 | cp >> 18), u[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
            u[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)), u[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
            k = 4;
        }
        // Characters are written whole or not at all. Since n grows regardless, nothing more is
        // written after the first one that does not fit.
        if (write && n + k <= cap) std::memcpy(out + n, u, k);
        n += k;
    }
    length = n;
    return true;
}

// Used for iteration counts and for stated key lengths. count changes only on success; malformed,
// negative or zero values are damage, while a well-formed number that is too large has its own
// error.
int read_count(const der::Element& e, uint32_t& count) {
    const Bytes b = e.body();
    if (b.empty() || (b[0] & 0x80) != 0) return ECPKI_E_P12_DAMAGED;
    if (b.size() > 1 && b[0] == 0 && (b[1] & 0x80) == 0) return ECPKI_E_P12_DAMAGED;  // not minimal
    size_t i = 0;
    while (i < b.size() && b[i] == 0) ++i;
    if (i == b.size()) return ECPKI_E_P12_DAMAGED;  // zero
    // More than four significant bytes would overflow v, so size is judged before the value is
    // built. 08 00 gives 2048.
    if (b.size() - i > 4) return ECPKI_E_P12_ITERATIONS;
    uint32_t v = 0;
    for (; i < b.size(); ++i) v = v << 8 | b[i];
    if (v > kMaxIterations) return ECPKI_E_P12_ITERATIONS;
    count = v;
    return ECPKI_OK;
}

// PBES2 goes to its own parser; the PKCS#12 schemes differ in cipher and name alone and share the
// parameter reading at the end. On ECPKI_E_P12_UNSUPPORTED, what holds a readable name of the
// algorithm.
int parse_pbe(Bytes alg, Pbe& pbe, char* what, size_t what_cap) {
    Bytes oid;
    der::Element params;
    if (!split_alg(alg, oid, params)) return ECPKI_E_P12_DAMAGED;
    // Cleared up front so that nothing from an earlier parse, such as the scrypt or pbes2 flag,
    // can steer decryption.
    pbe = Pbe{};
    if (p12oid::is(oid, p12oid::pbes2)) return parse_pbes2(params, pbe, what, what_cap);
    if (p12oid::is(oid, p12oid::pbe_sha1_rc2_40)) pbe.cipher = Cipher::rc2_40, pbe.name = "pbeWithSHAAnd40BitRC2-CBC";
    else if (p12oid::is(oid, p12oid::pbe_sha1_rc2_128))
        pbe.cipher = Cipher::rc2_128, pbe.name = "pbeWithSHAAnd128BitRC2-CBC";
    else if (p12oid::is(oid, p12oid::pbe_sha1_3des))
        pbe.cipher = Cipher::des_ede3, pbe.name = "pbeWithSHAAnd3-KeyTripleDES-CBC";
    else if (p12oid::is(oid, p12oid::pbe_sha1_2des))
        pbe.cipher = Cipher::des_ede2, pbe.name = "pbeWithSHAAnd2-KeyTripleDES-CBC";
    else return unsupported(oid, what, what_cap);

    // pkcs-12PbeParams { salt OCTET STRING, iterations INTEGER }
    if (params.start == nullptr || params.tag() != 0x30) return ECPKI_E_P12_DAMAGED;
    der::Reader r(params.content(), params.content() + params.length);
    der::Element salt, count;
    if (!r.take(0x04, salt) || !r.take(0x02, count) || !r.at_end()) return ECPKI_E_P12_DAMAGED;
    // Checked while parsing, because the derivation puts salt blocks into a work area of fixed
    // size.
    if (salt.length > kMaxSalt) return ECPKI_E_P12_LIMIT;
    const int counted = read_count(count, pbe.iterations);
    if (counted != ECPKI_OK) return counted;
    pbe.salt = salt.body();
    return ECPKI_OK;
}

namespace {

// Must pass before decrypt_with: the padding check reads the last byte, CBC needs whole blocks,
// and the upper bound keeps the size within the int that the RC2 and DES calls take.
bool cipher_fits(const CipherInfo& ci, Bytes cipher) {
    return !cipher.empty() && cipher.size() % ci.block == 0 && cipher.size() <= 0x7FFFFFF0u;
}

// Decrypts under a derived key and IV (both wiped here) and removes the padding.
int decrypt_with(Cipher c, uint8_t (&key)[32], uint8_t (&iv)[16], Bytes cipher, uint8_t* out, size_t& out_len) {
    // out needs room for the full cipher.size(), padding included; out_len then gives the shorter
    // plain length.
    const CipherInfo ci = info(c);
    const int len = static_cast<int>(cipher.size());
    switch (c) {
        case Cipher::rc2_40:
        case Cipher::rc2_128: {
            uint16_t xkey[64];
            // The last argument is the effective key strength in bits, 40 or 128, which RC2 takes
            // separately from the key's byte length.
            rc2_keyschedule(xkey, key, static_cast<unsigned>(ci.key), static_cast<int>(8 * ci.key));
            rc2_decrypt_cbc(xkey, cipher.data(), len, iv, out);
            crypto::wipe(xkey, sizeof xkey);
            break;
        }
        case Cipher::des_ede2:
            // Needs the 32-byte array, as bytes 16 to 23 lie beyond the 16 that were derived.
            std::memcpy(key + 16, key, 8);  // K3 = K1
            [[fallthrough]];
        case Cipher::des_ede3: {
            uint32_t s1[32], s2[32], s3[32];
            des3key(key, 1, s1, s2, s3);
            des_3key_decrypt_cbc(cipher.data(), len, iv, out, s1, s2, s3);
            crypto::wipe(s1, sizeof s1);
            crypto::wipe(s2, sizeof s2);
            crypto::wipe(s3, sizeof s3);
            break;
        }
        case Cipher::aes128:
        case Cipher::aes192:
        case Cipher::aes256: {
            crypto::AesKey aes;
            crypto::aes_set_key(aes, key, ci.key);
            crypto::aes_cbc_decrypt(aes, iv, cipher.data(), out, cipher.size() / 16);
            crypto::aes_clear(aes);
            break;
        }
    }
    crypto::wipe(key, sizeof key);
    crypto::wipe(iv, sizeof iv);
    // A wrong key shows up here as bad padding, hence the password error. Roughly one wrong key in
    // 256 still ends in a valid 01, so success does not prove the password right.
    if (!padding_ok(out, cipher.size(), ci.block, out_len)) {
        crypto::wipe(out, cipher.size());
        return ECPKI_E_P12_PASSWORD;
    }
    return ECPKI_OK;
}

}  // namespace

// form picks the two-byte password form for the PKCS#12 schemes and must be below pw.forms; the
// PBES2 branches ignore it and use the raw bytes.
int pbe_decrypt(const Pbe& pbe, const Password& pw, int form, Bytes cipher, uint8_t* out, size_t& out_len) {
    const CipherInfo ci = info(pbe.cipher);
    if (!cipher_fits(ci, cipher)) return ECPKI_E_P12_DAMAGED;
    uint8_t key[32], iv[16];
    bool derived;
    if (pbe.scrypt) {
        derived = crypto::scrypt(pw.bytes, pw.length, pbe.salt.data(), pbe.salt.size(), pbe.scrypt_n, pbe.scrypt_r,
                                 pbe.scrypt_p, key, ci.key);
        std::memcpy(iv, pbe.iv.data(), ci.block);
    } else if (pbe.pbes2) {
        derived = crypto::pbkdf2(pbe.prf, pw.bytes, pw.length, pbe.salt.data(), pbe.salt.size(), pbe.iterations, key,
                                 ci.key);
        std::memcpy(iv, pbe.iv.data(), ci.block);
    } else {
        const uint8_t* bmp = pw.bmp[form];
        const size_t bmp_len = pw.bmp_length[form];
        // PKCS#12 derives key and IV from the same inputs, told apart by the purpose number: 1 for
        // the key, 2 for the IV. Eight IV bytes suffice, as the RC2 and triple DES ciphers
        // parse_pbe assigns to these schemes have 8-byte blocks.
        const crypto::Pkcs12Job jobs[2] = {
            {bmp, bmp_len, pbe.salt.data(), pbe.salt.size(), pbe.iterations, 1, key, ci.key},
            {bmp, bmp_len, pbe.salt.data(), pbe.salt.size(), pbe.iterations, 2, iv, 8}};
        derived = crypto::pkcs12_derive_many(HashAlg::sha1, jobs, 2);
    }
    if (!derived) {
        crypto::wipe(key, sizeof key);
        return ECPKI_E_P12_LIMIT;
    }
    return decrypt_with(pbe.cipher, key, iv, cipher, out, out_len);
}

// Derives up to four PBKDF2 keys in one call, keys[i] belonging to pbes[i], for later use with
// pbe_decrypt_with_key. False is also returned when the batch does not qualify: too many entries,
// a scheme other than PBKDF2, or differing hashes.
bool pbes2_derive_many(const Pbe* const* pbes, size_t count, const Password& pw, uint8_t (*keys)[32]) {
    constexpr size_t kMax = 4;
    if (count > kMax) return false;
    crypto::Pbkdf2Job jobs[kMax];
    for (size_t i = 0; i < count; ++i) {
        const Pbe& p = *pbes[i];
        if (!p.pbes2 || p.scrypt || p.prf != pbes[0]->prf) return false;
        // The key length may differ from job to job; a cipher with a shorter key leaves the rest
        // of its 32-byte slot unwritten.
        jobs[i] = {pw.bytes, pw.length, p.salt.data(), p.salt.size(), p.iterations, keys[i], info(p.cipher).key};
    }
    return crypto::pbkdf2_many(pbes[0]->prf, jobs, count);
}

size_t cipher_key_size(Cipher c) { return info(c).key; }
size_t cipher_block_size(Cipher c) { return info(c).block; }

// For callers that already hold key and IV; key_in must supply cipher_key_size(c) bytes and iv_in
// cipher_block_size(c).
int cbc_decrypt(Cipher c, const uint8_t* key_in, const uint8_t* iv_in, Bytes cipher, uint8_t* out, size_t& out_len) {
    const CipherInfo ci = info(c);
    if (!cipher_fits(ci, cipher)) return ECPKI_E_P12_DAMAGED;
    // Local copies, because decrypt_with wipes its key and IV arrays and may extend the key.
    uint8_t key[32], iv[16];
    std::memcpy(key, key_in, ci.key);
    std::memcpy(iv, iv_in, ci.block);
    return decrypt_with(c, key, iv, cipher, out, out_len);
}

// The second half of the split path: takes one key from pbes2_derive_many and the IV from the
// record. Other schemes are refused, since their keys do not come from that function.
int pbe_decrypt_with_key(const Pbe& pbe, const uint8_t (&derived)[32], Bytes cipher, uint8_t* out, size_t& out_len) {
    const CipherInfo ci = info(pbe.cipher);
    if (!pbe.pbes2 || pbe.scrypt || !cipher_fits(ci, cipher)) return ECPKI_E_P12_DAMAGED;
    uint8_t key[32], iv[16];
    std::memcpy(key, derived, sizeof key);
    std::memcpy(iv, pbe.iv.data(), ci.block);
    return decrypt_with(pbe.cipher, key, iv, cipher, out, out_len);
}

// Encrypts in place with AES-256-CBC under a PBKDF2 HMAC-SHA256 key, the scheme pbes2_algorithm
// describes. buf must have room for up to 16 bytes beyond in_len, and iv must hold 16 bytes.
// Returns the padded length.
size_t pbes2_encrypt(const uint8_t* password, size_t password_len, Bytes salt, Bytes iv, uint32_t iterations,
                     uint8_t* buf, size_t in_len) {
    // Between 1 and 16: 20 bytes get 12 more, and 32 bytes get a whole extra block, so the reader
    // always finds padding to remove.
    const size_t pad = 16 - in_len % 16;
    std::memset(buf + in_len, static_cast<int>(pad), pad);
    uint8_t key[32], chain[16];
    crypto::pbkdf2(HashAlg::sha256, password, password_len, salt.data(), salt.size(), iterations, key, 32);
    std::memcpy(chain, iv.data(), 16);
    crypto::AesKey aes;
    crypto::aes_set_key(aes, key, 32);
    crypto::aes_cbc_encrypt(aes, chain, buf, buf, (in_len + pad) / 16);
    crypto::aes_clear(aes);
    crypto::wipe(key, sizeof key);
    return in_len + pad;
}

// Purpose number 3 derives the MAC key, as long as the digest. mac must hold digest_size(alg)
// bytes and is written only if the derivation succeeds.
bool p12_mac(HashAlg alg, const uint8_t* bmp, size_t bmp_len, Bytes salt, uint32_t iterations, Bytes data,
             uint8_t* mac) {
    uint8_t key[crypto::kMaxDigestSize];
    const size_t n = crypto::digest_size(alg);
    const bool ok = crypto::pkcs12_derive(alg, bmp, bmp_len, salt.data(), salt.size(), iterations, 3, key, n);
    if (ok) crypto::hmac(alg, key, n, data.data(), data.size(), mac);
    crypto::wipe(key, sizeof key);
    return ok;
}

// Branches in the same order as pbe_decrypt and has to stay in step with it, or the estimate would
// describe a different derivation from the one that runs.
uint64_t pbe_work(const Pbe& pbe, const Password& pw, int form) {
    const CipherInfo ci = info(pbe.cipher);
    if (pbe.scrypt)
        return crypto::scrypt_work(pw.length, pbe.salt.size(), pbe.scrypt_n, pbe.scrypt_r, pbe.scrypt_p, ci.key);
    if (pbe.pbes2)
        return crypto::pbkdf2_work(crypto::digest_size(pbe.prf), crypto::hash_block_size(pbe.prf), pw.length,
                                   pbe.salt.size(), pbe.iterations, ci.key);
    const size_t bmp = pw.bmp_length[form], salt = pbe.salt.size();
    // 20 and 64 are SHA-1's digest and block sizes. The two terms are the key and the 8-byte IV,
    // each of which runs the full iteration count.
    return crypto::pkcs12_derive_work(20, 64, bmp, salt, pbe.iterations, ci.key) +
           crypto::pkcs12_derive_work(20, 64, bmp, salt, pbe.iterations, 8);
}

// Writes the minimal DER form that read_count expects back: 2048 becomes 08 00, and 0 becomes a
// single 00 because the last byte is kept regardless.
void put_integer(Sink& s, uint32_t v) {
    uint8_t b[5];
    size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8)
        if (n != 0 || (v >> shift) != 0 || shift == 0) b[n++] = static_cast<uint8_t>(v >> shift);
    // A set top bit would read as negative, so 128 becomes 00 80. The fifth byte of b is for this
    // case with a value of 0x80000000 or more.
    if (b[0] & 0x80) {
        std::memmove(b + 1, b, n++);
        b[0] = 0;
    }
    s.element(0x02, b, n);
}

namespace {
void put_oid(Sink& s, std::span<const uint8_t> o) { s.element(0x06, o.data(), o.size()); }
}  // namespace

// PBES2 { PBKDF2 { salt, count, HMAC-SHA256 }, AES-256-CBC { iv } }.
void pbes2_algorithm(Sink& s, Bytes salt, Bytes iv, uint32_t iterations) {
    // No keyLength is written, as the cipher identifier already fixes it. Salt, IV and count must
    // be those given to pbes2_encrypt, or the data cannot be decrypted.
    tlv(s, 0x30, [&](Sink& alg) {
        put_oid(alg, p12oid::pbes2);
        tlv(alg, 0x30, [&](Sink& params) {
            tlv(params, 0x30, [&](Sink& kdf) {
                put_oid(kdf, p12oid::pbkdf2);
                tlv(kdf, 0x30, [&](Sink& k) {
                    k.element(0x04, salt.data(), salt.size());
                    put_integer(k, iterations);
                    tlv(k, 0x30, [&](Sink& prf) {
                        put_oid(prf, p12oid::hmac_sha256);
                        // HMAC identifiers carry an explicit NULL here; parse_prf accepts it as
                        // well as absent parameters.
                        prf.element(0x05, nullptr, 0);
                    });
                });
            });
            tlv(params, 0x30, [&](Sink& enc) {
                put_oid(enc, p12oid::aes256_cbc);
                enc.element(0x04, iv.data(), iv.size());
            });
        });
    });
}

// Estimate for p12_mac: one derivation whose output is as long as the digest. The HMAC over the
// data is not included.
uint64_t mac_work(HashAlg alg, size_t bmp_len, size_t salt_len, uint32_t iterations) {
    const size_t n = crypto::digest_size(alg);
    return crypto::pkcs12_derive_work(n, crypto::hash_block_size(alg), bmp_len, salt_len, iterations, n);
}

}  // namespace p12
}  // namespace ecpki::ext
