/* SPDX-License-Identifier: Apache-2.0 */
/*
 * ecpki: elliptic-curve PKI for embedded Linux. SM2 and ECC-192 X.509
 * certificates, EC private keys, password-protected PKCS#12 and PEM files.
 *
 * The one public header: every exported function, type and data object.
 * Plain C99, usable from C and C++. Results are integers chosen per function;
 * each declaration says what it returns. Output buffers belong to the caller
 * and carry no capacity: each declaration says how much room it needs.
 * A null required pointer is refused with the function's failure result
 * before any device call and before anything is written; functions that
 * return nothing then return at once. A null is accepted only where a
 * declaration says what it means (a size query, an absent CA certificate,
 * a null password, an output that is skipped, ...).
 * Elliptic-curve arithmetic is done by the host's crypto device
 * (see crypto_device.h, installed as <ecpki/ecpki_device.h>).
 *
 * ECPKI_NO_CRYPTO_PRIMITIVES: a file that defines it before including this
 * header does not see the section "Hashes and block ciphers" (SHA1_CTX,
 * SHA1_Init, SHA1_UPDATE, SHA1_FINAL, sha1, mhash_sha256_1, the RC2, DES and
 * triple-DES functions). OpenSSL's <openssl/sha.h> declares a SHA1_Init of
 * its own, so a file that includes both headers defines it. The library
 * exports these functions all the same; other files may still call them.
 */
#ifndef ECPKI_H
#define ECPKI_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

/* The version of this header and of the library built with it. Releases
 * with the same major version are compatible: a program built against
 * 1.y runs with libecpki.so.1 of any version 1.z, z >= y. */
#define ECPKI_VERSION_MAJOR 1
#define ECPKI_VERSION_MINOR 0
#define ECPKI_VERSION_PATCH 0
#define ECPKI_VERSION_STRING "1.0.0"

#if defined(__GNUC__)
#define ECPKI_API __attribute__((visibility("default")))
#else
#define ECPKI_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Shared types                                                          */
/* ===================================================================== */

/* One DER element inside a caller's buffer: the size of the whole element
 * (identifier, length and content octets) and the address of its identifier
 * octet. Empty when length is 0 and start is null. Owns nothing. */
typedef struct DerField {
    uint32_t length;
    unsigned char *start;
} DerField;

/* One DER element described by its contents: the number of content octets
 * and the address of the first one. Empty when zero. Owns nothing. */
typedef struct DerContent {
    uint32_t length;
    unsigned char *start;
} DerContent;

/* ===================================================================== */
/* DER primitives and object identifiers                                 */
/* ===================================================================== */

/* DER writers. Every writer takes the output position as a cursor: it
 * writes at *cursor and advances *cursor past what it wrote. A null cursor
 * (or a cursor holding null) asks for the size alone and writes nothing.
 * The writers do not know how much room is left: each writes exactly the
 * size it reports (the element writers return it), so size the output from
 * those sizes first. Lengths and counts are non-negative and below 2^31;
 * the element writers refuse (result 0) a count above 2^31 - 13, whose
 * element's size would not fit their result. */

/* Size of a whole element (identifier, length and content octets) with
 * `length` content octets, tag code `tag` and constructed flag
 * `constructed`; the flag 2 with length 0 sizes the indefinite form with
 * its end-of-contents octets. Size context-tagged elements with tag 16. */
ECPKI_API int32_t Der_Obj_Len(int32_t length, int32_t tag, int32_t constructed);

/* Writes the definite length octets of `length` (1 to 5 octets). */
ECPKI_API void Der_Put_Len(unsigned char **cursor, int32_t length);

/* Writes the identifier and length octets of an element, no content: at
 * most 11 octets (an identifier of 1, or up to 6 in the high-tag-number
 * form, and 1 to 5 length octets).
 * `tag` 0..30 is a universal tag number; 128, 129 and 131 are the context
 * tags [0], [1], [3]; 160 is [0] with the constructed bit inverted; other
 * codes above 30 use the high-tag-number form. `constructed` non-zero sets
 * the constructed bit; 2 with length 0 writes the indefinite length octet
 * 0x80. Bits 0x80 and 0x40 of `cls` are copied into the identifier. */
ECPKI_API void Der_Put_Obj(unsigned char **cursor, int32_t length, int32_t tag, int32_t constructed,
                           int32_t cls);

/* OBJECT IDENTIFIER element of the `count` content octets at `oid`.
 * Returns its size, or 0 for a null `oid` or a count out of range. */
ECPKI_API int32_t Der_Obj(const unsigned char *oid, int32_t count, unsigned char **cursor);

/* The element [0] EXPLICIT OBJECT IDENTIFIER (A0 len 06 len oid), the form
 * of an EC private key's curve parameters. Returns its size, or 0 for a
 * null `oid` or a count out of range. */
ECPKI_API int32_t Der_Alg(const unsigned char *oid, int32_t count, unsigned char **cursor);

/* BIT STRING element of `count` bytes with no unused bits (03 len 00 ...).
 * Returns its size, or 0 for null `bytes` or a count out of range. */
ECPKI_API int32_t Der_Bit_String(const unsigned char *bytes, int32_t count, unsigned char **cursor);

/* Element with tag code `tag` (as Der_Put_Obj), class bits `cls` and the
 * `count` bytes as content; constructed for tags 16 and 17; tag 3 is
 * Der_Bit_String. Returns its size, or 0 for null `bytes` or a count out
 * of range. */
ECPKI_API int32_t Der_Bytes(const unsigned char *bytes, int32_t count, int32_t cls, int32_t tag,
                            unsigned char **cursor);

/* INTEGER element of the unsigned big-endian magnitude at `bytes`: the
 * bytes unchanged (leading zeros kept), after a 00 octet when the first is
 * 0x80 or above; zero bytes give 02 01 00. Returns its size, or 0 for null
 * `bytes` or a count out of range. */
ECPKI_API int32_t Der_Integer(const unsigned char *bytes, int32_t count, unsigned char **cursor);

/* Reads the length octets at `p`: forms 00-7F, 81 nn and 82 nn nn. Stores
 * the number of length octets (1 to 3) in *count (when count is not null)
 * and returns the content length; 0 for a null `p`. Any other form
 * (indefinite, more than two length octets) returns 0 and leaves *count
 * unchanged. Reads at most three octets. */
ECPKI_API uint32_t GetInfoLength(const unsigned char *p, unsigned char *count);

/* Big-endian value of the `count` bytes at `bytes` in 32 bits (only the
 * last four bytes count). 0 for null `bytes` or a count below 1. */
ECPKI_API uint32_t chart_to_int(const unsigned char *bytes, int32_t count);

/* Writes the big-endian bytes of `value` without leading zero bytes (1 to
 * 4 bytes, no sign octet) at *out (which is not moved) and stores their
 * number in *count. Returns 1; returns 0 and writes nothing for the value 0
 * or a null pointer. */
ECPKI_API int int_to_char(uint32_t value, unsigned char **out, uint32_t *count);

/* end: DER primitives and object identifiers */

/* ===================================================================== */
/* Certificate parser, signature values, EC private keys, utilities      */
/* ===================================================================== */

/* ---- Certificate parser ------------------------------------------------
 * UnPack_X509 splits a DER certificate into ten entries that point into the
 * caller's buffer (nothing is copied; keep the buffer unchanged while the
 * table is used): 0 the version INTEGER inside [0], 1 serialNumber,
 * 2 signature AlgorithmIdentifier, 3 issuer, 4 validity, 5 subject,
 * 6 subjectPublicKeyInfo, 7 the [3] extensions element (empty when there are
 * none), 8 the outer signatureAlgorithm, 9 the signature BIT STRING.
 *
 * The field getters copy the content octets of the element they report into
 * `out`, its content length into *length and its identifier octet into *tag.
 * They return 1 when copied (a zero-length content copies nothing), 0 when
 * the entry is empty, its inside is malformed or a pointer is null (outputs
 * untouched then). Room: certificate fields have no fixed size, so every
 * getter here (the name and extension getters for each of their two
 * outputs) writes at most the size of the entry it reads (GetX509Info_ASN1
 * tells it), which is less than the certificate's length and at most 65535
 * octets of content: a buffer of the certificate's length always suffices.
 * GetsignatureValue_X509 alone has a fixed room, 130 octets. */
typedef DerField X509Fields[10];

/* No parameters after the AlgorithmIdentifier's OBJECT IDENTIFIER. */
#define ECPKI_X509_NO_PARAMETERS 0x11000001
/* Get_Sets_Count_X509: the issuer, subject or extensions entry is empty. */
#define ECPKI_X509_NO_ISSUER 0x11000002
#define ECPKI_X509_NO_SUBJECT 0x11000003
#define ECPKI_X509_NO_EXTENSIONS 0x11000004
/* Get_X509_PK_Reserve: no bytes follow the key structure. */
#define ECPKI_PK_NO_RESERVE 0x11000005

/* Clears `table`, then fills it from the `length` bytes at `cert`. Returns 1
 * when those bytes are exactly one certificate of the library's profile
 * (TBSCertificate ending after the public key or after one extensions
 * element; without extensions, the outer signature algorithm is sm2-with-sm3
 * or ecc192-signature with NULL or no parameters; definite lengths of at most
 * two octets; every constructed element filled exactly by its contents).
 * Returns 0 otherwise; the table must not be used then. Reads nothing past
 * cert + length. */
ECPKI_API int UnPack_X509(const unsigned char *cert, uint32_t length, X509Fields table);

/* Clears all ten entries. */
ECPKI_API void End_X509(X509Fields table);

