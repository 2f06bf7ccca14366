// SPDX-License-Identifier: Apache-2.0
// The writer of the modern PKCS#12 form: PBES2 (PBKDF2-HMAC-SHA256,
// AES-256-CBC) for the certificates and the shrouded key, an HMAC-SHA256
// MAC, random salts and IVs. The layout is the one OpenSSL 3 writes by
// default, so that every reader that opens its files opens these.
#include <cstdlib>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/digest.h"
#include "der/reader.h"
#include "der/secret_file.h"
#include "ecpki.h"
#include "ecpki_ext.h"
#include "ext/cert_view.h"
#include "ext/der_out.h"
#include "ext/p12_oids.h"
#include "ext/p12_pbe.h"
#include "ext/pkcs8_key.h"

namespace ecpki::ext::p12 {
namespace {

// Turns a key, its certificate and an optional chain into one password-protected PKCS#12 file, in
// the caller's buffer or on disk. check_inputs validates the arguments and fills an Inputs, which
// the emitting functions then read without changing it. write runs those functions twice: first
// into Sinks without a buffer, which only count, then into buffers of the counted sizes. An
// emitter must therefore produce the same length in both passes. In the second pass the plaintexts
// are laid out, encrypted, wrapped by auth_safe, authenticated by p12_mac and framed by pfx, in
// that order.
constexpr size_t kSaltSize = 16;
// Counted in UTF-8 bytes, not characters. A name of 255 ASCII letters becomes 510 bytes of
// BMPString, which name_bmp holds.
constexpr size_t kMaxFriendlyName = 255;

// Carries the checked arguments from check_inputs to write. The chain and the password stay the
// caller's pointers, so those buffers must not change until write returns. It also holds a
// converted copy of the password, which is why ecpki_p12_write wipes the whole struct.
struct Inputs {
    // The EC private key's parts: version and scalar elements, the curve
    // element inside [0], the whole [1] public key element.
    der::Element version, scalar, curve, public_key;
    Bytes point;  // the public key's point, for the match
    Bytes pkcs8;  // a PKCS#8 key of any algorithm, written as given; empty for an RFC 5915 key
    Bytes cert;
    const unsigned char* const* chain;
    const size_t* chain_lens;
    size_t chain_count;
    uint8_t name_bmp[4 * kMaxFriendlyName];
    size_t name_len = 0;
    bool named = false;
    bool key_id = true;
    // The localKeyID value. It goes on both the certificate's bag and the key's bag, and the equal
    // values are what pairs them.
    uint8_t cert_sha1[20];
    uint32_t iterations, mac_iterations;
    // The password is kept in two forms: these UTF-8 bytes feed PBES2, while password_bmp feeds
    // the MAC's key derivation.
    const uint8_t* password;
    size_t password_len;
    // Two bytes for each possible password byte, plus the two-byte terminator that check_inputs
    // appends.
    uint8_t password_bmp[2 * kMaxPassword + 2];
    size_t password_bmp_len;
};

// ECPrivateKey { 1, privateKey, [0] curve, [1] publicKey }, all four present.
bool read_key(Bytes key, Inputs& in) {
    // The outer SEQUENCE must fill the whole input, so trailing bytes after the key make it
    // malformed.
    der::Reader top(key);
    der::Element seq, p0, p1;
    if (!top.take(0x30, seq) || !top.at_end()) return false;
    der::Reader r(seq.content(), seq.content() + seq.length);
    // RFC 5915 makes the last two fields optional, but both are needed here: the curve moves into
    // the PKCS#8 algorithm and the point is compared with the certificate.
    if (!r.take(0x02, in.version) || !r.take(0x04, in.scalar) || !r.take(0xA0, p0) || !r.take(0xA1, p1) ||
        !r.at_end())
        return false;
    // The length is tested first, so that content()[0] is not read from an empty INTEGER.
    if (in.version.length != 1 || in.version.content()[0] != 1 || in.scalar.length == 0) return false;
    der::Reader c(p0.content(), p0.content() + p0.length);
    der::Element bits;
    der::Reader b(p1.content(), p1.content() + p1.length);
    // Each explicit wrapper must hold exactly one element. The curve may have any tag here, as it
    // is copied through unchanged.
    if (!c.next(in.curve) || !c.at_end() || !b.take(0x03, bits) || !b.at_end()) return false;
    // The first content byte of a BIT STRING counts its unused bits and must be 0 for a point of
    // whole bytes. An uncompressed P-256 point gives 66 content bytes, of which 65 are the point.
    if (bits.length < 2 || bits.content()[0] != 0) return false;
    // This is the BIT STRING with its own header but without the [1] wrapper, which
    // private_key_info puts round it again.
    in.public_key = bits;
    in.point = Bytes(bits.content() + 1, bits.length - 1);
    return true;
}

// Refuses ASCII control characters only. Bytes from 0x80 up pass, since utf8_to_bmp judges the
// encoding afterwards, and an empty name passes too.
bool friendly_name_ok(const char* name, size_t len) {
    for (size_t i = 0; i < len; ++i) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fail the test
        // against 0x20 without this cast.
        const auto c = static_cast<unsigned char>(name[i]);
        if (c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

void oid(Sink& s, const uint8_t* o, size_t n) { s.element(0x06, o, n); }
void oid(Sink& s, std::span<const uint8_t> o) { oid(s, o.data(), o.size()); }

// friendlyName then localKeyID, as OpenSSL orders them.
void attributes(Sink& s, const Inputs& in) {
    // With neither attribute the SET is left out altogether rather than written empty.
    if (!in.named && !in.key_id) return;
    tlv(s, 0x31, [&](Sink& set) {
        if (in.named)
            tlv(set, 0x30, [&](Sink& a) {
                oid(a, p12oid::friendly_name);
                tlv(a, 0x31, [&](Sink& v) { v.element(0x1E, in.name_bmp, in.name_len); });
            });
        if (in.key_id)
            tlv(set, 0x30, [&](Sink& a) {
                oid(a, p12oid::local_key_id);
                tlv(a, 0x31, [&](Sink& v) { v.element(0x04, in.cert_sha1, sizeof in.cert_sha1); });
            });
    });
}

// A null attrs marks a chain certificate, which gets no attributes; only the key's own certificate
// passes its Inputs.
void cert_bag(Sink& s, const uint8_t* cert, size_t len, const Inputs* attrs) {
    tlv(s, 0x30, [&](Sink& bag) {
        oid(bag, p12oid::cert_bag);
        tlv(bag, 0xA0, [&](Sink& w) {
            tlv(w, 0x30, [&](Sink& c) {
                oid(c, p12oid::x509_certificate);
                tlv(c, 0xA0, [&](Sink& v) { v.element(0x04, cert, len); });
            });
        });
        if (attrs != nullptr) attributes(bag, *attrs);
    });
}

// The certificates' SafeContents: the key's certificate with its
// attributes, then the chain.
void cert_safe_contents(Sink& s, const Inputs& in) {
    tlv(s, 0x30, [&](Sink& sc) {
        cert_bag(sc, in.cert.data(), in.cert.size(), &in);
        for (size_t i = 0; i < in.chain_count; ++i) cert_bag(sc, in.chain[i], in.chain_lens[i], nullptr);
    });
}

// PrivateKeyInfo { 0, { id-ecPublicKey, curve }, ECPrivateKey without the
// curve (it is named once, in the algorithm) }.
void private_key_info(Sink& s, const Inputs& in) {
    // A non-empty pkcs8 is the sign that check_inputs recognised a PKCS#8 key. It is then already
    // a PrivateKeyInfo, and the EC elements below were never filled.
    if (!in.pkcs8.empty()) {
        s.bytes(in.pkcs8.data(), in.pkcs8.size());
        return;
    }
    tlv(s, 0x30, [&](Sink& p) {
        const uint8_t zero = 0;
        p.element(0x02, &zero, 1);
        tlv(p, 0x30, [&](Sink& a) {
            oid(a, p12oid::ec_public_key);
            // Copied from start, not content(), so the element keeps its own tag and length.
            a.bytes(in.curve.start, in.curve.size());
        });
        tlv(p, 0x04, [&](Sink& o) {
            tlv(o, 0x30, [&](Sink& k) {
                k.bytes(in.version.start, in.version.size());
                k.bytes(in.scalar.start, in.scalar.size());
                tlv(k, 0xA1, [&](Sink& w) { w.bytes(in.public_key.start, in.public_key.size()); });
            });
        });
    });
}

// Writes the shortest DER INTEGER of an unsigned value: 2048 becomes 08 00 and 128 becomes 00 80.
// The largest value needs five bytes, FF FF FF FF behind a zero, hence the size of b.
void integer(Sink& s, uint32_t v) {
    uint8_t b[5];
    size_t n = 0;
    // Leading zero bytes are skipped until the first non-zero one, but the last byte is always
    // kept so that 0 still has one byte of content.
    for (int shift = 24; shift >= 0; shift -= 8)
        if (n != 0 || (v >> shift) != 0 || shift == 0) b[n++] = static_cast<uint8_t>(v >> shift);
    // A set top bit would make the number negative in DER, so the bytes move up by one and a zero
    // goes in front. The n++ moves the old count of bytes and then includes the new one.
    if (b[0] & 0x80) {
        std::memmove(b + 1, b, n++);
        b[0] = 0;
    }
    s.element(0x02, b, n);
}

// PBES2 { PBKDF2 { salt, count, HMAC-SHA256 }, AES-256-CBC { iv } }.
void pbes2_algorithm(Sink& s, const uint8_t* salt, const uint8_t* iv, uint32_t iterations) {
    // The salt, IV and count written here must be the ones given to pbes2_encrypt for the same
    // ciphertext, or a reader derives another key.
    tlv(s, 0x30, [&](Sink& alg) {
        oid(alg, p12oid::pbes2);
        tlv(alg, 0x30, [&](Sink& params) {
            tlv(params, 0x30, [&](Sink& kdf) {
                oid(kdf, p12oid::pbkdf2);
                tlv(kdf, 0x30, [&](Sink& k) {
                    k.element(0x04, salt, kSaltSize);
                    integer(k, iterations);
                    // The PRF has to be named, because PBKDF2 parameters without one mean
                    // HMAC-SHA1.
                    tlv(k, 0x30, [&](Sink& prf) {
                        oid(prf, p12oid::hmac_sha256);
                        prf.element(0x05, nullptr, 0);
                    });
                });
            });
            tlv(params, 0x30, [&](Sink& enc) {
                oid(enc, p12oid::aes256_cbc);
                enc.element(0x04, iv, 16);
            });
        });
    });
}

// Salts and IVs of one file.
struct Randoms {
    // Separate salts give the two encryptions different keys from the one password. The struct is
    // all byte arrays, so write can fill it with a single random call.
    uint8_t cert_salt[kSaltSize], cert_iv[16], key_salt[kSaltSize], key_iv[16], mac_salt[kSaltSize];
};

// The ciphertexts may be null in the counting pass: only their sizes count.
void auth_safe(Sink& s, const Inputs& in, const Randoms& rnd, const uint8_t* cert_cipher, size_t cert_len,
               const uint8_t* key_cipher, size_t key_len) {
    tlv(s, 0x30, [&](Sink& as) {
        // ContentInfo { encryptedData, [0] EncryptedData { 0, { data, PBES2, [0] ciphertext } } }
        tlv(as, 0x30, [&](Sink& ci) {
            oid(ci, p12oid::encrypted_data);
            tlv(ci, 0xA0, [&](Sink& w) {
                tlv(w, 0x30, [&](Sink& ed) {
                    const uint8_t zero = 0;
                    ed.element(0x02, &zero, 1);
                    tlv(ed, 0x30, [&](Sink& eci) {
                        oid(eci, p12oid::data);
                        pbes2_algorithm(eci, rnd.cert_salt, rnd.cert_iv, in.iterations);
                        // Tag 0x80 is an implicit [0], which replaces the OCTET STRING tag, unlike
                        // the explicit 0xA0 wrappers around it.
                        eci.element(0x80, cert_cipher, cert_len);
                    });
                });
            });
        });
        // ContentInfo { data, [0] OCTET STRING { SafeContents { shrouded key bag } } }
        tlv(as, 0x30, [&](Sink& ci) {
            oid(ci, p12oid::data);
            tlv(ci, 0xA0, [&](Sink& w) {
                // This section is not encrypted as a whole; only the key inside its bag is. The
                // attributes, with the friendly name, are therefore readable without the password.
                tlv(w, 0x04, [&](Sink& o) {
                    tlv(o, 0x30, [&](Sink& sc) {
                        tlv(sc, 0x30, [&](Sink& bag) {
                            oid(bag, p12oid::shrouded_key_bag);
                            tlv(bag, 0xA0, [&](Sink& v) {
                                tlv(v, 0x30, [&](Sink& epki) {
                                    pbes2_algorithm(epki, rnd.key_salt, rnd.key_iv, in.iterations);
                                    epki.element(0x04, key_cipher, key_len);
                                });
                            });
                            attributes(bag, in);
                        });
                    });
                });
            });
        });
    });
}

// Frames the finished AuthenticatedSafe and its MAC. In the counting pass safe may be null, as
// only safe_len matters then.
void pfx(Sink& s, const uint8_t* safe, size_t safe_len, const uint8_t* mac, const Randoms& rnd,
         uint32_t mac_iterations) {
    tlv(s, 0x30, [&](Sink& p) {
        integer(p, 3);
        tlv(p, 0x30, [&](Sink& ci) {
            oid(ci, p12oid::data);
            // The MAC covers the bytes of safe alone, not the OCTET STRING header added here.
            tlv(ci, 0xA0, [&](Sink& w) { w.element(0x04, safe, safe_len); });
        });
        tlv(p, 0x30, [&](Sink& md) {
            tlv(md, 0x30, [&](Sink& di) {
                tlv(di, 0x30, [&](Sink& alg) {
                    oid(alg, p12oid::sha256);
                    alg.element(0x05, nullptr, 0);
                });
                di.element(0x04, mac, 32);
            });
            md.element(0x04, rnd.mac_salt, kSaltSize);
            integer(md, mac_iterations);
        });
    });
}

// The ciphertext length under CBC padding, which adds 1 to 16 bytes: 100 becomes 112, and 112
// becomes 128, since a full block still gains another.
size_t padded(size_t n) { return n + 16 - n % 16; }

// Checks pointers and limits first, then parses, matches the key to the certificate, and finally
// converts the options and password. On an error the Inputs are only partly filled and must not
// reach write, but may already hold password data to wipe.
int check_inputs(const unsigned char* key, size_t key_len, const unsigned char* cert, size_t cert_len,
                 const unsigned char* const* chain, const size_t* chain_lens, size_t chain_count, const char* password,
                 const ecpki_p12_write_options* options, Inputs& in) {
    if (key == nullptr || cert == nullptr || password == nullptr || (chain_count != 0 && (chain == nullptr || chain_lens == nullptr)))
        return ECPKI_E_ARGUMENT;
    // Reading stops one byte past the limit, which is enough to tell a too long password from one
    // of exactly kMaxPassword bytes.
    const size_t password_len = strnlen(password, kMaxPassword + 1);
    if (password_len > kMaxPassword) return ECPKI_E_ARGUMENT;
    for (size_t i = 0; i < chain_count; ++i)
        if (chain[i] == nullptr) return ECPKI_E_ARGUMENT;
    // The one added is the key's own certificate, which shares the limit with the chain.
    if (chain_count + 1 > ECPKI_P12_MAX_CERTS) return ECPKI_E_P12_LIMIT;

    // PrivateKeyInfo has an AlgorithmIdentifier where ECPrivateKey has its
    // privateKey OCTET STRING.
    pkcs8::Key any;
    // PKCS#8 is tried first, and only a key that is not PKCS#8 goes to read_key.
    const bool is_pkcs8 = pkcs8::read(Bytes(key, key_len), any);
    if (!is_pkcs8 && !read_key(Bytes(key, key_len), in)) return ECPKI_E_MALFORMED;
    CertView view;
    if (!view_cert(Bytes(cert, cert_len), view)) return ECPKI_E_MALFORMED;
    // The chain is only parsed, so that no malformed certificate is embedded; whether each one
    // issued the one before is not checked.
    for (size_t i = 0; i < chain_count; ++i) {
        CertView other;
        if (!view_cert(Bytes(chain[i], chain_lens[i]), other)) return ECPKI_E_MALFORMED;
    }
    if (is_pkcs8) {
        // A key that carries nothing to compare is taken as the caller's
        // word; the localKeyID on both pairs them for the reader.
        const pkcs8::Pair pair = pkcs8::pairs_with(any, view);
        if (pair == pkcs8::Pair::differ) return ECPKI_E_P12_KEY_MISMATCH;
        if (pair == pkcs8::Pair::unknown && options != nullptr && options->no_local_key_id != 0)
            return ECPKI_E_ARGUMENT;  // nothing would pair them in the file
        in.pkcs8 = Bytes(key, key_len);
    } else if (view.public_key.size() != in.point.size() ||
               std::memcmp(view.public_key.data(), in.point.data(), in.point.size()) != 0) {
        // The points are compared as encoded bytes, so a compressed and an uncompressed form of
        // one point count as a mismatch.
        return ECPKI_E_P12_KEY_MISMATCH;
    }
    in.cert = Bytes(cert, cert_len);
    in.chain = chain;
    in.chain_lens = chain_lens;
    in.chain_count = chain_count;

    // Zero, like absent options, selects the default count, and the upper limit is tested on the
    // value chosen.
    in.iterations = options != nullptr && options->iterations != 0 ? options->iterations : ECPKI_P12_DEFAULT_ITERATIONS;
    in.mac_iterations =
        options != nullptr && options->mac_iterations != 0 ? options->mac_iterations : ECPKI_P12_DEFAULT_ITERATIONS;
    if (in.iterations > kMaxIterations || in.mac_iterations > kMaxIterations) return ECPKI_E_P12_ITERATIONS;
    in.key_id = options == nullptr || options->no_local_key_id == 0;
    if (options != nullptr && options->friendly_name != nullptr) {
        const char* name = options->friendly_name;
        const size_t len = strnlen(name, kMaxFriendlyName + 1);
        if (len > kMaxFriendlyName) return ECPKI_E_ARGUMENT;
        if (!friendly_name_ok(name, len) ||
            !utf8_to_bmp(reinterpret_cast<const uint8_t*>(name), len, in.name_bmp, sizeof in.name_bmp, in.name_len))
            return ECPKI_E_UTF8;
        in.named = true;
    }
    in.password = reinterpret_cast<const uint8_t*>(password);
    in.password_len = password_len;
    // The two bytes held back from the capacity are for the terminator added next.
    if (!utf8_to_bmp(in.password, password_len, in.password_bmp, sizeof in.password_bmp - 2, in.password_bmp_len))
        return ECPKI_E_UTF8;
    // The PKCS#12 key derivation counts a two-byte zero terminator as part of the password: "ab"
    // becomes 00 61 00 62 00 00, six bytes.
    in.password_bmp[in.password_bmp_len++] = 0;
    in.password_bmp[in.password_bmp_len++] = 0;
    crypto::hash(crypto::HashAlg::sha1, cert, cert_len, in.cert_sha1);
    return ECPKI_OK;
}

// Reports the needed size through out_len before it looks at the buffer, so a call with a null out
// serves as a size query that ends in ECPKI_E_ROOM. The output is not touched until the MAC is
// ready.
int write(const Inputs& in, unsigned char* out, size_t cap, size_t* out_len) {
    Sink count_certs, count_key;
    cert_safe_contents(count_certs, in);
    private_key_info(count_key, in);
    const size_t cert_plain = count_certs.size(), key_plain = count_key.size();
    const size_t cert_cipher = padded(cert_plain), key_cipher = padded(key_plain);

    // The size does not depend on the random bytes or the ciphertexts.
    Randoms rnd{};
    Sink count_safe;
    auth_safe(count_safe, in, rnd, nullptr, cert_cipher, nullptr, key_cipher);
    const size_t safe_len = count_safe.size();
    uint8_t mac[32] = {};
    Sink count_file;
    pfx(count_file, nullptr, safe_len, mac, rnd, in.mac_iterations);
    if (count_file.size() > ECPKI_P12_MAX_FILE) return ECPKI_E_P12_LIMIT;
    *out_len = count_file.size();
    if (out == nullptr || count_file.size() > cap) return ECPKI_E_ROOM;

    // One block holds three regions in a row: certificates, key, then the AuthenticatedSafe. The
    // first two have the padded sizes, because each plaintext is encrypted where it lies and grows
    // by its padding.
    const size_t work_len = cert_cipher + key_cipher + safe_len;
    auto* work = static_cast<uint8_t*>(std::malloc(work_len));
    if (work == nullptr) return ECPKI_E_P12_LIMIT;
    uint8_t* certs = work;
    uint8_t* key = work + cert_cipher;
    uint8_t* safe = key + key_cipher;
    int result = ECPKI_OK;
    // A failure sets result instead of returning, so that the wiping and freeing below still run.
    if (gen_random_1(reinterpret_cast<unsigned char*>(&rnd), sizeof rnd) != 0) {
        result = ECPKI_E_P12_RANDOM;
    } else {
        // The Sinks take the plaintext sizes, not the padded ones; the rest of each region is left
        // for the padding.
        Sink c(certs, cert_plain), k(key, key_plain);
        cert_safe_contents(c, in);
        private_key_info(k, in);
        pbes2_encrypt(in.password, in.password_len, Bytes(rnd.cert_salt, kSaltSize), Bytes(rnd.cert_iv, 16),
                      in.iterations, certs, cert_plain);
        pbes2_encrypt(in.password, in.password_len, Bytes(rnd.key_salt, kSaltSize), Bytes(rnd.key_iv, 16),
                      in.iterations, key, key_plain);
        Sink s(safe, safe_len);
        // Must follow both encryptions, since it copies the ciphertexts out of the work block.
        auth_safe(s, in, rnd, certs, cert_cipher, key, key_cipher);
        // Runs over the completed safe region and before pfx, which embeds the result. It takes
        // the BMP form of the password, unlike the two encryptions.
        p12_mac(crypto::HashAlg::sha256, in.password_bmp, in.password_bmp_len, Bytes(rnd.mac_salt, kSaltSize),
                in.mac_iterations, Bytes(safe, safe_len), mac);
        Sink file(out, cap);
        pfx(file, safe, safe_len, mac, rnd, in.mac_iterations);
    }
    // The key lay here in plaintext before it was encrypted, so the block is wiped before it goes
    // back to the heap.
    crypto::wipe(work, work_len);
    std::free(work);
    crypto::wipe(&rnd, sizeof rnd);
    return result;
}

}  // namespace
}  // namespace ecpki::ext::p12

using namespace ecpki::ext::p12;

extern "C" ECPKI_EXT_API int ecpki_p12_write(const unsigned char* key, size_t key_len, const unsigned char* cert,
                                             size_t cert_len, const unsigned char* const* chain,
                                             const size_t* chain_lens, size_t chain_count, const char* password,
                                             const ecpki_p12_write_options* options, unsigned char* out, size_t cap,
                                             size_t* out_len) {
    if (!ecpki::ext::output_arguments_ok(out, cap, out_len)) return ECPKI_E_ARGUMENT;
    Inputs in;
    int r = check_inputs(key, key_len, cert, cert_len, chain, chain_lens, chain_count, password, options, in);
    if (r == ECPKI_OK) r = write(in, out, cap, out_len);
    // Done on failure as well, because check_inputs can fail after it has begun converting the
    // password.
    ecpki::crypto::wipe(&in, sizeof in);
    return r;
}

extern "C" ECPKI_EXT_API int ecpki_p12_write_file(const char* path, const unsigned char* key, size_t key_len,
                                                  const unsigned char* cert, size_t cert_len,
                                                  const unsigned char* const* chain, const size_t* chain_lens,
                                                  size_t chain_count, const char* password,
                                                  const ecpki_p12_write_options* options) {
    if (path == nullptr) return ECPKI_E_ARGUMENT;
    size_t size = 0;
    // A size query with no buffer. ECPKI_E_ROOM is the expected answer, and other codes are real
    // errors passed on before anything is allocated or written to disk.
    int r = ecpki_p12_write(key, key_len, cert, cert_len, chain, chain_lens, chain_count, password, options, nullptr,
                            0, &size);
    if (r != ECPKI_E_ROOM) return r;
    auto* file = static_cast<unsigned char*>(std::malloc(size));
    if (file == nullptr) return ECPKI_E_P12_LIMIT;
    // The second call draws fresh random values, but the length does not depend on them, so the
    // size from the query still fits.
    r = ecpki_p12_write(key, key_len, cert, cert_len, chain, chain_lens, chain_count, password, options, file, size,
                        &size);
    // The path is touched only once a complete file is in memory, so a failed build writes nothing
    // there.
    if (r == ECPKI_OK && !ecpki::der::write_secret_file(path, std::span<const uint8_t>(file, size)))
        r = ECPKI_E_P12_FILE;
    ecpki::crypto::wipe(file, size);
    std::free(file);
    return r;
}
