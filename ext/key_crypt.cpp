// SPDX-License-Identifier: Apache-2.0
// Private keys at rest: PKCS#8 EncryptedPrivateKeyInfo (PBES2 with PBKDF2
// or scrypt, the PKCS#12 schemes) and the traditional PEM encryption,
// described, decrypted and (PBES2 with PBKDF2-HMAC-SHA256 and AES-256-CBC)
// written. Bounded like the other readers: the key is decoded into a fixed
// area, the derivation's work is checked before anything is derived, and
// every decrypted or derived byte is wiped.
#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/kdf_work.h"
#include "crypto/md5.h"
#include "der/reader.h"
#include "ecpki_ext.h"
#include "ext/der_out.h"
#include "ext/p12_oids.h"
#include "ext/p12_pbe.h"
#include "ext/pem_text.h"
#include "ext/pkcs8_key.h"
#include "ext/probe.h"

namespace ecpki::ext {
namespace {

using Bytes = std::span<const uint8_t>;
using p12::Cipher;

// The encrypted kind counts as a private key here, so locate() accepts protected and plain keys
// alike and leaves its callers to tell them apart.
bool is_private_key(int kind) {
    return kind == ECPKI_KIND_EC_KEY || kind == ECPKI_KIND_PKCS8_KEY || kind == ECPKI_KIND_ENCRYPTED_KEY ||
           kind == ECPKI_KIND_RSA_KEY;
}

// The result goes straight to a "%s" in the describe functions, so a value outside the cases gives
// an empty string, not null.
const char* cipher_name(Cipher c) {
    switch (c) {
        case Cipher::rc2_40: return "RC2-40-CBC";
        case Cipher::rc2_128: return "RC2-128-CBC";
        case Cipher::des_ede3: return "DES-EDE3-CBC";
        case Cipher::des_ede2: return "DES-EDE-CBC";
        case Cipher::aes128: return "AES-128-CBC";
        case Cipher::aes192: return "AES-192-CBC";
        case Cipher::aes256: return "AES-256-CBC";
    }
    return "";
}

const char* prf_name(crypto::HashAlg prf) {
    switch (prf) {
        case crypto::HashAlg::sha1: return "PBKDF2-HMAC-SHA1";
        case crypto::HashAlg::sha224: return "PBKDF2-HMAC-SHA224";
        case crypto::HashAlg::sha256: return "PBKDF2-HMAC-SHA256";
        case crypto::HashAlg::sha384: return "PBKDF2-HMAC-SHA384";
        case crypto::HashAlg::sha512: return "PBKDF2-HMAC-SHA512";
    }
    return "";
}

// ---- Finding the key ---------------------------------------------------------

// The RFC 1421 headers of a traditional encrypted key.
struct PemEncryption {
    Cipher cipher = Cipher::aes256;
    // Sized for a 16-byte block; an 8-byte block cipher fills the first half and leaves the rest
    // zero.
    uint8_t iv[16] = {};
};

// The first private key of the input: its kind and DER (in the input, or
// decoded into the caller's area), and for a traditional encrypted block
// its headers.
struct Located {
    int kind = ECPKI_KIND_UNKNOWN;
    // A view, not a copy: it points into the caller's input for DER and into the area handed to
    // locate() for PEM, so that memory must outlive it.
    Bytes der;
    bool pem_encrypted = false;
    PemEncryption pem;
};

// One header line's text, without its line end; false past kMaxLine.
constexpr size_t kMaxLine = 96;
// A line feed, a carriage return or the pair ends a line. The end of input does too, so a call
// made there gives true with length 0, just like an empty line. The text gets no terminating zero;
// callers must go by `length`.
bool read_line(pem::MemorySource& src, char* line, size_t& length) {
    length = 0;
    for (;;) {
        const int c = src.get();
        if (c == -1 || c == '\n') return true;
        if (c == '\r') {
            if (src.peek() == '\n') src.get();
            return true;
        }
        // Tested after the line ends, so a line of exactly 96 characters passes and a 97th
        // character fails.
        if (length == kMaxLine) return false;
        line[length++] = static_cast<char>(c);
    }
}

// Case-sensitive. On a match `after` is the index of the first character past the word and any
// blanks: 10 for "DEK-Info: AES-128-CBC,...". On a mismatch it is left as it was.
bool starts_with(const char* line, size_t length, const char* word, size_t& after) {
    const size_t n = std::strlen(word);
    if (length < n || std::memcmp(line, word, n) != 0) return false;
    after = n;
    while (after < length && (line[after] == ' ' || line[after] == '\t')) ++after;
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "Proc-Type: 4,ENCRYPTED", "DEK-Info: CIPHER,HEXIV", then an empty line.
// `what` names a cipher not served.
int read_pem_headers(pem::MemorySource& src, PemEncryption& enc, char* what, size_t what_cap) {
    // One buffer serves all three lines, so whatever a line holds must be used before the next
    // read overwrites it.
    char line[kMaxLine];
    size_t length = 0, at = 0;
    // The rest of the line must be exactly the 11 characters of "4,ENCRYPTED"; a trailing blank
    // fails here, though blanks after the IV below are dropped.
    if (!read_line(src, line, length) || !starts_with(line, length, "Proc-Type:", at) ||
        length - at != 11 || std::memcmp(line + at, "4,ENCRYPTED", 11) != 0)
        return ECPKI_E_KEY_DAMAGED;
    if (!read_line(src, line, length) || !starts_with(line, length, "DEK-Info:", at)) return ECPKI_E_KEY_DAMAGED;
    const char* comma = static_cast<const char*>(std::memchr(line + at, ',', length - at));
    if (comma == nullptr) return ECPKI_E_KEY_DAMAGED;
    // The name is everything before the first comma and is matched exactly, so a blank before the
    // comma makes the cipher unknown.
    const size_t name_len = static_cast<size_t>(comma - (line + at));
    struct Named {
        const char* name;
        Cipher cipher;
    };
    constexpr Named kCiphers[] = {{"AES-128-CBC", Cipher::aes128},
                                  {"AES-192-CBC", Cipher::aes192},
                                  {"AES-256-CBC", Cipher::aes256},
                                  {"DES-EDE3-CBC", Cipher::des_ede3}};
    const Named* found = nullptr;
    for (const Named& n : kCiphers)
        if (std::strlen(n.name) == name_len && std::memcmp(n.name, line + at, name_len) == 0) found = &n;
    if (found == nullptr) {
        // The line has no terminating zero, so the precision keeps the print inside it. Capped at
        // 40, the text takes at most 15 + 40 characters and its zero, which fits the callers' 64
        // bytes.
        std::snprintf(what, what_cap, "PEM encryption %.*s", static_cast<int>(name_len < 40 ? name_len : 40),
                      line + at);
        return ECPKI_E_KEY_UNSUPPORTED;
    }
    enc.cipher = found->cipher;
    const size_t iv_len = p12::cipher_block_size(enc.cipher);
    const char* hex = comma + 1;
    // Counts from the comma to the end of the line, 0 when nothing follows it.
    size_t hex_len = static_cast<size_t>(line + length - hex);
    while (hex_len > 0 && (hex[hex_len - 1] == ' ' || hex[hex_len - 1] == '\t')) --hex_len;
    // The IV must be exactly one cipher block: 32 digits for AES, 16 for DES-EDE3. This also keeps
    // the loop below inside both the line and enc.iv.
    if (hex_len != 2 * iv_len) return ECPKI_E_KEY_DAMAGED;
    for (size_t i = 0; i < iv_len; ++i) {
        const int hi = hex_value(hex[2 * i]), lo = hex_value(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return ECPKI_E_KEY_DAMAGED;
        // The high digit comes first: "3f" gives 3 << 4 | 15 = 63.
        enc.iv[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    // The headers end with an empty line.
    if (!read_line(src, line, length) || length != 0) return ECPKI_E_KEY_DAMAGED;
    return ECPKI_OK;
}

// The first private key of `data`: the one DER element it is, or the first
// key block of its PEM text, decoded into `area` (ECPKI_PEM_MAX_DER bytes).
int locate(Bytes data, uint8_t* area, Located& key, char* what, size_t what_cap) {
    // DER is tried first on the whole input; PEM text is searched for when no DER kind is
    // recognised.
    const int kind = probe::classify(data, nullptr);
    if (kind != ECPKI_KIND_UNKNOWN) {
        if (!is_private_key(kind)) return ECPKI_E_PEM_OTHER_KIND;
        // The same limit as for PEM, because decrypt() sizes its plaintext buffer by it and
        // decryption writes into that buffer up to the ciphertext's length.
        if (data.size() > ECPKI_PEM_MAX_DER) return ECPKI_E_PEM_TOO_LARGE;
        key.kind = kind;
        key.der = data;
        return ECPKI_OK;
    }
    pem::MemorySource src(reinterpret_cast<const char*>(data.data()), data.size());
    pem::Label label;
    bool any = false;
    while (pem::find_begin(src, label)) {
        any = true;
        key.kind = probe::kind_of_label(label.text, label.length);
        // Certificates and other blocks ahead of the key are passed over. Once a private key block
        // is met, any error in it ends the search, and later blocks are not tried.
        if (!is_private_key(key.kind)) continue;
        // match() reads ahead to look for the header, so the position is kept and restored on both
        // branches.
        const size_t body = src.tell();
        int c = 0;
        if (pem::match(src, pem::kProcType, c)) {
            // Header encryption belongs to the traditional EC and RSA forms; a PKCS#8 block
            // carries its protection inside its DER.
            if (key.kind != ECPKI_KIND_EC_KEY && key.kind != ECPKI_KIND_RSA_KEY) return ECPKI_E_KEY_DAMAGED;
            src.seek(body);
            if (const int rc = read_pem_headers(src, key.pem, what, what_cap); rc != ECPKI_OK) return rc;
            key.pem_encrypted = true;
        } else {
            src.seek(body);
        }
        pem::Block block;
        // Taken after the headers, if there were any, so the scan and the decoding both start at
        // the Base64 text.
        block.body = src.tell();
        // The first pass checks the block and measures it against the limit; the second decodes
        // that many bytes. `area` is therefore not written until the length is known to fit.
        if (const int rc = pem::scan_body(src, label, ECPKI_PEM_MAX_DER, block); rc != ECPKI_OK) return rc;
        src.seek(block.body);
        pem::Base64Bytes<pem::MemorySource> bytes(src, block.der_length);
        for (size_t i = 0; i < block.der_length; ++i)
            if (!bytes.next(area[i])) return ECPKI_E_PEM_BAD_BASE64;
        key.der = Bytes(area, block.der_length);
        return ECPKI_OK;
    }
    return any ? ECPKI_E_PEM_OTHER_KIND : ECPKI_E_PEM_NO_BLOCK;
}

// ---- The protection ------------------------------------------------------------

int pbe_result(int r) {
    switch (r) {
        case ECPKI_OK: return ECPKI_OK;
        case ECPKI_E_P12_UNSUPPORTED: return ECPKI_E_KEY_UNSUPPORTED;
        case ECPKI_E_P12_ITERATIONS:
        case ECPKI_E_P12_WORK: return ECPKI_E_KEY_WORK;
        default: return ECPKI_E_KEY_DAMAGED;
    }
}

// EncryptedPrivateKeyInfo { AlgorithmIdentifier, encryptedData OCTET STRING }.
int read_encrypted(Bytes der, p12::Pbe& pbe, Bytes& cipher, char* what, size_t what_cap) {
    // Both at_end() checks matter: bytes after the outer SEQUENCE, or a third element inside it,
    // make the key damaged. `cipher` is a view into `der`, so it lives no longer than the input
    // does.
    der::Reader top(der);
    der::Element seq, alg, data;
    if (!p12::take(top, 0x30, seq) || !top.at_end()) return ECPKI_E_KEY_DAMAGED;
    der::Reader r(seq.body());
    if (!p12::take(r, 0x30, alg) || !p12::take(r, 0x04, data) || !r.at_end()) return ECPKI_E_KEY_DAMAGED;
    cipher = data.body();
    return pbe_result(p12::parse_pbe(alg.whole(), pbe, what, what_cap));
}

void describe_pbe(const p12::Pbe& pbe, ecpki_key_protection& out) {
    out.scheme = pbe.pbes2 ? ECPKI_KEY_PBES2 : ECPKI_KEY_PKCS12_PBE;
    // The name may be null, which must not reach "%s".
    std::snprintf(out.name, sizeof out.name, "%s", pbe.name != nullptr ? pbe.name : "");
    std::snprintf(out.kdf, sizeof out.kdf, "%s",
                  pbe.scrypt ? "scrypt" : pbe.pbes2 ? prf_name(pbe.prf) : "PKCS#12 (SHA-1)");
    std::snprintf(out.cipher, sizeof out.cipher, "%s", cipher_name(pbe.cipher));
    // scrypt has no iteration count; its cost is in the N, r and p fields that follow.
    out.iterations = pbe.scrypt ? 0 : pbe.iterations;
    out.scrypt_n = pbe.scrypt_n;
    out.scrypt_r = pbe.scrypt_r;
    out.scrypt_p = pbe.scrypt_p;
    out.salt_len = pbe.salt.size();
}

void describe_pem(const PemEncryption& enc, ecpki_key_protection& out) {
    out.scheme = ECPKI_KEY_PEM_ENCRYPTED;
    std::snprintf(out.name, sizeof out.name, "PEM (DEK-Info %s)", cipher_name(enc.cipher));
    std::snprintf(out.kdf, sizeof out.kdf, "%s", "MD5 (PEM)");
    std::snprintf(out.cipher, sizeof out.cipher, "%s", cipher_name(enc.cipher));
    // The traditional derivation runs MD5 once, with no stretching, and its salt is the first 8
    // bytes of the IV.
    out.iterations = 1;
    out.salt_len = 8;
}

// The derivations a PKCS#8 key asks for with this password (both BMP
// forms for the PKCS#12 schemes), against the budget.
bool within_budget(const p12::Pbe& pbe, const p12::Password& pw) {
    uint64_t work = 0;
    const int forms = pbe.pbes2 ? 1 : pw.forms;
    // Summed, because a wrong password makes decrypt_pkcs8() run through all the forms: with two
    // forms the key costs twice one derivation. A total equal to the limit still passes.
    for (int f = 0; f < forms; ++f) work += p12::pbe_work(pbe, pw, f);
    return work <= crypto::kMaxKdfWork;
}

// ---- Decryption ------------------------------------------------------------------

// The plain key of `kind` in `plain` as PKCS#8 at the output.
int put_key(int kind, Bytes plain, unsigned char* out, size_t cap, size_t* out_len, ecpki_key_info* info) {
    // Runs the conversion twice, first into a sink without a buffer to learn the size, then into
    // `out`. The size is stored before the room check, so a caller can pass a null `out`, get
    // ECPKI_E_ROOM and allocate from *out_len. On that path `info` is not filled.
    pkcs8::Key key;
    Sink count;
    if (!pkcs8::as_pkcs8(kind, plain, count, key)) return ECPKI_E_PEM_BAD_DER;
    *out_len = count.size();
    if (out == nullptr || cap < count.size()) return ECPKI_E_ROOM;
    Sink write(out, cap);
    pkcs8::as_pkcs8(kind, plain, write, key);
    if (info != nullptr) pkcs8::fill_info(key, *info);
    return ECPKI_OK;
}

// Whether decrypted bytes are a key of `kind`: what tells the right password
// from a wrong one whose padding happened to come out right.
bool is_key(int kind, Bytes plain) {
    pkcs8::Key key;
    Sink count;
    return pkcs8::as_pkcs8(kind, plain, count, key);
}

int decrypt_pkcs8(Bytes der, const p12::Password& pw, uint8_t* plain, size_t& plain_len) {
    p12::Pbe pbe;
    Bytes cipher;
    char what[64];
    if (const int rc = read_encrypted(der, pbe, cipher, what, sizeof what); rc != ECPKI_OK) return rc;
    // Must come before pbe_decrypt(), since the cost parameters come from the key itself and would
    // otherwise be run unchecked.
    if (!within_budget(pbe, pw)) return ECPKI_E_KEY_WORK;
    const int forms = pbe.pbes2 ? 1 : pw.forms;
    for (int f = 0; f < forms; ++f) {
        size_t n = 0;
        const int r = p12::pbe_decrypt(pbe, pw, f, cipher, plain, n);
        if (r == ECPKI_E_P12_DAMAGED) return ECPKI_E_KEY_DAMAGED;
        if (r == ECPKI_E_P12_LIMIT) return ECPKI_E_KEY_WORK;  // scrypt's memory could not be had
        // Any other failure, or bytes that are no PKCS#8 key, means this form of the password is
        // wrong, and the loop goes on to the next.
        if (r == ECPKI_OK && is_key(ECPKI_KIND_PKCS8_KEY, Bytes(plain, n))) {
            plain_len = n;
            return ECPKI_OK;
        }
        // Clears the failed attempt before the next one writes to the same buffer; the plaintext
        // is never longer than the ciphertext.
        crypto::wipe(plain, cipher.size());
    }
    return ECPKI_E_KEY_PASSWORD;
}

int decrypt_pem(const Located& key, const p12::Password& pw, uint8_t* plain, size_t& plain_len) {
    const size_t key_len = p12::cipher_key_size(key.pem.cipher);
    // Room for the longest key a DEK-Info cipher takes, the 32 bytes of AES-256.
    uint8_t derived[32];
    // The IV from the header serves twice, as the salt here and as the CBC start value below.
    crypto::pem_key_derive(pw.bytes, pw.length, key.pem.iv, derived, key_len);
    size_t n = 0;
    const int r = p12::cbc_decrypt(key.pem.cipher, derived, key.pem.iv, key.der, plain, n);
    // Wiped before the result is looked at, so each return below leaves no key behind.
    crypto::wipe(derived, sizeof derived);
    if (r == ECPKI_E_P12_DAMAGED) return ECPKI_E_KEY_DAMAGED;
    if (r != ECPKI_OK || !is_key(key.kind, Bytes(plain, n))) {
        crypto::wipe(plain, key.der.size());
        return ECPKI_E_KEY_PASSWORD;
    }
    plain_len = n;
    return ECPKI_OK;
}

int decrypt(Bytes data, const char* password, unsigned char* out, size_t cap, size_t* out_len,
            ecpki_key_info* info) {
    // The result is carried in `rc` and nothing returns early, so every path reaches the wipes at
    // the end, including one where locate() failed halfway through decoding.
    uint8_t area[ECPKI_PEM_MAX_DER];
    Located key;
    char what[64];
    int rc = locate(data, area, key, what, sizeof what);
    // A key that is not encrypted is converted as it stands, and the password, even if given, is
    // ignored.
    if (rc == ECPKI_OK && !key.pem_encrypted && key.kind != ECPKI_KIND_ENCRYPTED_KEY) {
        rc = put_key(key.kind, key.der, out, cap, out_len, info);
    } else if (rc == ECPKI_OK && password == nullptr) {
        rc = ECPKI_E_PEM_ENCRYPTED;
    } else if (rc == ECPKI_OK) {
        p12::Password pw;
        uint8_t plain[ECPKI_PEM_MAX_DER];
        size_t plain_len = 0;
        rc = p12::make_password(password, pw);
        if (rc == ECPKI_OK)
            rc = key.pem_encrypted ? decrypt_pem(key, pw, plain, plain_len) : decrypt_pkcs8(key.der, pw, plain, plain_len);
        // What comes out of an EncryptedPrivateKeyInfo is a PKCS#8 key, so its kind changes here;
        // a traditional block keeps the kind its label gave.
        if (rc == ECPKI_OK)
            rc = put_key(key.pem_encrypted ? key.kind : ECPKI_KIND_PKCS8_KEY, Bytes(plain, plain_len), out, cap,
                         out_len, info);
        crypto::wipe(plain, sizeof plain);
        p12::clear_password(pw);
    }
    crypto::wipe(area, sizeof area);
    return rc;
}

int protection(Bytes data, ecpki_key_protection& out) {
    uint8_t area[ECPKI_PEM_MAX_DER];
    Located key;
    char what[64] = "";
    // Cleared first, so fields that do not apply read as zero; a key without encryption leaves the
    // whole structure so and returns ECPKI_OK.
    std::memset(&out, 0, sizeof out);
    int rc = locate(data, area, key, what, sizeof what);
    if (rc == ECPKI_OK && key.pem_encrypted) {
        describe_pem(key.pem, out);
    } else if (rc == ECPKI_OK && key.kind == ECPKI_KIND_ENCRYPTED_KEY) {
        p12::Pbe pbe;
        Bytes cipher;
        rc = read_encrypted(key.der, pbe, cipher, what, sizeof what);
        // A key refused for its cost is still described, so the caller can see the parameters that
        // made it too expensive.
        if (rc == ECPKI_OK || rc == ECPKI_E_KEY_WORK) describe_pbe(pbe, out);
        p12::Password empty;
        p12::make_password(nullptr, empty);
        // No password is known here, so the budget is judged with one made from null;
        // decrypt_pkcs8() judges again with the real one.
        if (rc == ECPKI_OK && !within_budget(pbe, empty)) rc = ECPKI_E_KEY_WORK;
    }
    // The name field then carries the unsupported algorithm instead of a scheme.
    if (rc == ECPKI_E_KEY_UNSUPPORTED) std::snprintf(out.name, sizeof out.name, "%s", what);
    crypto::wipe(area, sizeof area);
    return rc;
}

// ---- Encryption --------------------------------------------------------------------

bool system_random(uint8_t* out, size_t n) {
    while (n > 0) {
        // getrandom() may be interrupted or return fewer bytes than asked, so the loop goes on
        // until all are there; true means the whole buffer was filled.
        const ssize_t got = getrandom(out, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// Used both to measure and to write, so the two lengths agree. `cipher` may be null when the sink
// only counts.
void encrypted_key_info(Sink& s, Bytes salt, Bytes iv, uint32_t iterations, const uint8_t* cipher, size_t len) {
    tlv(s, 0x30, [&](Sink& e) {
        p12::pbes2_algorithm(e, salt, iv, iterations);
        e.element(0x04, cipher, len);
    });
}

constexpr size_t kSaltSize = 16;

int encrypt(Bytes key, const char* password, uint32_t iterations, unsigned char* out, size_t cap, size_t* out_len) {
    // Looking one byte past the limit is enough to tell a password that is too long, without
    // walking the rest of it.
    const size_t password_len = strnlen(password, p12::kMaxPassword + 1);
    if (password_len > p12::kMaxPassword) return ECPKI_E_ARGUMENT;
    // Zero asks for the default count.
    if (iterations == 0) iterations = ECPKI_KEY_DEFAULT_ITERATIONS;
    if (iterations > p12::kMaxIterations) return ECPKI_E_KEY_WORK;
    // Takes DER; PEM text is not searched for, unlike in locate(). An already encrypted key is
    // refused so that it is not wrapped a second time.
    const int kind = probe::classify(key, nullptr);
    pkcs8::Key parsed;
    Sink count;
    if (kind == ECPKI_KIND_ENCRYPTED_KEY || !pkcs8::as_pkcs8(kind, key, count, parsed)) return ECPKI_E_MALFORMED;
    const size_t plain_len = count.size();
    // The 16 extra bytes hold the padding, as the key is encrypted in place.
    uint8_t buf[ECPKI_PEM_MAX_DER + 16];
    if (plain_len > ECPKI_PEM_MAX_DER) return ECPKI_E_MALFORMED;
    // CBC padding adds 1 to 16 bytes: 138 becomes 138 + 16 - 10 = 144, and 160, already whole
    // blocks, becomes 176.
    const size_t cipher_len = plain_len + 16 - plain_len % 16;
    // Zeros suffice for measuring, since the encoded size depends on the lengths of the salt and
    // IV and not on their values.
    uint8_t salt[kSaltSize] = {}, iv[16] = {};
    Sink size;
    encrypted_key_info(size, Bytes(salt), Bytes(iv), iterations, nullptr, cipher_len);
    *out_len = size.size();
    if (out == nullptr || cap < size.size()) return ECPKI_E_ROOM;
    // Drawn after the room check, so a size query uses no randomness, and before pbes2_encrypt(),
    // which needs both. New values for each call make the same key and password encrypt
    // differently.
    if (!system_random(salt, sizeof salt) || !system_random(iv, sizeof iv)) return ECPKI_E_KEY_RANDOM;
    Sink plain(buf, sizeof buf);
    pkcs8::as_pkcs8(kind, key, plain, parsed);
    p12::pbes2_encrypt(reinterpret_cast<const uint8_t*>(password), password_len, Bytes(salt), Bytes(iv), iterations,
                       buf, plain_len);
    Sink write(out, cap);
    encrypted_key_info(write, Bytes(salt), Bytes(iv), iterations, buf, cipher_len);
    crypto::wipe(buf, sizeof buf);
    return ECPKI_OK;
}

}  // namespace
}  // namespace ecpki::ext

extern "C" ECPKI_EXT_API int ecpki_key_protection_info(const unsigned char* data, size_t len,
                                                       ecpki_key_protection* out) {
    if (data == nullptr || out == nullptr) return ECPKI_E_ARGUMENT;
    return ecpki::ext::protection(std::span<const uint8_t>(data, len), *out);
}

extern "C" ECPKI_EXT_API int ecpki_decrypt_private_key(const unsigned char* data, size_t len, const char* password,
                                                       unsigned char* out, size_t cap, size_t* out_len,
                                                       ecpki_key_info* info) {
    // A null `out` is accepted with a `cap` of 0, the way to ask for the size. A null password
    // passes too: plain keys need none, and encrypted ones answer ECPKI_E_PEM_ENCRYPTED.
    if (data == nullptr || out_len == nullptr || (out == nullptr && cap != 0)) return ECPKI_E_ARGUMENT;
    return ecpki::ext::decrypt(std::span<const uint8_t>(data, len), password, out, cap, out_len, info);
}

extern "C" ECPKI_EXT_API int ecpki_encrypt_private_key(const unsigned char* key, size_t key_len, const char* password,
                                                       uint32_t iterations, unsigned char* out, size_t cap,
                                                       size_t* out_len) {
    // Here the password is required, though an empty string is accepted as one.
    if (key == nullptr || password == nullptr || out_len == nullptr || (out == nullptr && cap != 0))
        return ECPKI_E_ARGUMENT;
    return ecpki::ext::encrypt(std::span<const uint8_t>(key, key_len), password, iterations, out, cap, out_len);
}