/* The version INTEGER (tag 0x02, content 02 for version 3). */
ECPKI_API int GetVersion_X509(const X509Fields table, unsigned char *out, uint32_t *length, unsigned char *tag);
/* The serialNumber INTEGER's content exactly as stored (sign octet kept). */
ECPKI_API int GetSerialnumber_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                   unsigned char *tag);
/* The OBJECT IDENTIFIER of the TBSCertificate's signature algorithm. */
ECPKI_API int GetSignature_algorithm_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                          unsigned char *tag);
/* The element after that OBJECT IDENTIFIER (0x05, length 0 for NULL);
 * ECPKI_X509_NO_PARAMETERS when there is none. */
ECPKI_API int GetSignature_parameters_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                           unsigned char *tag);
/* notBefore (tag 0x17 UTCTime or 0x18 GeneralizedTime, content the text). */
ECPKI_API int GetBeforeTime_X509(const X509Fields table, unsigned char *out, uint32_t *length, unsigned char *tag);
/* notAfter. */
ECPKI_API int GetAfterTime_X509(const X509Fields table, unsigned char *out, uint32_t *length, unsigned char *tag);
/* The OBJECT IDENTIFIER of the public key's algorithm (id-ecPublicKey). */
ECPKI_API int GetPubkey_algorithm_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                       unsigned char *tag);
/* The public key algorithm's parameters (the curve identifier);
 * ECPKI_X509_NO_PARAMETERS when there are none. */
ECPKI_API int GetPubkey_parameters_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                        unsigned char *tag);
/* The subjectPublicKey BIT STRING's content: 00 04 X Y (66 octets for SM2,
 * 50 for ECC-192). */
ECPKI_API int GetPubkey_Info_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                  unsigned char *tag);
/* The whole subjectPublicKey BIT STRING element, identifier and length
 * octets included; *length is the element's size (68 for SM2, 52 for
 * ECC-192; at most the size of entry 6 in general). */
ECPKI_API int GetPubkey_Der_Info_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                      unsigned char *tag);
/* The OBJECT IDENTIFIER of the outer signatureAlgorithm. */
ECPKI_API int GetsignatureAlgorithm_algorithm_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                                   unsigned char *tag);
/* The outer signatureAlgorithm's parameters; ECPKI_X509_NO_PARAMETERS when
 * there are none. */
ECPKI_API int GetsignatureAlgorithm_parameters_X509(const X509Fields table, unsigned char *out,
                                                    uint32_t *length, unsigned char *tag);

/* Counts the RDN SETs of the issuer (selector 3) or subject (5), or the
 * Extension entries (7), into *count. Returns 1; 0 for another selector or
 * malformed contents; ECPKI_X509_NO_ISSUER, _NO_SUBJECT or _NO_EXTENSIONS
 * when that entry is empty. */
ECPKI_API int Get_Sets_Count_X509(const X509Fields table, uint32_t selector, uint32_t *count);

/* The first AttributeTypeAndValue of RDN SET `index` (from 0) of the issuer
 * (selector 3) or subject (5): the type OBJECT IDENTIFIER and the value
 * element, each as tag, content length and content. Returns 1; 0 for
 * another selector, an empty entry, an index at or beyond the count, or a
 * malformed RDN, and writes nothing then. */
ECPKI_API int GetName_Sets_TypeAndValue_X509(const X509Fields table, uint32_t selector, uint32_t index,
                                             unsigned char *type, uint32_t *type_length, unsigned char *type_tag,
                                             unsigned char *value, uint32_t *value_length,
                                             unsigned char *value_tag);

/* Extension `index` (from 0): its extnID OBJECT IDENTIFIER and the element
 * right after it (the extnValue OCTET STRING, or the critical BOOLEAN when
 * present). Returns 1; 0 when there are no extensions, the index is at or
 * beyond the count, or the Extension is malformed, and writes nothing then. */
ECPKI_API int GetExtension_Sets_TypeAndValue_X509(const X509Fields table, uint32_t index, unsigned char *id,
                                                  uint32_t *id_length, unsigned char *id_tag,
                                                  unsigned char *value, uint32_t *value_length,
                                                  unsigned char *value_tag);

/* ---- Signature value ------------------------------------------------------
 * Decodes entry 9 into the raw signature r || s. When the signatureAlgorithm
 * (entry 8) is sm2-with-sm3 or ecc192-signature, both integers come out at
 * that curve's width (32 or 24 octets) from any content length up to it
 * (zeros put in front: minimal DER) or one more with a leading 00 (dropped),
 * so full-width and minimal encodings alike read. Under any other algorithm
 * each integer gets the fixed width its content length gives: 24, 28, 32, 48
 * or 65 octets, from content lengths of that width, one less (a 00 is put in
 * front) or one more with a leading 00 sign octet (dropped). 48 octets for
 * ECC-192, 64 for SM2. `out` needs 130 octets. *tag receives 0x03 and
 * *length the octets written. Returns 1; 0 with nothing written when the
 * entry is empty, malformed, or an integer has no supported width. */
ECPKI_API int GetsignatureValue_X509(const X509Fields table, unsigned char *out, uint32_t *length,
                                     unsigned char *tag);

/* ---- EC private keys ------------------------------------------------------
 * The structure: SEQUENCE { INTEGER 1, OCTET STRING d, [0] { curve OBJECT
 * IDENTIFIER }, [1] { BIT STRING 00 04 X Y } }: 121 octets for SM2, 98 for
 * ECC-192. Getters store the length of what they copy into *length, copy it
 * and return 1; they return 0 and write nothing when the entry is empty, a
 * pointer is null or the entry is larger than the getter's room.
 *
 * Each getter writes at most its room: version 1 octet, d 32, the curve
 * identifier 9, the BIT STRING content 66, the whole BIT STRING element 68
 * (the reserve has no fixed room, see Get_X509_PK_Reserve). Both unpack
 * calls refuse a key with any field larger than that, so buffers of these
 * sizes always suffice after a successful unpack. */

/* 0 version, 1 privateKey, 2 the curve OBJECT IDENTIFIER inside [0], 3 the
 * [1] publicKey wrapper; whole elements. */
typedef DerField P12PrivateKeyFields[4];
/* Contents of 0 version, 1 privateKey (d), 2 the curve identifier, 3 the
 * publicKey BIT STRING (00 04 X Y), 4 the bytes after the structure. */
typedef DerContent X509PrivateKeyFields[5];

/* Clears `table`, then fills it from the `length` bytes at `key`. Returns 1
 * when they are exactly the structure (its [0] header two octets, every
 * field within its room and the BIT STRING element at most 68 octets);
 * else 0, with the table left cleared. */
ECPKI_API int Unpack_P12_PrivateKey(const unsigned char *key, uint32_t length, P12PrivateKeyFields table);
/* Clears the four entries. */
ECPKI_API void End_P12_PrivateKey(P12PrivateKeyFields table);
/* The version content (01); at most 1 octet. */
ECPKI_API int Get_P12_PK_Version(const P12PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* d (32 or 24 octets); at most 32. */
ECPKI_API int Get_P12_PK_PriKey(const P12PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* The curve identifier's content octets (8 for sm2-key, 9 for ecc192-curve);
 * at most 9. */
ECPKI_API int Get_P12_PK_AlgorithmPARAM(const P12PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* The publicKey BIT STRING's content 00 04 X Y (66 or 50 octets); at most 66. */
ECPKI_API int Get_P12_PK_PubKey(const P12PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* The whole publicKey BIT STRING element 03 len 00 04 X Y (68 or 52 octets),
 * the form GetPubkey_Der_Info_X509 gives for a certificate; at most 68. */
ECPKI_API int Get_P12_PK_Der_PubKey(const P12PrivateKeyFields table, unsigned char *out, uint32_t *length);

/* Clears `table`, then fills it from the `length` bytes at `key`: the
 * structure followed by any bytes (kept as entry 4). Returns 1 when the
 * structure fits in `length` and every field is within its room; else 0,
 * with the table left cleared. */
ECPKI_API int Unpack_X509_PrivateKey(const unsigned char *key, int32_t length, X509PrivateKeyFields table);
/* Clears the five entries. */
ECPKI_API void End_X509_PrivateKey(X509PrivateKeyFields table);
/* Entry 0: the version content; at most 1 octet. */
ECPKI_API int Get_X509_PK_Version(const X509PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* Entry 1: d; at most 32 octets. */
ECPKI_API int Get_X509_PK_PrivateKey(const X509PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* Entry 2: the curve identifier's content octets; at most 9. */
ECPKI_API int Get_X509_PK_AlgorithmID(const X509PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* Entry 3: 00 04 X Y; at most 66 octets. */
ECPKI_API int Get_X509_PK_PublicKey(const X509PrivateKeyFields table, unsigned char *out, uint32_t *length);
/* Entry 4: the bytes after the structure, exactly as many as followed it in
 * the `length` given to Unpack_X509_PrivateKey (less than that length);
 * ECPKI_PK_NO_RESERVE when none. */
ECPKI_API int Get_X509_PK_Reserve(const X509PrivateKeyFields table, unsigned char *out, uint32_t *length);

/* ---- Utilities ------------------------------------------------------------ */

/* Stores the size of entry `index` (0-9) of a parsed certificate in *length
 * and copies the whole element (identifier octet on) to `out`, which needs
 * that size (at most the certificate's length; a null `out` asks for it
 * alone). Returns 1;
 * 0 for a null table, an index above 9 (nothing stored), a null `out` (a
 * size query) or an empty entry; ECPKI_X509_NO_EXTENSIONS for index 7 of a
 * certificate without extensions. */
ECPKI_API int GetX509Info_ASN1(const X509Fields table, uint32_t index, unsigned char *out, uint32_t *length);

/* Decodes the `count` content octets of an object identifier into its arcs
 * (the first octet gives the first two): at most 10 arcs of at most 10
 * octets each, computed modulo 2^32. Returns 1; 0 with nothing written for
 * a null pointer, a count below 1 or an identifier beyond those limits.
 * `arcs` needs room for 10. */
ECPKI_API int ChangeIdentifyToString_X509(const unsigned char *oid, int32_t count, uint32_t *arcs,
                                          uint32_t *arc_count);

/* 128 to the power n in 32 bits (0 from n = 5 on); 1 for n <= 0. */
ECPKI_API uint32_t Get128_NthPower(int32_t n);

/* Offset from `text` of the first occurrence of `marker` at or after
 * text + offset in the zero-terminated text; -1 when there is none or the
 * offset lies past the text's end. */
ECPKI_API int cert_search(const char *text, const char *marker, uint32_t offset);

/* Removes every CR and LF from the first `length` bytes of `text`, keeping
 * the order, zeroes the rest of those bytes and ends the text with a zero
 * byte: `text` needs length + 1 bytes when it holds no line break. A length
 * of 0 or below leaves an empty text. */
ECPKI_API void str_filter(char *text, int32_t length);

/* end: Certificate parser, signature values, EC private keys, utilities */

/* ===================================================================== */
/* Curve sessions, signing, verification, key pairs                      */
/* ===================================================================== */

/* Opens a crypto-device session on a curve: builds the parameter block of
 * the curve that `curve_selector` names (0 SM2, 1 ECC-192) and hands it to
 * ZEL_OpenSession. `handle_out` points to a pointer-sized handle variable.
 * Returns 1 with the handle stored; -1 when the device refuses the session
 * (or `handle_out` is null); -2 for any other selector, without a device
 * call. On -1 and -2 nothing is stored. */
ECPKI_API int cryplib_init(void **handle_out, int curve_selector);

/* Closes a session opened by cryplib_init; returns ZEL_CloseSession's
 * result unchanged. The handle is the device's own value and goes to it as
 * given, null included (the device refuses what it does not know). */
ECPKI_API int cryplib_exit(void *handle);

/* SM2 signature of a whole message through the device, in its own session.
 * `priv` is the private key d (32 bytes); `data`/`data_len` the message (the
 * device hashes it); `id`/`id_len` the SM2 user ID (a count of 0 is
 * allowed). On success writes r || s (64 bytes) at *raw_out, stores 64 in
 * *raw_len_out, writes the encoded signature (AlgorithmIdentifier
 * sm2-with-sm3, then the BIT STRING of SEQUENCE { INTEGER r, INTEGER s },
 * each INTEGER minimal DER: leading zero octets dropped, a 00 octet in front
 * of a top bit) at *der_out and returns its length: at most 89 bytes, 87 to
 * 89 unless r or s begins with a zero octet. Neither byte pointer is moved.
 * On a device failure returns -1 and writes nothing. Returns -1 before any
 * device call when priv, raw_out, raw_len_out or der_out is null, raw_out or
 * der_out holds null, or data or id is null with a nonzero count. */
ECPKI_API int Sign_X509(const unsigned char *priv, const unsigned char *data, uint32_t data_len,
                        const unsigned char *id, uint32_t id_len, unsigned char **raw_out,
                        uint32_t *raw_len_out, unsigned char **der_out);

/* ECC-192 signature (ECDSA with SHA-256) of a whole message, as Sign_X509
 * without a user ID: `priv` is d (24 bytes); writes r || s (48 bytes), stores
 * 48, writes the encoded signature (ecc192-signature, minimal INTEGERs; at
 * most 73 bytes, 71 to 73 unless r or s begins with a zero octet) and
 * returns its length, or -1 with nothing written. */
ECPKI_API int Sign_192_X509(const unsigned char *priv, const unsigned char *data, uint32_t data_len,
                            unsigned char **raw_out, uint32_t *raw_len_out, unsigned char **der_out);

/* Verifies an SM2 signature of a whole message through the device: `pub` is
 * X || Y (64 bytes), `id`/`id_len` the signer's user ID, `sig` the raw
 * signature r || s (64 bytes). Returns 0 when the signature is valid, -1
 * otherwise (an invalid signature and a device failure alike; a null pub or
 * sig, or a null data or id with a nonzero count, without a device call). */
ECPKI_API int Vrfy_X509(const unsigned char *pub, const unsigned char *data, uint32_t data_len,
                        const unsigned char *id, uint32_t id_len, const unsigned char *sig);

/* Verifies an ECC-192 signature: `pub` is X || Y (48 bytes), `sig` r || s
 * (48 bytes). Returns 0 when valid, -1 otherwise. */
ECPKI_API int Vrfy_192_X509(const unsigned char *pub, const unsigned char *data, uint32_t data_len,
                            const unsigned char *sig);

/* Has the device generate a new SM2 key pair and writes it to `out` (room
 * for 96 bytes) as X || Y || d, 32 bytes each. Returns 96, or -1 with `out`
 * untouched (a null `out` without a device call). */
ECPKI_API int create_sm2key_bin(unsigned char *out);

/* Has the device generate a new ECC-192 key pair and writes it to `out`
 * (room for 72 bytes) as X || Y || d, 24 bytes each. Returns 72, or -1 with
 * `out` untouched. */
ECPKI_API int create_ecc192key_bin(unsigned char *out);

/* end: Curve sessions, signing, verification, key pairs */

/* ===================================================================== */
/* Certificate building                                                  */
/* ===================================================================== */

/* One slot of a NameInfoTable: an encoded relative distinguished name in a
 * heap block of exactly `length` bytes, or {0, NULL} when empty. */
typedef struct NameInfo {
    uint32_t length;
    unsigned char *bytes;
} NameInfo;

/* The five attributes of a name, by index: 0 domainComponent (IA5String),
 * 1 countryName, 2 organizationName, 3 organizationalUnitName (all
 * PrintableString), 4 commonName (T61String). Whoever fills a slot with
 * SetName_Info_X509 frees its block. */
typedef NameInfo NameInfoTable[5];

/* The prepared identifier of one extension (Creat_Exten_Obj). */
typedef struct ExtenObj {
    uint32_t user_value;     /* the caller's value, stored, never read */
    uint32_t oid_len;        /* size of the OBJECT IDENTIFIER element in oid */
    unsigned char oid[100];  /* 06, one length octet, content */
} ExtenObj;

/* Writes the SubjectPublicKeyInfo of an SM2 public key X || Y (pub_len
 * bytes, 64 normally, no 04 prefix) at *out: SEQUENCE { SEQUENCE {
 * id-ecPublicKey, sm2-key }, BIT STRING 00 04 X Y }. out NULL asks for the
 * size alone. Returns the element's size (91 for a 64-byte key); the value
 * of *out afterwards carries no meaning. Returns -1 for pub_len above 195
 * or a NULL pub with a nonzero pub_len, writing nothing. */
ECPKI_API int32_t Set_Pubkey_X509(const unsigned char *pub, uint32_t pub_len, unsigned char **out);

/* The same for an ECC-192 key (48 bytes normally) with the curve identifier
 * ecc192-curve: 76 bytes for a 48-byte key. */
ECPKI_API int32_t Set_Pubkey_192_X509(const unsigned char *pub, uint32_t pub_len, unsigned char **out);

/* Encodes one relative distinguished name SET { SEQUENCE { type, value } }
 * for attribute `index` (0 to 4, see NameInfoTable) from value_len bytes of
 * value (at most 34), copied unchanged, into a heap block of exactly its
 * size stored in table[index]; the caller frees it. Returns 1 stored; 0 for
 * an index above 4 (nothing done); -1 when the block cannot be allocated, the
 * value is longer than 34 bytes, or table or value (with value_len > 0) is
 * NULL. */
ECPKI_API int SetName_Info_X509(NameInfoTable table, uint32_t index, const unsigned char *value,
                                uint32_t value_len);

/* Writes the Name SEQUENCE { dc, country, org, org_unit, common_name } (each
 * a zero-terminated text of at most 34 bytes; an empty text gives an empty
 * string) at out, which must hold 5 * 52 + 4 bytes, and stores its size in
 * *out_len. Returns 1 written; -1 when a text is NULL or longer than 34
 * bytes, or out or out_len is NULL, writing nothing. */
ECPKI_API int Total_Name_Info_X509(const char *dc, const char *country, const char *org, const char *org_unit,
                                   const char *common_name, unsigned char *out, uint32_t *out_len);

/* Writes Validity SEQUENCE { UTCTime, UTCTime } from two texts of the form
 * YYYYMMDDHHMMSSZ (exactly 15 characters: 14 digits and Z; the century is
 * dropped) at out (32 bytes) and stores its size. UTCTime reads its two
 * year digits as 1950 to 2049, so only those years can be written. Returns
 * 1 written; -2 when a year is before 1950 or after 2049; -1 when a text is
 * NULL or not a valid date and time in that form (a month 01-12, a day that
 * the month has, leap years counted, hour 00-23, minute and second 00-59),
 * or out or out_len is NULL. Nothing is written on failure. */
ECPKI_API int Time_Info_X509(const char *not_before, const char *not_after, unsigned char *out, uint32_t *out_len);

/* Converts a dotted object identifier text (at least three arcs, the first
 * 0, 1 or 2, the second at most 39, arcs at most 4294967294, no leading
 * zeros) to the whole OBJECT IDENTIFIER element 06 len content at out, of
 * at most `capacity` bytes (the one length octet bounds it to 129). Returns
 * 0 written; -1 text or out NULL or capacity 2 or less; -2 malformed text;
 * -3 does not fit. On -2 and -3 out[0] is set to 0. */
ECPKI_API int Oid_To_Asn1(const char *text, int capacity, unsigned char *out);

/* Prepares an extension identifier: stores user_value and the OBJECT
 * IDENTIFIER element of oid_text with its size. Returns 1; -1 when obj is
 * NULL or oid_text is not an identifier Oid_To_Asn1 accepts (oid_len is
 * then 0; a NULL oid_text leaves obj untouched). */
ECPKI_API int Creat_Exten_Obj(ExtenObj *obj, const char *oid_text, uint32_t user_value);

/* Writes Extension SEQUENCE { obj's identifier, OCTET STRING { IA5String
 * value } } at out (at most 206 bytes) from a zero-terminated value of at
 * most 98 characters, and stores its size. Returns 1 written; -1 when obj,
 * value, out or out_len is NULL, the value is longer than 98 characters or
 * obj->oid_len exceeds its area. */
ECPKI_API int Exten_Info_X509(const ExtenObj *obj, const char *value, unsigned char *out, uint32_t *out_len);

/* Writes the extensions field [3] { SEQUENCE { exts } } (outer octet A3)
 * around exts_len bytes (at most 508) of concatenated Extension elements at
 * out and stores its size. Returns 1 written; -1 when exts, out or out_len
 * is NULL or exts_len is above 508. */
ECPKI_API int Total_Exten_Info_X509(const unsigned char *exts, uint32_t exts_len, unsigned char *out,
                                    uint32_t *out_len);

/* Builds and signs a certificate in one call. version, serial: the field
 * values; pub (pub_len bytes, X || Y), issuer, subject, validity: DER pieces
 * copied unchanged; extensions: the [3] element or NULL for none.
 * curve_selector 0 signs with SM2 (sm2-with-sm3, sm2-key), 1 with ECC-192.
 * priv is the signer's d (32 or 24 bytes); for SM2 the big-endian bytes of
 * signer_serial without leading zeros are the user ID. Prints the
 * to-be-signed bytes as the "sign_data" trace on standard output (one
 * print_str_array dump; a library built with ECPKI_TRACE off prints
 * nothing), then writes the certificate, its signature integers minimal
 * DER, at out (at most 1117 bytes) and its size in
 * *out_len. Returns 1 written; -1 when pub, issuer, subject and validity are
 * all NULL, a NULL piece has a nonzero length, the selector is neither 0 nor
 * 1, pub_len is above 195, the to-be-signed part would exceed 1024 bytes, or
 * priv, out or out_len is NULL (nothing printed or written), or when the
 * device refuses to sign (nothing written). */
ECPKI_API int ZEL_Create_X509(uint32_t version, uint32_t serial, const unsigned char *pub, uint32_t pub_len,
                              const unsigned char *issuer, uint32_t issuer_len, const unsigned char *subject,
                              uint32_t subject_len, const unsigned char *extensions, uint32_t extensions_len,
                              const unsigned char *validity, uint32_t validity_len, int curve_selector,
                              const unsigned char *priv, uint32_t signer_serial, unsigned char *out,
                              uint32_t *out_len);

/* Prints a hex dump on standard output: the line "label(count) :" when label
 * is not NULL, then each byte as two upper-case digits, a space after every
 * 4th byte and a newline after every 32nd, and a final newline unless count
 * is a multiple of 32. The whole dump is written under the stream's lock
 * (flockfile), so dumps from several threads never interleave. A null
 * `bytes` with a count above 0 prints nothing, not even the label. */
ECPKI_API void print_str_array(const char *label, const unsigned char *bytes, int count);

/* Writes the to-be-signed certificate that ZEL_Create_X509 would sign for
 * the same arguments at out (at most 1024 bytes) and its size in *out_len;
 * prints nothing and calls no device. Returns 1 written; -1 for the
 * argument errors of ZEL_Create_X509. */
ECPKI_API int ZEL_Create_SignData_X509(uint32_t version, uint32_t serial, const unsigned char *pub,
                                       uint32_t pub_len, const unsigned char *issuer, uint32_t issuer_len,
                                       const unsigned char *subject, uint32_t subject_len,
                                       const unsigned char *extensions, uint32_t extensions_len,
                                       const unsigned char *validity, uint32_t validity_len, int curve_selector,
                                       unsigned char *out, uint32_t *out_len);

/* Encodes a raw signature r || s (64 bytes with selector 0, 48 with 1) as
 * signatureAlgorithm and signatureValue, exactly as the signing calls write
 * them (minimal INTEGERs), at out (at most 89 bytes for SM2, 73 for
 * ECC-192) and stores the size. Returns 1 written;
 * -1 when sig, out or out_len is NULL or sig_len does not match the
 * selector. */
ECPKI_API int ZEL_Create_SignValue_X509(const unsigned char *sig, uint32_t sig_len, unsigned char *out,
                                        uint32_t *out_len, int curve_selector);

/* Joins a to-be-signed certificate and an encoded signature into the
 * certificate SEQUENCE at out (tbs_len + sig_part_len + 6 bytes at most:
 * the header grows with the length, 4 bytes up to 65535 of content)
 * and stores its size. Returns 1 written; -1 when both tbs and sig_part are
 * NULL, a NULL piece has a nonzero length, or out or out_len is NULL. */
ECPKI_API int ZEL_Create_Com_X509(const unsigned char *tbs, uint32_t tbs_len, const unsigned char *sig_part,
                                  uint32_t sig_part_len, unsigned char *out, uint32_t *out_len);

/* Writes a generated key pair X || Y || d (96 bytes for selector 0, 72 for
 * 1; key_len is not examined) as an EC private key { 1, d, [0] curve,
 * [1] BIT STRING 00 04 X Y } at out (121 or 98 bytes) and stores its size.
 * Returns 1 written; -1 key, out or out_len NULL; -2 selector neither 0
 * nor 1. */
ECPKI_API int ZEL_Create_PK_X509(const unsigned char *key, uint32_t key_len, int curve_selector, unsigned char *out,
                                 uint32_t *out_len);

/* end: Certificate building */

/* ===================================================================== */
/* Base64 and PEM files                                                  */
/* ===================================================================== */

/* The four PEM boundary lines, read afresh by every Write_Cert_Key_Pem; a
 * host may point them at other texts. Initially "-----BEGIN CERTIFICATE-----",
 * "-----END CERTIFICATE-----", "-----BEGIN EC PRIVATE KEY-----" and
 * "-----END EC PRIVATE KEY-----". */
ECPKI_API extern const char *cert_begin;
ECPKI_API extern const char *cert_end;
ECPKI_API extern const char *key_begin;
ECPKI_API extern const char *key_end;

/* Base64 (standard alphabet, "=" padding) of in_len bytes. *out_len holds
 * the capacity of out on entry. out NULL: stores the needed length
 * 4 * ((in_len + 2) / 3) and returns 0. Returns -1, writing nothing, when the
 * needed length exceeds the capacity, in_len is negative, in is NULL with
 * in_len > 0 or out_len is NULL. Otherwise writes the characters (no
 * terminator), stores their count and returns it. */
ECPKI_API int32_t EncodeBase64(const unsigned char *in, int32_t in_len, char *out, int32_t *out_len);

/* Decodes an unbroken run of in_len Base64 characters; characters outside
 * the alphabet count as 0. The needed length, from the count c of characters
 * before the trailing "=", is 3 * (c / 4) + (c % 4 + 1) / 2. Size query,
 * capacity and results as for EncodeBase64. */
ECPKI_API int32_t DecodeBase64(const char *in, int32_t in_len, unsigned char *out, int32_t *out_len);

/* Writes the certificate (cert_len bytes of DER, at most 3072) and the EC
 * private key (key_len bytes, at most 768) as one PEM file at path: for each
 * given block (pointer non-NULL, length non-zero; certificate first) the
 * begin line, the Base64 in lines of 64 characters and the end line, each
 * ending in LF. With neither the file is created empty. The key is not
 * encrypted, so the file gets mode 0600 whatever the umask: it is written
 * to a temporary file beside path ("<path>.XXXXXX"), synced, closed and
 * renamed over path only when complete (a symbolic link at path is
 * replaced, not followed). Returns 0 when the whole file is in place; -1
 * when it cannot be created, written, synced, closed or renamed (a missing
 * or unwritable directory, a full device, a file-size limit: the
 * temporary file is removed and an existing file at path keeps its
 * content), or (nothing touched) when path is NULL or empty, a block or
 * the whole file (4096 bytes) is too large or a needed boundary pointer is
 * NULL. */
ECPKI_API int Write_Cert_Key_Pem(const char *path, const unsigned char *cert, uint32_t cert_len,
                                 const unsigned char *key, uint32_t key_len);

/* end: Base64 and PEM files */

/* ===================================================================== */
/* Certificate checks                                                    */
/* ===================================================================== */

/* The two parts of a certificate: 0 the TBSCertificate element, 1 what
 * follows it inside the Certificate (signatureAlgorithm and signatureValue
 * together). */
typedef DerField CheckFields[2];

/* Splits a certificate into its signed part and signature. Returns 1 when
 * the Certificate element spans exactly `length` bytes, else 0; the entries
 * that lie within the given bytes are filled either way (an entry that
 * would reach past them stays empty). Tags are not examined. */
ECPKI_API int UnPack_CHECK_X509(const unsigned char *certificate, uint32_t length, CheckFields fields);

/* Clears both entries. */
ECPKI_API void End_CHECK_X509(CheckFields fields);

/* Copies the whole TBSCertificate element (entry 0) to buffer and stores its
 * size. Returns 1, or 0 when the entry is empty (nothing written). */
ECPKI_API int Get_X509_Check_Info(const CheckFields fields, unsigned char *buffer, uint32_t *length);

/* Copies entry 1 (signatureAlgorithm and signatureValue) to buffer and
 * stores its size. Returns 1, or 0 when the entry is empty. */
ECPKI_API int Get_X509_Check_Sig_Info(const CheckFields fields, unsigned char *buffer, uint32_t *length);

/* Verifies the user certificate's signature with the CA certificate's public
 * key (curve_selector 0 SM2, the CA's serialNumber content as the user ID;
 * 1 ECC-192). r and s are read at the selected curve's width whatever their
 * encoded length (minimal DER or full width). Returns 1 valid; -1 a
 * certificate does not parse or is larger than the checks accept (signed
 * part 4096 bytes, serial content 30, key and signature 150), or the
 * selector is neither 0 nor 1; -2 the signature does not verify. */
ECPKI_API int ZEL_Check_UserCert_by_CACert(const unsigned char *user_cert, uint32_t user_len,
                                           const unsigned char *ca_cert, uint32_t ca_len, int curve_selector);

/* Proves that an EC private key belongs to a certificate: signs the whole
 * certificate DER with the key and verifies with the certificate's public
 * key (SM2: the certificate's serial content as user ID of both). Returns 1
 * it verifies; -1 the certificate or key does not parse or exceeds the work
 * areas, or the selector is neither 0 nor 1; -2 verification fails; -3
 * signing fails. */
ECPKI_API int ZEL_Match_Pub_Pri_key(const unsigned char *cert, uint32_t cert_len, const unsigned char *key,
                                    uint32_t key_len, int curve_selector);

/* Compares the public key stored in an EC private key with the
 * certificate's, byte for byte. Returns 0 equal; -1 different, or the
 * certificate or key does not parse or lacks a public key. */
ECPKI_API int check_key(const unsigned char *cert, uint32_t cert_len, const unsigned char *key, uint32_t key_len);

/* end: Certificate checks */

#ifndef ECPKI_NO_CRYPTO_PRIMITIVES
/* ===================================================================== */
/* Hashes and block ciphers                                              */
/* ===================================================================== */

/* Streaming SHA-1 context. Lives on the caller's stack; SHA1_Init zeroes it
 * whole, so `block` is all zeros whenever `block_used` is 0. */
typedef struct SHA1_CTX {
    uint32_t state[5];        /* chaining value H0..H4 */
    uint32_t bit_count_low;   /* low 32 bits of the message bits hashed so far */
    uint32_t bit_count_high;  /* high 32 bits of that count */
    unsigned char block[64];  /* input bytes not yet compressed */
    uint32_t block_used;      /* valid bytes in `block`, 0..63 between calls */
} SHA1_CTX;

/* Zeroes the whole context and loads the SHA-1 initial hash value. Returns 1;
 * 0 for a null ctx. */
ECPKI_API int SHA1_Init(SHA1_CTX *ctx);

/* Hashes `len` bytes at `data` (which may be null only when len is 0).
 * Runs of whole 64-byte blocks are compressed straight from `data`.
 * Returns 1; a length of 0 returns 1 and leaves the context untouched.
 * Returns 0, touching nothing, for a null ctx or a null data with len > 0. */
ECPKI_API int SHA1_UPDATE(SHA1_CTX *ctx, const unsigned char *data, uint32_t len);

/* Completes the hash and writes the 20-byte digest to `out`. The chaining
 * value and bit count stay in the context; hashing another message needs a
 * new SHA1_Init. Returns 1; 0, touching nothing, when out or ctx is null. */
ECPKI_API int SHA1_FINAL(unsigned char *out, SHA1_CTX *ctx);

/* One-shot SHA-1 of `len` bytes at `data` into the 20 bytes at `out`.
 * `out` may be `data` itself: all input is consumed before the digest is
 * written. Returns `out`; null, writing nothing, when `out` is null or
 * `data` is null with a nonzero `len`. */
ECPKI_API unsigned char *sha1(const unsigned char *data, uint32_t len, unsigned char *out);

/* One-shot SHA-256 of `len` bytes at `data` into the 32 bytes at `out`.
 * A null `data` or a zero `len` hashes the empty message; a null `out`
 * writes nothing. Returns 0 in every case. */
ECPKI_API int mhash_sha256_1(const unsigned char *data, uint32_t len, unsigned char *out);

/* Builds an RC2 key schedule (64 16-bit words, word i made of expansion
 * bytes 2i and 2i+1, little-endian) from `len` key bytes and `bits`
 * effective key bits (0 means 1024). Requires 0 < len <= 128 and
 * 0 <= bits <= 1024: a violation is a programming error that prints the
 * failed condition to stderr and aborts the process, in every build.
 * The cipher functions below return nothing: given a null pointer (where they
 * have something to do) they return at once, reading and writing nothing. */
ECPKI_API void rc2_keyschedule(uint16_t xkey[64], const unsigned char *key, unsigned int len, int bits);

/* Encrypts one 8-byte block with an RC2 schedule; `in` and `out` may be the
 * same buffer. */
ECPKI_API void rc2_encrypt(const uint16_t xkey[64], const unsigned char *in, unsigned char *out);

/* Decrypts one 8-byte block with an RC2 schedule; note the output comes
 * before the input. `in` and `out` may be the same buffer. */
ECPKI_API void rc2_decrypt(const uint16_t xkey[64], unsigned char *out, const unsigned char *in);

/* RC2-CBC encryption of `len` bytes from `in` to `out`, chaining from the 8
 * bytes at `iv` (only read). A final partial block is padded with zero
 * plaintext bytes, so `out` needs 8 * ceil(len / 8) bytes. `in` and `out`
 * may be the same buffer. len <= 0 writes nothing. */
ECPKI_API void rc2_encrypt_cbc(const uint16_t xkey[64], const unsigned char *in, int len,
                               const unsigned char *iv, unsigned char *out);

/* RC2-CBC decryption: `in` holds 8 * ceil(len / 8) bytes of whole blocks,
 * exactly `len` bytes are written to `out`, and `iv` (the chaining register)
 * ends holding the last ciphertext block read. len <= 0 does nothing. */
ECPKI_API void rc2_decrypt_cbc(const uint16_t xkey[64], const unsigned char *in, int len,
                               unsigned char *iv, unsigned char *out);

/* Builds one DES key schedule (32 words, two per round, in the order the
 * rounds are applied) from the 8-byte key; parity bits are ignored.
 * mode 1 gives the decryption order, any other value the encryption order. */
ECPKI_API void deskey(const unsigned char key[8], int mode, uint32_t schedule[32]);

/* Copies the 32-word schedule `from` into `to`. */
ECPKI_API void usekey(const uint32_t from[32], uint32_t to[32]);

/* Copies the 32-word schedule `from` into `to` (argument order opposite to
 * usekey). */
ECPKI_API void cpkey(uint32_t to[32], const uint32_t from[32]);

/* Builds the three triple-DES schedules from a 24-byte key K1 | K2 | K3.
 * mode 0 makes Ddes compute E(K3, D(K2, E(K1, x))), mode 1 the inverse
 * D(K1, E(K2, D(K3, x))). Other modes are not supported. */
ECPKI_API void des3key(const unsigned char key[24], int mode, uint32_t first[32],
                       uint32_t second[32], uint32_t third[32]);

/* Runs one 8-byte block through the first, second and third schedule in that
 * order; `in` and `out` may be the same buffer. */
ECPKI_API void Ddes(const unsigned char in[8], unsigned char out[8], const uint32_t first[32],
                    const uint32_t second[32], const uint32_t third[32]);

/* Triple-DES CBC encryption of `len` bytes, same rules as rc2_encrypt_cbc:
 * `iv` only read, a final partial block padded with zero plaintext bytes,
 * 8 * ceil(len / 8) bytes written, len <= 0 writes nothing. Schedules from
 * des3key mode 0. */
ECPKI_API void des_3key_encrypt_cbc(const unsigned char *in, int len, const unsigned char *iv,
                                    unsigned char *out, const uint32_t first[32],
                                    const uint32_t second[32], const uint32_t third[32]);

/* Triple-DES CBC decryption, same rules as rc2_decrypt_cbc: `in` holds whole
 * blocks, exactly `len` bytes are written, `iv` ends holding the last
 * ciphertext block. len <= 0 does nothing. Schedules from des3key mode 1. */
ECPKI_API void des_3key_decrypt_cbc(const unsigned char *in, int len, unsigned char *iv,
                                    unsigned char *out, const uint32_t first[32],
                                    const uint32_t second[32], const uint32_t third[32]);

/* end: Hashes and block ciphers */
#endif /* ECPKI_NO_CRYPTO_PRIMITIVES */

/* ===================================================================== */
/* Password-based protection: key derivation, MAC, salts, PBE            */
/* ===================================================================== */

/* --- Key derivation (PKCS#12 password-to-key, SHA-1, u = 20, v = 64) --- */

/* Multi-precision unsigned integer: 18 limbs (576 bits), limb 0 least
 * significant. `used` is the number of significant limbs (0 for zero);
 * limbs at or above `used` may hold stale values. */
typedef struct mint {
    uint32_t limbs[18];
    int32_t used;
} mint;

/* The iteration cap: no derivation runs with a count above
 * ECPKI_MAX_ITERATIONS, 1048576 (2^20) unless the library was built with
 * another value of the CMake cache setting of that name (2048 to
 * 2147483647). Every function below that takes a count refuses a larger
 * one before it derives anything, and so do the PKCS#12 writer (which
 * does not write such a count) and reader (which refuses a file that holds
 * one): a file's counts are read before anything in it is authenticated. */

/* Derives `out_len` bytes for the purpose `id` (1 cipher key, 2 IV, 3 MAC
 * key) from a password and salt. `password` is an 8-bit text of
 * `password_len` characters (-1: up to its terminating zero); it is turned
 * into a big-endian BMPString with a two-byte zero terminator. A null
 * password derives with an empty password part, which differs from the
 * empty text "". Iteration counts below 2 mean one hash. Passwords and salts
 * of any length are accepted. Needs `out_len` >= 1 bytes at `out`.
 * Returns 1 on success, 0 on failure (no memory, a null buffer with a
 * nonzero length, a password length below -1, `out_len` < 1, or a count
 * above the iteration cap, refused with nothing written). */
ECPKI_API int pass_gen_key(const char *password, int32_t password_len,
                           const unsigned char *salt, uint32_t salt_len,
                           int32_t iterations, int32_t id,
                           unsigned char *out, int32_t out_len);

/* The derivation of pass_gen_key on a password already in BMP form:
 * `bmp_len` bytes at `bmp` (null allowed when `bmp_len` is 0), used as
 * given. Returns 1 on success, 0 on failure (no memory, a null buffer with
 * a nonzero length, `out_len` < 1, or a count above the iteration cap); on
 * failure `out` may hold part of the derived bytes, except for a refused
 * count, which writes nothing. */
ECPKI_API int unicode_gen_key(const unsigned char *bmp, uint32_t bmp_len,
                              const unsigned char *salt, uint32_t salt_len,
                              int32_t iterations, unsigned char id,
                              unsigned char *out, int32_t out_len);

/* Converts `len` characters of `text` (-1: up to its terminating zero) into
 * a big-endian BMPString: each character c becomes 0x00, c, followed by
 * 0x00, 0x00. Returns a new buffer of 2 * (len + 1) bytes that the caller
 * releases with free(), and stores it and its length through `out` and
 * `out_len` where those are not null. Returns null, storing nothing, when
 * memory runs out, `text` is null or `len` is below -1. */
ECPKI_API unsigned char *ascii_to_unicode(const char *text, int32_t len,
                                          unsigned char **out, uint32_t *out_len);

/* Reads `count` big-endian bytes into `m` (all limbs cleared first, `used`
 * set). Returns 0; 1 without touching `m` when `count` exceeds 72 bytes or
 * a pointer is null. */
ECPKI_API int octetstring_to_mint_c(const unsigned char *bytes, uint32_t count, mint *m);

/* Writes the value of `m` big-endian without leading zero bytes (nothing for
 * zero) and stores the byte count. Returns 0; 1 writing nothing when the
 * value needs more than `max` bytes, `m` is malformed or a pointer is null. */
ECPKI_API int mint_to_octetstring_c(const mint *m, uint32_t max,
                                    unsigned char *out, uint32_t *count);

/* Copies the first `used` limbs and `used` of `src` into `dst`. Returns 0;
 * 1 when `src` is malformed or a pointer is null. */
ECPKI_API int mint_copy_c(mint *dst, const mint *src);

/* Sets `used` from the highest nonzero limb among limbs 0 to k - 1 (0 when
 * all are zero). Returns 0; 1 when k is outside 0..18 or `m` is null. */
ECPKI_API int mint_adjust_len_c(mint *m, int32_t k);

/* sum = a + b exactly; `sum` may be `a` or `b`. The sum's `used` is the
 * larger `used` of the two, plus one when a carry leaves the top limb.
 * Returns 0; 1 leaving `sum` untouched when the sum would not fit in 18
 * limbs, an operand is malformed or a pointer is null. */
ECPKI_API int mint_add_c(const mint *a, const mint *b, mint *sum);

/* The number of significant bits of `m`: 32 * (used - 1) plus the bit
 * length of the top limb; 0 for zero; -1 when `m` is malformed or null. */
ECPKI_API int32_t get_mint_bit_len_c(const mint *m);

/* --- Integrity MAC (HMAC-SHA-1 under a password-derived key) --- */

/* HMAC-SHA-1 of `data_len` bytes under a key of `key_len` bytes (a key
 * longer than 64 bytes is hashed first); writes the first `out_len` bytes
 * of the 20-byte MAC to `out`. Returns 0 on success; -1 writing nothing
 * when `out_len` exceeds 20 or a buffer is null with a nonzero length. */
ECPKI_API int SHA1_HMAC(const unsigned char *data, uint32_t data_len,
                        const unsigned char *key, uint32_t key_len,
                        unsigned char *out, uint32_t out_len);

/* The PKCS#12 MAC of `data_len` bytes: a 20-byte key derived from the
 * password (see pass_gen_key; `password_len` -1 means up to its zero), the
 * salt and the iteration count (0 taken as 1) with purpose 3, then
 * HMAC-SHA-1. Needs 20 bytes at `mac`. Returns 1 with the MAC written and
 * 20 stored through `mac_len`; 0 on failure, storing nothing (a count above
 * the iteration cap is a failure). */
ECPKI_API int Gen_Mac_key(const unsigned char *data, uint32_t data_len,
                          const unsigned char *salt, uint32_t salt_len,
                          const char *password, int32_t password_len,
                          int32_t iterations, unsigned char *mac, uint32_t *mac_len);

/* Recomputes the PKCS#12 MAC of `data_len` bytes (as Gen_Mac_key) and
 * compares it with the `expected_len` bytes at `expected`. Returns 1 when
 * they match, 0 otherwise (null or empty expected MAC, a length other than
 * 20, a count above the iteration cap, a failed computation or a
 * mismatch). */
ECPKI_API int Verify_Mac(const unsigned char *expected, uint32_t expected_len,
                         const unsigned char *data, uint32_t data_len,
                         const unsigned char *salt, uint32_t salt_len,
                         int32_t iterations, const char *password, int32_t password_len);

/* --- Salts --- */

/* A hash request for hash_byte_1. */
typedef struct HashDesc {
    uint32_t type;         /* 1: SHA-256; nothing else is served */
    unsigned char *data;   /* the bytes to hash */
    uint32_t reserved;     /* set to 0; not read */
    uint32_t length;       /* number of bytes at data */
} HashDesc;

/* Fills `count` bytes at `out` from the salt generator: a seed-and-date-
 * vector construction with SHA-256 mixing, seeded at every call from the
 * operating system's random source (getrandom(), else /dev/urandom) mixed
 * with the time and a process-wide draw counter; for salts, not for keys.
 * The C library's rand() state is not used or changed. Returns 0; -1
 * writing nothing when `out` is null and `count` is not 0; -1 with the
 * `count` bytes at `out` cleared to zero when the system's random source
 * cannot be read (no salt is ever made from the clock alone, so the
 * PKCS#12 writers then fail and write no file). May block early in boot,
 * until the kernel's random pool is first initialised. */
ECPKI_API int gen_random_1(unsigned char *out, uint32_t count);

/* With desc->type 1: writes the SHA-256 of desc->length bytes at desc->data
 * to the 32 bytes at `out` and returns 32. Any other type, a null pointer,
 * or null data with a nonzero length: writes nothing and returns 0. */
ECPKI_API int hash_byte_1(const HashDesc *desc, unsigned char *out);

/* The current calendar time in seconds, also stored through `t` when it is
 * not null. */
ECPKI_API time_t ecc_time_1(time_t *t);

/* --- Password-based encryption: CBC with PKCS#5 padding --- */
/* All four take (in, in_len, iv, iv_len, key, key_len, out, out_len); iv is
 * 8 bytes and iv_len is not read. The encrypting pair needs in_len + 8
 * bytes at `out`, stores in_len + p (p = 1..8 pad bytes) and leaves iv as
 * it was. The decrypting pair needs in_len bytes at `out`, stores in_len - p
 * where p is the last decrypted byte (0 keeps the whole last block) and
 * leaves the last ciphertext block in iv. Each returns 1 on success and 0,
 * writing nothing (not even iv), when no memory is left, an argument is
 * refused (encrypting: in_len above 2^31 - 9; decrypting: in_len not a
 * positive multiple of 8 or above 2^31 - 1, or a last decrypted byte above
 * 8) or a buffer is null. */

/* RC2 with `key_len` key bytes (1 to 128) and 8 * key_len effective bits;
 * pbeWithSHAAnd40BitRC2-CBC uses a 5-byte key. */
ECPKI_API uint32_t p12_rc2_cbc_encrypt(const unsigned char *in, uint32_t in_len,
                                       const unsigned char *iv, uint32_t iv_len,
                                       const unsigned char *key, uint32_t key_len,
                                       unsigned char *out, uint32_t *out_len);
ECPKI_API uint32_t p12_rc2_cbc_decrypt(const unsigned char *in, uint32_t in_len,
                                       unsigned char *iv, uint32_t iv_len,
                                       const unsigned char *key, uint32_t key_len,
                                       unsigned char *out, uint32_t *out_len);

/* Three-key triple DES (EDE) with a 24-byte key; key_len is not read. */
ECPKI_API uint32_t p12_3des_cbc_encrypt(const unsigned char *in, uint32_t in_len,
                                        const unsigned char *iv, uint32_t iv_len,
                                        const unsigned char *key, uint32_t key_len,
                                        unsigned char *out, uint32_t *out_len);
ECPKI_API uint32_t p12_3des_cbc_decrypt(const unsigned char *in, uint32_t in_len,
                                        unsigned char *iv, uint32_t iv_len,
                                        const unsigned char *key, uint32_t key_len,
                                        unsigned char *out, uint32_t *out_len);

/* end: Password-based protection: key derivation, MAC, salts, PBE */

/* ===================================================================== */
/* PKCS#12 writer                                                        */
/* ===================================================================== */

/* The one PKCS#12 form the library writes: a PFX (version 3) whose
 * AuthenticatedSafe holds the certificate bags encrypted with
 * pbeWithSHAAnd40BitRC2-CBC and a pkcs8ShroudedKeyBag encrypted with
 * pbeWithSHAAnd3-KeyTripleDES-CBC, with an HMAC-SHA-1 MacData over the
 * AuthenticatedSafe. The layer functions below build its pieces; each writes
 * at the address *out holds on entry, leaves *out unchanged and stores the
 * size written in *out_len. Their passwords are zero-terminated 8-bit texts;
 * a null password derives with an empty password part (see pass_gen_key).
 * Inputs larger than the fixed work areas stated per function are refused
 * with the function's failure result, never truncated. */

/* Inside of one certificate SafeBag without its SEQUENCE header and without
 * attributes: OBJECT IDENTIFIER certBag, then [0] { CertBag { x509Certificate,
 * [0] { OCTET STRING cert } } }. Needs cert (at most 996 bytes) and room for
 * cert_len + 41 bytes at *out. Returns 0; -1 for a null argument or a
 * certificate that does not fit. */
ECPKI_API int pack_cert(const unsigned char *cert, uint32_t cert_len, unsigned char **out,
                        uint32_t *out_len);

/* The certificate SafeContents: the user certificate's bag with the
 * attributes localKeyId (SHA-1 of the certificate) and, when friendly_name
 * is not null, friendlyName (BMPString of its 8-bit characters, at most 125),
 * then, when ca is not null and ca_len is not 0, the CA certificate's bag
 * without attributes. The user bag may hold at most 940 bytes of certificate
 * without a name (19 bytes less with a one-character name, about 2 more for
 * each further character: 667 with a 125-character name), the CA bag 979;
 * the result is at most 2048 bytes. Returns 0; -1 for a null user
 * certificate, null out/out_len, or inputs that do not fit. */
ECPKI_API int pack_usercert_cacert(const unsigned char *cert, uint32_t cert_len,
                                   const unsigned char *ca, uint32_t ca_len,
                                   const char *friendly_name, unsigned char **out,
                                   uint32_t *out_len);

/* Encrypts a certificate SafeContents (at most 1967 bytes) under the
 * password with pbeWithSHAAnd40BitRC2-CBC (fresh 8-byte salt, the given
 * iteration count, at most the iteration cap) and writes the
 * id-encryptedData ContentInfo (at most 2048 bytes). Returns 1; 0 when
 * safe, out or out_len is null, the input does not fit, the count is above
 * the cap, or the derivation or encryption fails. */
ECPKI_API int pack_en_cert(const unsigned char *safe, uint32_t safe_len, const char *password,
                           uint32_t iterations, unsigned char **out, uint32_t *out_len);

/* Turns an EC private key (the 121- or 98-byte ECPrivateKey) into a PKCS#8
 * PrivateKeyInfo: version 0, { id-ecPublicKey, the key's curve }, OCTET
 * STRING of the ECPrivateKey without its [0] parameters: 138 bytes for SM2,
 * 114 for ECC-192 keys; needs room for 400 bytes. Returns 0; -1 when the key
 * does not parse or does not fit, or an argument is null. */
ECPKI_API int pack_key(const unsigned char *key, uint32_t key_len, unsigned char **out,
                       uint32_t *out_len);

/* Encrypts a PrivateKeyInfo (at most 255 bytes) under the password with
 * pbeWithSHAAnd3-KeyTripleDES-CBC (fresh 8-byte salt, the given iteration
 * count, at most the iteration cap) and writes the inside of the shrouded
 * key SafeBag without its SEQUENCE header and attributes: OBJECT IDENTIFIER
 * pkcs8ShroudedKeyBag, then [0] { EncryptedPrivateKeyInfo } (at most 311
 * bytes). Returns 1; 0 when p8, out or out_len is null, the input does not
 * fit, the count is above the cap, or the derivation or encryption
 * fails. */
ECPKI_API int pack_en_key(const unsigned char *p8, uint32_t p8_len, const char *password,
                          uint32_t iterations, unsigned char **out, uint32_t *out_len);

/* The MacData over an AuthenticatedSafe: HMAC-SHA-1 under the key derived
 * from the password, a fresh 8-byte salt and mac_iterations (written only
 * when 2 or more; 0 means 1). At most 110 bytes. Returns 0; -1 for a count
 * below 0 or above the iteration cap, a null safe, out or out_len, or when
 * the MAC cannot be computed. */
ECPKI_API int set_hash_mac(const unsigned char *safe, uint32_t safe_len, const char *password,
                           int32_t mac_iterations, unsigned char **out, uint32_t *out_len);

/* Writes the PKCS#12 file at path: the user certificate, optionally its CA
 * certificate (ca null or ca_len 0: none) and the certificate's EC private
 * key, protected by password; friendly_name (null: none) names both the
 * certificate and the key bag. iterations is the count of both encryptions
 * (0 selects 2048); mac_iterations the MAC count (0 selects 1); neither may
 * exceed the iteration cap (ECPKI_MAX_ITERATIONS, by default 1048576, see
 * pass_gen_key), which also refuses every count of 2^31 and above. The file is
 * at most 3072 bytes and is only created once everything is built: with
 * mode 0600 whatever the umask, as a temporary file beside path
 * ("<path>.XXXXXX") that is synced, closed and renamed over path only when
 * complete (a symbolic link at path is replaced, not followed). When it
 * cannot be created, written, synced, closed or renamed (a missing or
 * unwritable directory, a full device, a file-size limit), the temporary
 * file is removed and an existing file at path keeps its content. Every
 * salt comes from gen_random_1; without the system's random source no file
 * is written.
 * Returns 1 when the file has been written; 0 when cert, key, password or
 * path is null (nothing done); -1 when the key does not belong to the
 * certificate or either does not parse, the MAC count is below 0, a count
 * is above the iteration cap (no file then), an input does not fit, a
 * building step fails, or the file cannot be written. */
ECPKI_API int ZEL_ParseX509ToP12(const unsigned char *cert, uint32_t cert_len,
                                 const unsigned char *key, uint32_t key_len,
                                 const unsigned char *ca, uint16_t ca_len, const char *path,
                                 const char *password, const char *friendly_name,
                                 uint32_t iterations, int32_t mac_iterations);

/* end: PKCS#12 writer */

/* ===================================================================== */
/* PKCS#12 reader                                                        */
/* ===================================================================== */

/* Readers of the PKCS#12 form that ZEL_ParseX509ToP12 writes. They follow
 * its fixed nesting by lengths alone (no identifier is compared, and no tag
 * but those of the inner EC private key, see P8toP12_PriKey), read definite
 * lengths of at most two length octets, and never step
 * outside the data they are given: a walk that does not fit fails. Tables
 * point into the parsed buffer and own nothing; an entry with a null start
 * is empty. */

/* PFX: 0 version, 1 authSafe content type, 2 AuthenticatedSafe, 3 MacData. */
typedef DerField PfxFields[4];
/* AuthenticatedSafe: 0 id-encryptedData content type, 1 its encrypted
 * content type, 2 RC2 AlgorithmIdentifier, 3 encryptedContent [0], 4 content
 * type of the key ContentInfo, 5 bagId of the key bag, 6 triple-DES
 * AlgorithmIdentifier, 7 encryptedData OCTET STRING, 8 bagAttributes SET. */
typedef DerField AuthSafeFields[9];
/* PrivateKeyInfo contents: 0 version, 1 privateKeyAlgorithm, 2 privateKey. */
typedef DerContent P8KeyFields[3];

/* Splits the PFX of `length` bytes and copies the four elements of the
 * table whole into version (room for 10 bytes), type (32), safe (3072) and
 * mac (1024), storing their sizes. Returns 1 when the PFX's encoded size is
 * exactly `length`; 0 when it differs (table and copies made), and 0 with
 * the table cleared and nothing copied when the walk does not fit in the
 * data or an element exceeds its copy's room. */
ECPKI_API uint32_t UnPack_P12(const unsigned char *buffer, uint32_t length,
                              unsigned char *version, uint32_t *version_len,
                              unsigned char *type, uint32_t *type_len,
                              unsigned char *safe, uint32_t *safe_len,
                              unsigned char *mac, uint32_t *mac_len, PfxFields table);
/* Clears the table. */
ECPKI_API void End_P12(PfxFields table);

/* Splits the AuthenticatedSafe of `length` bytes into the table. Returns 1
 * when its encoded size is exactly `length`; 0 when it differs (table
 * filled), and 0 with the table cleared when the walk does not fit. */
ECPKI_API uint32_t UnPack_AUTH_SAFE_BAG(const unsigned char *buffer, uint32_t length,
                                        AuthSafeFields table);
/* Clears the table. */
ECPKI_API void End_AUTH_SAFE_BAG(AuthSafeFields table);

/* Value getters. Each reports one element: its identifier octet in *tag,
 * its content length in *len, and its content octets copied to out when the
 * length is not 0. Each copies at most the room stated with it (the sizes of
 * the reader's own work areas), and out needs that room; an element with
 * more content is refused with 0 and nothing written, not even *len or
 * *tag. They read only the entry named, of whatever table they get, and
 * stay inside that entry's element. Return 1; 0 when the entry is empty,
 * the element is not found inside it, or it exceeds the room, or the table
 * is null. A null out, len or tag is skipped: a null out with len given
 * reports the length alone. */
/* PfxFields 0: the version INTEGER (at most 8 bytes). */
ECPKI_API uint32_t GetVersion_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);
/* PfxFields 1: the authSafe content type (OID content, at most 32 bytes). */
ECPKI_API uint32_t GetP7DataID_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                   unsigned char *tag);
/* AuthSafeFields 0: the id-encryptedData content type (at most 32 bytes). */
ECPKI_API uint32_t GetP7EnDataID_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                     unsigned char *tag);
/* AuthSafeFields 1: the content type of the EncryptedContentInfo (at most
 * 32 bytes). */
ECPKI_API uint32_t GetP7DataID_1_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                     unsigned char *tag);
/* AuthSafeFields 2: the algorithm (OID content, at most 32 bytes), salt (at
 * most 16) and iteration count (INTEGER content, at most 12) of the
 * certificate encryption. */
ECPKI_API uint32_t GetRc2Alg_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                 unsigned char *tag);
ECPKI_API uint32_t GetRc2Salt_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);
ECPKI_API uint32_t GetRc2Iter_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);
/* AuthSafeFields 3: the certificate ciphertext (tag 0x80, at most 3072
 * bytes). */
ECPKI_API uint32_t GetCertData_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                   unsigned char *tag);
/* AuthSafeFields 4: the content type of the key ContentInfo (at most 32
 * bytes). */
ECPKI_API uint32_t GetP7DataID_2_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                     unsigned char *tag);
/* AuthSafeFields 5: the bagId of the key bag (at most 32 bytes). */
ECPKI_API uint32_t Get8ShroudedKeyBagID_P12(const DerField *table, unsigned char *out,
                                            uint32_t *len, unsigned char *tag);
/* AuthSafeFields 6: the algorithm (at most 32 bytes), salt (at most 16) and
 * iteration count (at most 12) of the key encryption. */
ECPKI_API uint32_t Get3DesAlg_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);
ECPKI_API uint32_t Get3DesSalt_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                   unsigned char *tag);
ECPKI_API uint32_t Get3DesIter_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                   unsigned char *tag);
/* AuthSafeFields 7: the key ciphertext (tag 0x04, at most 1024 bytes). */
ECPKI_API uint32_t GetPrikeyData_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                     unsigned char *tag);
/* PfxFields 3: the MAC digest algorithm (at most 32 bytes), the MAC value
 * (at most 64), the MAC salt (at most 16) and the MAC iteration count (at
 * most 12; the default 1 as 02 01 01 when the MacData has none). */
ECPKI_API uint32_t GetMacAlg_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                 unsigned char *tag);
ECPKI_API uint32_t GetMacValue_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                   unsigned char *tag);
ECPKI_API uint32_t GetMacSalt_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);
ECPKI_API uint32_t GetMacIter_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                  unsigned char *tag);

/* Attribute getters over the key bag's bagAttributes (AuthSafeFields 8). */
/* Stores the number of attributes (when count is not null). Returns 1;
 * 0x11000006 when entry 8 is empty; 0 when an attribute does not fit in the
 * SET or the table is null. */
ECPKI_API uint32_t Get_Attr_Count_P12(const DerField *table, uint32_t *count);
/* Skips `index` attributes and reports the next one's type OBJECT
 * IDENTIFIER (at most 32 bytes at type) and the first element of its value
 * SET (at most 256 bytes at value): tag, content length, content copied
 * when not empty. Null outputs are not written. Returns 1; 0 with nothing
 * written when entry 8 is empty, there is no such attribute, or either part
 * exceeds its room. */
ECPKI_API uint32_t GetName_Attr_TypeAndValue_P12(const DerField *table, uint32_t index,
                                                 unsigned char *type, uint32_t *type_len,
                                                 unsigned char *type_tag, unsigned char *value,
                                                 uint32_t *value_len, unsigned char *value_tag);
/* The first attribute (localKeyId): its type (at most 32 bytes), and its
 * value (at most 64; 20 bytes in files the library writes). Return 1;
 * 0x11000007 when there is none; 0 with nothing written when the part
 * exceeds its room or does not fit in the SET. */
ECPKI_API uint32_t GetLocalKeyID_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                     unsigned char *tag);
ECPKI_API uint32_t GetLocalKeyData_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                       unsigned char *tag);
/* The second attribute (friendlyName): its type (at most 32 bytes), and its
 * value (the BMP bytes, at most 256). Return 1; 0x11000008 when there are
 * fewer than two; 0 with nothing written when the part exceeds its room or
 * does not fit in the SET. */
ECPKI_API uint32_t GetFriendNameID_P12(const DerField *table, unsigned char *out, uint32_t *len,
                                       unsigned char *tag);
ECPKI_API uint32_t GetFriendNameData_P12(const DerField *table, unsigned char *out,
                                         uint32_t *len, unsigned char *tag);

/* Splits a PrivateKeyInfo into the contents of its version, algorithm and
 * privateKey. Returns 1 when the outer header and the three elements make
 * up exactly `length` bytes; 0 otherwise (table filled when the three
 * elements were found, cleared when the walk does not fit). */
ECPKI_API uint32_t Unpack_P8_PrivateKey(const unsigned char *buffer, uint32_t length,
                                        P8KeyFields table);
/* Clears the table. */
ECPKI_API void End_P8_PrivateKey(P8KeyFields table);
/* Getters: copy the version contents (at most 8 bytes), the algorithm
 * OBJECT IDENTIFIER's contents (at most 32), the curve OBJECT IDENTIFIER's
 * contents (second element of the algorithm, at most 32) and the
 * privateKey contents (the inner EC private key, at most 1024), and store
 * their length. Return 1; 0 with nothing written when the table is null,
 * the entry is empty, the element is not found inside it, or it exceeds its
 * room. A null out or len is skipped, as for the value getters. */
ECPKI_API uint32_t Get_P8_PK_Version(const DerContent *table, unsigned char *out, uint32_t *len);
ECPKI_API uint32_t Get_P8_PK_AlgorithmID(const DerContent *table, unsigned char *out,
                                         uint32_t *len);
ECPKI_API uint32_t Get_P8_PK_AlgorithmPARAM(const DerContent *table, unsigned char *out,
                                            uint32_t *len);
ECPKI_API uint32_t Get_P8_PK_Key(const DerContent *table, unsigned char *out, uint32_t *len);

/* Turns a PrivateKeyInfo back into the EC private key SEQUENCE { version,
 * privateKey, [0] curve, [1] publicKey } (121 bytes for SM2, 98 for ECC-192
 * keys; at most 300). The curve is the OBJECT IDENTIFIER of the algorithm's
 * parameters. The inner key is read by its tags: INTEGER version, OCTET
 * STRING privateKey, an optional [0] (skipped; it must name the same
 * curve), then the [1] publicKey holding one BIT STRING, and nothing after
 * it. Needs room for 300 bytes at out. Returns 1; 0 with nothing written
 * when the PrivateKeyInfo does not unpack, the inner key has another form
 * (in particular no [1] publicKey), a part exceeds its work area (curve 32,
 * inner key 1024, version 10, private key 100, public key 200 bytes), or
 * the result is not a key Unpack_P12_PrivateKey reads. */
ECPKI_API uint32_t P8toP12_PriKey(const unsigned char *p8, uint32_t length, unsigned char *out,
                                  uint32_t *out_len);

/* Copies the user certificate, and when cert2 and cert2_len are both
 * given the CA certificate, out of a certificate SafeContents; each buffer
 * needs room for 2048 bytes. A SafeContents that ends after the first bag
 * gives a second certificate of length 0. Returns 1 when the SafeContents'
 * encoded size is exactly `length`; 0 when it differs (certificates copied
 * all the same), and 0 with nothing copied when the walk does not fit or a
 * certificate exceeds 2048 bytes. */
ECPKI_API uint32_t Cert_BagInfo(const unsigned char *safe, uint32_t length, unsigned char *cert1,
                                uint32_t *cert1_len, unsigned char *cert2, uint32_t *cert2_len);

/* Reads the PKCS#12 file at path (at most 4096 bytes), checks its MAC with
 * the password, and copies out the user certificate (at most 2048 bytes),
 * the EC private key (as P8toP12_PriKey makes it: at most 300 bytes; 121
 * for SM2, 98 for ECC-192 keys) and, when ca and ca_len are both given, the
 * CA certificate (at most 2048 bytes; length 0 when the file has none;
 * untouched otherwise). A null or empty password tries the MAC with the
 * null and then the empty password and decrypts with the one that matches;
 * a file whose MAC matches no password tried is refused. Before anything is
 * derived, a file whose MAC count or either encryption count (the whole
 * INTEGER) is negative or above the iteration cap (ECPKI_MAX_ITERATIONS,
 * by default 1048576, see pass_gen_key) is refused with 0 and nothing
 * written, whatever the password. A file whose user certificate bag is
 * empty is refused with 0.
 * Returns 1 on success; -1 when the file cannot be opened (or path is
 * null) or is no regular file (a directory, FIFO, socket or device is
 * refused at once, without waiting on it or reading from it); 0 for every
 * other failure (a file above 4096 bytes is refused, not read in part),
 * with no output written, except that a failure after the certificates
 * were taken (the key steps) leaves the certificate outputs written and
 * the key outputs untouched. */
ECPKI_API int ZEL_ParseP12ToX509(const char *path, const char *password, unsigned char *cert,
                                 uint16_t *cert_len, unsigned char *key, uint16_t *key_len,
                                 unsigned char *ca, uint16_t *ca_len);

/* end: PKCS#12 reader */

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_H */
