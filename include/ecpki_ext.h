/*
 * ecpki_ext: the companion library of ecpki. What real certificates need
 * beyond the core interface of ecpki.h: RFC 5280 names and extensions,
 * validity times, PEM reading, a full check of a certificate against its
 * issuer, and texts for results.
 *
 * Plain C99, usable from C and C++, built on the core's exported functions
 * and the C library alone. Conventions, for every function below:
 *
 * - Results are ints: ECPKI_OK (0) for success, a negative ECPKI_E_* code
 *   for failure. ecpki_result_text() turns any of them into a sentence.
 * - Memory belongs to the caller. An output is (out, cap, out_len): at most
 *   cap bytes are written at out, and *out_len receives the size of the
 *   whole output. When the output does not fit, nothing is written at out,
 *   *out_len still receives the size needed and the result is
 *   ECPKI_E_ROOM; out may be null with cap 0 to ask for the size alone.
 * - Inputs are read within the lengths given, never beyond; a failed call
 *   leaves its outputs as they were unless its comment says otherwise.
 * - Nothing is allocated that outlives a call, nothing is printed, and no
 *   state is kept between calls: every function is reentrant.
 */
#ifndef ECPKI_EXT_H
#define ECPKI_EXT_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(__GNUC__)
#define ECPKI_EXT_API __attribute__((visibility("default")))
#else
#define ECPKI_EXT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ===================================================================== */
/* Results                                                               */
/* ===================================================================== */

/* Codes are grouped by family; a family's codes stay where they are once
 * released, new ones are added at the end of their family. */
enum {
    ECPKI_OK = 0,

    /* common to every family: -1 .. -19 */
    ECPKI_E_ARGUMENT = -1, /* a required argument is null or out of range */
    ECPKI_E_ROOM = -2,     /* the output does not fit in the room given */
    ECPKI_E_MALFORMED = -3, /* the input is not the DER structure it should be */
    ECPKI_E_NOT_REGULAR_FILE = -4, /* the path names a directory, FIFO, socket or device, not a file */

    /* names, extensions and times: -20 .. -49 */
    ECPKI_E_NAME_ATTRIBUTE = -20, /* an attribute is unknown, or appears twice in one RDN */
    ECPKI_E_NAME_SYNTAX = -21,    /* the name text is not KEY=value pairs joined by ',' and '+' */
    ECPKI_E_NAME_LIMIT = -22,     /* the name has more entries or text than the library takes */
    ECPKI_E_VALUE_SIZE = -23,     /* a value is empty or longer than its upper bound */
    ECPKI_E_CHARSET = -24,        /* a value holds a character its string type does not allow */
    ECPKI_E_UTF8 = -25,           /* a value is not valid UTF-8 */
    ECPKI_E_OID = -26,            /* an object identifier text or purpose name is not valid */
    ECPKI_E_ALT_NAME = -27,       /* a DNS name, IP address, URI or email address is not valid */
    ECPKI_E_EXT_DUPLICATE = -28,  /* an extension appears twice */
    ECPKI_E_TIME_SYNTAX = -29,    /* a time is not YYYYMMDDHHMMSSZ (or YYMMDDHHMMSSZ) or no real date */
    ECPKI_E_TIME_RANGE = -30,     /* a time lies before 1950 or after 9999 */
    ECPKI_E_TIME_ORDER = -31,     /* notBefore lies after notAfter */
    ECPKI_E_EXT_LIMIT = -32,      /* more extensions or bytes than the joiner takes */
    ECPKI_E_NAME_UNESCAPED = -33, /* the name text holds an unescaped ';', '<' or '>' */
    ECPKI_E_EXT_UNKNOWN = -34,    /* the extension is not one the library decodes */

    /* PEM reading: -50 .. -69 */
    ECPKI_E_PEM_NO_BLOCK = -50,       /* no PEM block at or after the offset */
    ECPKI_E_PEM_OTHER_KIND = -51,     /* PEM blocks, but none of the kind asked for */
    ECPKI_E_PEM_NO_END = -52,         /* the block's END line is missing or names another label */
    ECPKI_E_PEM_BAD_BASE64 = -53,     /* the block's body is not valid Base64 */
    ECPKI_E_PEM_BAD_DER = -54,        /* the decoded block is not the DER structure of its kind */
    ECPKI_E_PEM_TOO_LARGE = -55,      /* the block decodes to more than the reader accepts, or the file is larger */
    ECPKI_E_PEM_ENCRYPTED = -56,      /* the key is encrypted; only plain keys are read */
    ECPKI_E_PEM_UNSUPPORTED_KEY = -57, /* a compressed point, or curve parameters the reader does not take */
    ECPKI_E_PEM_NO_PUBLIC_KEY = -58,  /* the private key does not carry its public key */
    ECPKI_E_PEM_FILE = -59,           /* the file cannot be opened or read, or changed while read */
    ECPKI_E_PEM_NOT_EC_KEY = -60,     /* a key of another algorithm (RSA, Ed25519, ...): named by ecpki_key_info */
    ECPKI_E_PEM_OTHER_CURVE = -61,    /* an EC key on a curve the core does not use (P-256, ...) */
    ECPKI_E_PEM_EXPLICIT_CURVE = -62, /* an EC key with explicit curve parameters in place of a named curve */
    ECPKI_E_PEM_BAD_PUBLIC_KEY = -68, /* the key's public key is not its own (off its curve, or another key's) */

    /* checks: -70 .. -99 */
    ECPKI_E_CHECK_BAD_CERT = -70,        /* the certificate does not parse or is malformed */
    ECPKI_E_CHECK_BAD_ISSUER_CERT = -71, /* the issuer's certificate does not parse or is malformed */
    ECPKI_E_CHECK_BAD_SIGNATURE = -72,   /* the signature does not verify with the issuer's key */
    ECPKI_E_CHECK_UNSUPPORTED = -73,     /* signature algorithm and issuer key do not match a served curve */
    ECPKI_E_CHECK_NOT_YET_VALID = -74,   /* the certificate is not valid yet at the time given */
    ECPKI_E_CHECK_EXPIRED = -75,         /* the certificate has expired at the time given */
    ECPKI_E_CHECK_ISSUER_NOT_YET_VALID = -76, /* the issuer's certificate is not valid yet */
    ECPKI_E_CHECK_ISSUER_EXPIRED = -77,  /* the issuer's certificate has expired */
    ECPKI_E_CHECK_ISSUER_MISMATCH = -78, /* the issuer name is not the issuer's subject name */
    ECPKI_E_CHECK_ISSUER_NOT_CA = -79,   /* the issuer has no basicConstraints with cA TRUE */
    ECPKI_E_CHECK_PATH_LENGTH = -80,     /* the issuer's pathLenConstraint is exceeded */
    ECPKI_E_CHECK_NO_KEY_CERT_SIGN = -81, /* the issuer's keyUsage lacks keyCertSign */
    ECPKI_E_CHECK_UNKNOWN_CRITICAL = -82, /* the certificate has a critical extension the check does not know */
    ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL = -83, /* so has the issuer's certificate */
    ECPKI_E_NO_EXTENSION = -84,          /* the certificate has no extension of that index or identifier */

    /* PKCS#12: -100 .. -129 */
    ECPKI_E_P12_PASSWORD = -100,      /* wrong password: neither the MAC nor the encryption opens with it */
    ECPKI_E_P12_MAC = -101,           /* the MAC does not match, though the password decrypts: the file was changed */
    ECPKI_E_P12_DAMAGED = -102,       /* the file is not a well-formed PKCS#12 file, or a part of it is damaged */
    ECPKI_E_P12_UNSUPPORTED = -103,   /* an algorithm or mode the reader does not serve (named in the contents) */
    ECPKI_E_P12_ITERATIONS = -104,    /* an iteration count is above the cap (ECPKI_MAX_ITERATIONS) */
    ECPKI_E_P12_NO_KEY = -105,        /* the file holds no private key */
    ECPKI_E_P12_SEVERAL_KEYS = -106,  /* the file holds more than one private key */
    ECPKI_E_P12_KEY_WITHOUT_CERT = -107, /* no certificate in the file belongs to the key */
    ECPKI_E_P12_NOT_EC_KEY = -108,    /* the key is not an elliptic-curve key (no longer returned by the reader,
                                       * which passes such keys through) */
    ECPKI_E_P12_LIMIT = -109,         /* more bytes, bags, certificates or nesting than the reader takes */
    ECPKI_E_P12_FILE = -110,          /* the file cannot be opened, read or written */
    ECPKI_E_P12_KEY_MISMATCH = -111,  /* the key and the certificate do not belong together */
    ECPKI_E_P12_RANDOM = -112,        /* the system's random source cannot be read */
    ECPKI_E_P12_WORK = -113,          /* the file asks for more key-derivation work than ECPKI_P12_MAX_WORK */
    ECPKI_E_P12_NOT_CERT = -120,      /* a certificate bag does not hold a certificate */
    ECPKI_E_P12_BAD_KEY = -121,       /* the private key d is zero, not below the curve's order, or not at its width */
    ECPKI_E_P12_BAD_PUBLIC_KEY = -122, /* the key's public key is malformed, off its curve, or not its own */
    ECPKI_E_P12_CURVE_MISMATCH = -123, /* the key's curve is not the same in its algorithm, its parameters and
                                       * its certificate */

    /* encrypted private keys: -130 .. -139 */
    ECPKI_E_KEY_PASSWORD = -130,      /* wrong password: the key does not decrypt with it */
    ECPKI_E_KEY_UNSUPPORTED = -131,   /* an encryption scheme, derivation or cipher the reader does not serve */
    ECPKI_E_KEY_WORK = -132,          /* an iteration count above ECPKI_MAX_ITERATIONS, derivation work above
                                       * ECPKI_P12_MAX_WORK, or scrypt memory above ECPKI_SCRYPT_MAX_MEMORY */
    ECPKI_E_KEY_DAMAGED = -133,       /* the encryption's structure or the PEM encryption headers are malformed */
    ECPKI_E_KEY_RANDOM = -134,        /* the system's random source cannot be read */

    /* path validation: -200 .. -249 */
    ECPKI_E_PATH_NO_ISSUER = -200,        /* no anchor or given certificate is the certificate's issuer */
    ECPKI_E_PATH_WORK = -201,             /* the search for a path went past its work bound */
    ECPKI_E_PATH_TOO_LONG = -202,         /* the path would be longer than ECPKI_PATH_MAX_DEPTH */
    ECPKI_E_PATH_BAD_CERT = -203,         /* a certificate is malformed */
    ECPKI_E_PATH_BAD_SIGNATURE = -204,    /* a certificate's signature does not verify with its issuer's key */
    ECPKI_E_PATH_UNSUPPORTED = -205,      /* a signature algorithm or issuer key is not one the library serves */
    ECPKI_E_PATH_NOT_YET_VALID = -206,    /* a certificate is not valid yet at the time given */
    ECPKI_E_PATH_EXPIRED = -207,          /* a certificate has expired at the time given */
    ECPKI_E_PATH_NOT_CA = -208,           /* an issuing certificate is not a v3 CA certificate */
    ECPKI_E_PATH_LENGTH = -209,           /* a pathLenConstraint above is exceeded */
    ECPKI_E_PATH_NO_KEY_CERT_SIGN = -210, /* an issuing certificate's keyUsage lacks keyCertSign */
    ECPKI_E_PATH_UNKNOWN_CRITICAL = -211, /* a critical extension the validator does not know */
    ECPKI_E_PATH_DUPLICATE_EXTENSION = -212, /* an extension appears twice in one certificate */
    ECPKI_E_PATH_BAD_EXTENSION = -213,    /* a known extension is malformed */
    ECPKI_E_PATH_REVOKED = -214,          /* the revocation check says the certificate is revoked */
    ECPKI_E_PATH_PURPOSE = -215,          /* the target's extendedKeyUsage or keyUsage does not allow the purpose */
    ECPKI_E_PATH_HOST = -216,             /* the target is not for the host name or IP address given */
    ECPKI_E_PATH_NAME_CONSTRAINTS = -217, /* a name is outside a permitted subtree, inside an excluded one, or of a
                                           * form a constraint above cannot be applied to */
    ECPKI_E_PATH_POLICY = -218,           /* no acceptable policy where one is required, or a mapping of anyPolicy */
    ECPKI_E_PATH_POLICY_LIMIT = -219,     /* more policies or policy nodes than the validator takes */

    /* certificate requests: -250 .. -269 */
    ECPKI_E_CSR_UNSUPPORTED = -250,   /* the request's key or signature is not SM2 or ECC-192, or the two differ */
    ECPKI_E_CSR_BAD_SIGNATURE = -251, /* the request's signature does not verify with the key it carries */
    ECPKI_E_CSR_KEY_MISMATCH = -252,  /* the private key given is not the public key's */

    /* revocation lists: -270 .. -299 */
    ECPKI_E_CRL_LIMIT = -270,           /* the list is larger than ECPKI_CRL_MAX_DER, or an index has too little room */
    ECPKI_E_CRL_BAD_SIGNATURE = -271,   /* the list's signature does not verify with the issuer's key */
    ECPKI_E_CRL_UNSUPPORTED = -272,     /* signature algorithm and issuer key do not match a served curve */
    ECPKI_E_CRL_ISSUER_MISMATCH = -273, /* the list's issuer name is not the certificate's subject name */
    ECPKI_E_CRL_KEY_MISMATCH = -274,    /* the list's authorityKeyIdentifier is not the issuer's key identifier */
    ECPKI_E_CRL_NOT_CRL_SIGNER = -275,  /* the issuer's keyUsage lacks cRLSign */
    ECPKI_E_CRL_NOT_YET_VALID = -276,   /* the list's thisUpdate lies after the time given */
    ECPKI_E_CRL_EXPIRED = -277,         /* the list's nextUpdate lies at or before the time given */
    ECPKI_E_CRL_NO_NEXT_UPDATE = -278,  /* the list has no nextUpdate: nothing says until when it holds */
    ECPKI_E_CRL_UNKNOWN_CRITICAL = -279, /* a critical list or entry extension the reader does not know */
    ECPKI_E_CRL_DELTA = -280,           /* a delta list (deltaCRLIndicator): it holds changes, not the whole list */
    ECPKI_E_CRL_INDIRECT = -281,        /* an indirect list (entries of other issuers): not taken */
    ECPKI_E_CRL_SCOPE = -282,           /* the list covers only some reasons or attribute certificates */
    ECPKI_E_CRL_ORDER = -283,           /* the builder's entries are not in strictly ascending serial order */
    ECPKI_E_CRL_REVOKED = -284,         /* the certificate is on the list */
    ECPKI_E_CRL_NO_ENTRY = -285,        /* no further entry, or no entry of that serial number */
    ECPKI_E_CRL_NONE = -286,            /* no list at hand is current and from the certificate's issuer */
    ECPKI_E_CRL_OUT_OF_SCOPE = -287,    /* the list covers only CA or only end-entity certificates, not this one */
};

/* A short English sentence (no trailing newline) for any result of this
 * library; a code it does not know gives "unknown result". The text is a
 * static string: never null, never to be freed. */
ECPKI_EXT_API const char *ecpki_result_text(int result);

/* ===================================================================== */
/* Names                                                                 */
/* ===================================================================== */

/* RFC 5280 Names for the issuer and subject arguments of ZEL_Create_X509
 * and ZEL_Create_SignData_X509, which take the encoded Name element as it
 * is. Each attribute below has its string type and its upper bound in
 * characters (RFC 5280 appendix A; DC, one DNS label, at most 63):
 *
 *   attribute                keyword        string type       bound
 *   ECPKI_ATTR_C             C              PrintableString   2 (two letters A-Z)
 *   ECPKI_ATTR_ST            ST             UTF8String        128
 *   ECPKI_ATTR_L             L              UTF8String        128
 *   ECPKI_ATTR_O             O              UTF8String        64
 *   ECPKI_ATTR_OU            OU             UTF8String        64
 *   ECPKI_ATTR_CN            CN             UTF8String        64
 *   ECPKI_ATTR_DC            DC             IA5String         63
 *   ECPKI_ATTR_SERIAL_NUMBER serialNumber   PrintableString   64
 *   ECPKI_ATTR_EMAIL         emailAddress   IA5String         255 (local@domain)
 *   ECPKI_ATTR_TITLE         title          UTF8String        64
 *   ECPKI_ATTR_SURNAME       SN             UTF8String        32768
 *   ECPKI_ATTR_GIVEN_NAME    GN             UTF8String        32768
 *   ECPKI_ATTR_STREET        street         UTF8String        128
 *   ECPKI_ATTR_POSTAL_CODE   postalCode     UTF8String        40
 *   ECPKI_ATTR_UID           UID            UTF8String        256
 *   ECPKI_ATTR_BUSINESS_CATEGORY businessCategory UTF8String  128
 *   ECPKI_ATTR_ORGANIZATION_IDENTIFIER organizationIdentifier UTF8String 128
 *   ECPKI_ATTR_JURISDICTION_C  jurisdictionC  PrintableString 2 (two letters A-Z)
 *   ECPKI_ATTR_JURISDICTION_ST jurisdictionST UTF8String      128
 *   ECPKI_ATTR_JURISDICTION_L  jurisdictionL  UTF8String      128
 *   ECPKI_ATTR_OTHER         a dotted OID   (the value's own DER)
 *
 * ECPKI_ATTR_OTHER carries any attribute as it is encoded: its value is
 * the DER of the attribute's OBJECT IDENTIFIER element followed by exactly
 * one element, the attribute's value (what the RFC 4514 '#' form of
 * "1.2.3.4=#0c0161" or "CN=#1e020041" gives). It is written as it is;
 * ECPKI_E_MALFORMED when it is not those two elements exactly.
 *
 * Values are never empty. UTF8String values must be valid UTF-8 (no
 * overlong forms, surrogates or code points above U+10FFFF); no value may
 * hold a control character (U+0000 to U+001F, U+007F to U+009F), so a NUL
 * cannot cut a name short in a peer that reads it as a C string.
 * PrintableString values hold A-Z a-z 0-9 space ' ( ) + , - . / : = ? only;
 * IA5String values printable ASCII only. */
enum {
    ECPKI_ATTR_C = 1,
    ECPKI_ATTR_ST = 2,
    ECPKI_ATTR_L = 3,
    ECPKI_ATTR_O = 4,
    ECPKI_ATTR_OU = 5,
    ECPKI_ATTR_CN = 6,
    ECPKI_ATTR_DC = 7,
    ECPKI_ATTR_SERIAL_NUMBER = 8,
    ECPKI_ATTR_EMAIL = 9,
    ECPKI_ATTR_TITLE = 10,
    ECPKI_ATTR_SURNAME = 11,
    ECPKI_ATTR_GIVEN_NAME = 12,
    ECPKI_ATTR_STREET = 13,
    ECPKI_ATTR_POSTAL_CODE = 14,
    ECPKI_ATTR_UID = 15,
    ECPKI_ATTR_BUSINESS_CATEGORY = 16,
    ECPKI_ATTR_ORGANIZATION_IDENTIFIER = 17,
    ECPKI_ATTR_JURISDICTION_C = 18,
    ECPKI_ATTR_JURISDICTION_ST = 19,
    ECPKI_ATTR_JURISDICTION_L = 20,
    ECPKI_ATTR_OTHER = 21
};

/* One attribute of a name. The entries of a list make the Name's RDNs in
 * list order; an entry with same_rdn nonzero joins the RDN of the entry
 * before it (a multi-valued RDN). */
typedef struct ecpki_name_entry {
    int attribute;     /* ECPKI_ATTR_* */
    const char *value; /* value_len bytes (UTF-8), no terminator needed */
    size_t value_len;
    int same_rdn;      /* 0: starts a new RDN; nonzero: joins the previous entry's */
} ecpki_name_entry;

/* Limits: entries in one name, and bytes of a name text for
 * ecpki_name_encode_text (its work areas are on the stack). */
#define ECPKI_NAME_MAX_ENTRIES 64
#define ECPKI_NAME_TEXT_MAX 1024

/* Encodes the `count` entries as a Name: SEQUENCE of RDN SETs, each of
 * SEQUENCE { attribute type, value }, in list order. The attributes of a
 * multi-valued RDN are written in DER order (sorted by their encoding), not
 * list order. count 0 gives the empty Name 30 00. Room: 11 bytes per entry
 * (18 for DC and UID, 17 for emailAddress, 19 for the jurisdiction types,
 * 4 for ECPKI_ATTR_OTHER, whose value holds its type) plus its value bytes,
 * 6 more for an entry whose value is above 100 bytes and 9 more for one
 * above 65000 bytes (its length octets, and those of the SEQUENCE and SET
 * around it, grow past 127 and past 65535), plus 4 for the Name's own
 * header, 5 once the entries' room passes 65535 bytes. That always
 * suffices; a size query tells the size exactly.
 * Returns ECPKI_OK; ECPKI_E_ROOM (*out_len the size needed);
 * ECPKI_E_ARGUMENT for a null entries (with count > 0), value (with
 * value_len > 0) or out_len, or the first entry with same_rdn set;
 * ECPKI_E_NAME_LIMIT for count above ECPKI_NAME_MAX_ENTRIES;
 * ECPKI_E_NAME_ATTRIBUTE for an unknown attribute or one that appears twice
 * in one RDN; ECPKI_E_VALUE_SIZE, ECPKI_E_UTF8, ECPKI_E_CHARSET for a value
 * that breaks its attribute's rules above. */
ECPKI_EXT_API int ecpki_name_encode(const ecpki_name_entry *entries, size_t count, unsigned char *out, size_t cap,
                                    size_t *out_len);

/* Orders of a name text. ECPKI_NAME_ORDER_WRITTEN: the text lists the RDNs
 * in the order they are encoded ("C=CN,O=Example,CN=device", the order
 * `openssl x509 -subject` prints and `-subj` takes). ECPKI_NAME_ORDER_RFC4514:
 * the text lists the last RDN first, as RFC 4514 strings do
 * ("CN=device,O=Example,C=CN" gives the same Name as the text above). */
#define ECPKI_NAME_ORDER_WRITTEN 0
#define ECPKI_NAME_ORDER_RFC4514 1

/* Parses a zero-terminated name text into entries. The text is RDNs
 * separated by ',', each one or more TYPE=value joined by '+' (a
 * multi-valued RDN). A type is a keyword of the table above, in any case,
 * or a dotted object identifier ("2.5.4.3"; one of the table's is read as
 * its keyword). Spaces around types, '=' and separators are skipped, and so
 * are unescaped spaces at either end of a value. A backslash escapes the
 * next character when it is one of , = + \ " < > ; # or a space, and two hex
 * digits after it give one byte (RFC 4514: "\E8\AE\BE" is U+8BBE); any other
 * backslash is a syntax error, and so is an unescaped '"'. A value that
 * starts with '#' is the hex of the value's DER (RFC 4514 2.4, an even
 * number of hex digits and nothing else): the entry is then ECPKI_ATTR_OTHER
 * with the type's OBJECT IDENTIFIER element and those bytes as its value.
 * A dotted type of no keyword needs that form (ECPKI_E_NAME_ATTRIBUTE
 * otherwise: its string type is not known). An unescaped ';', '<' or '>'
 * gives ECPKI_E_NAME_UNESCAPED (RFC 4514 3: they must be escaped). An
 * empty text gives no entries.
 *
 * The unescaped values are written to `values`, each followed by a zero
 * byte, and the entries point into it; strlen(text) + 1 bytes suffice
 * for a text without '#' values, twice that for any text. The entries are written to `entries` (room for max_entries).
 * *entry_count and *values_len receive the number of entries and bytes the
 * text needs. Returns ECPKI_OK; ECPKI_E_ROOM when either area is too small
 * (nothing written to either); ECPKI_E_NAME_SYNTAX (also for a dotted type
 * that is no object identifier); ECPKI_E_NAME_UNESCAPED;
 * ECPKI_E_NAME_ATTRIBUTE for an unknown keyword; ECPKI_E_ARGUMENT for a null text, entry_count or
 * values_len, an unknown order, or a null area with a nonzero room. The
 * values are not checked against their attribute's rules here:
 * ecpki_name_encode does that. */
ECPKI_EXT_API int ecpki_name_parse(const char *text, int order, ecpki_name_entry *entries, size_t max_entries,
                                   size_t *entry_count, char *values, size_t values_cap, size_t *values_len);

/* ecpki_name_parse then ecpki_name_encode in one call, on a text of at most
 * ECPKI_NAME_TEXT_MAX bytes with at most ECPKI_NAME_MAX_ENTRIES entries
 * (ECPKI_E_NAME_LIMIT beyond either). Results of both. */
ECPKI_EXT_API int ecpki_name_encode_text(const char *text, int order, unsigned char *out, size_t cap,
                                         size_t *out_len);

/* Why a name text was refused: the rule it breaks, and where. */
enum {
    ECPKI_NAME_FAULT_NONE = 0,
    ECPKI_NAME_FAULT_NO_KEYWORD = 1,      /* no keyword where an attribute must start */
    ECPKI_NAME_FAULT_NO_EQUALS = 2,       /* a keyword without '=' after it */
    ECPKI_NAME_FAULT_UNKNOWN_KEYWORD = 3, /* a keyword that is none of the table's */
    ECPKI_NAME_FAULT_HEX_FORM = 4,        /* a '#' value that is not hex digits in pairs holding one DER element */
    ECPKI_NAME_FAULT_ESCAPE = 5,          /* a backslash before neither a special character nor two hex digits */
    ECPKI_NAME_FAULT_QUOTE = 6,           /* an unescaped '"' */
    ECPKI_NAME_FAULT_TRAILING = 7,        /* a ',' or '+' with nothing after it */
    ECPKI_NAME_FAULT_TWICE = 8,           /* the attribute appears twice in one RDN */
    ECPKI_NAME_FAULT_EMPTY = 9,           /* the value is empty */
    ECPKI_NAME_FAULT_TOO_LONG = 10,       /* the value has more characters than the attribute's bound */
    ECPKI_NAME_FAULT_COUNTRY = 11,        /* a C value that is not two letters A-Z */
    ECPKI_NAME_FAULT_CHARSET = 12,        /* a character the attribute's string type does not allow */
    ECPKI_NAME_FAULT_CONTROL = 13,        /* a control character (U+0000 to U+001F, U+007F to U+009F) */
    ECPKI_NAME_FAULT_UTF8 = 14,           /* the value is not valid UTF-8 */
    ECPKI_NAME_FAULT_EMAIL = 15,          /* an emailAddress that is not local@domain */
    ECPKI_NAME_FAULT_ENTRIES = 16,        /* more than ECPKI_NAME_MAX_ENTRIES entries */
    ECPKI_NAME_FAULT_TEXT_LENGTH = 17,    /* a text longer than ECPKI_NAME_TEXT_MAX bytes */
    ECPKI_NAME_FAULT_UNESCAPED = 18       /* an unescaped ';', '<' or '>' (RFC 4514 3) */
};

typedef struct ecpki_name_fault {
    int rule;           /* ECPKI_NAME_FAULT_*; NONE when the refusal is not about the text */
    int attribute;      /* ECPKI_ATTR_* of the entry at fault; 0 when no known keyword was read */
    size_t entry;       /* that entry's index in the text, from 0 */
    size_t offset;      /* where the fault lies in the text: the keyword (NO_EQUALS,
                         * UNKNOWN_KEYWORD, TWICE), the value as written (the value rules),
                         * or the character that breaks the syntax */
    size_t length;      /* bytes of the text at offset that are at fault (0 at its end) */
    size_t keyword;     /* where the entry's keyword lies in the text, as written ("cn", "C"), */
    size_t keyword_len; /* and its length: 0 when the fault lies before any keyword was read */
    size_t bound;       /* TOO_LONG: the bound in characters; ENTRIES, TEXT_LENGTH: the limit */
    size_t found;       /* TOO_LONG: the value's length in characters; ENTRIES, TEXT_LENGTH: the count */
    uint32_t character; /* CHARSET, CONTROL: the character refused (a code point of a UTF8String
                         * value, a byte of the others) */
} ecpki_name_fault;

/* ecpki_name_encode_text that also says why it refused a text: after any
 * result but ECPKI_OK and ECPKI_E_ROOM, *fault (when fault is not null)
 * holds the rule and its place; after those two, rule NONE. Faults are
 * looked for in text order, so the first one from the left is reported.
 * Results are those of ecpki_name_encode_text. */
ECPKI_EXT_API int ecpki_name_encode_text_fault(const char *text, int order, unsigned char *out, size_t cap,
                                               size_t *out_len, ecpki_name_fault *fault);

/* ===================================================================== */
/* Extensions                                                            */
/* ===================================================================== */

/* Each function writes one complete Extension element, SEQUENCE { extnID,
 * critical (written only when TRUE), extnValue }, at out. Place them one
 * after another in a buffer and give that to ecpki_extensions_join, whose
 * output is the extensions argument of ZEL_Create_X509 and
 * ZEL_Create_SignData_X509. `critical` is 0 or 1; other values give
 * ECPKI_E_ARGUMENT. Every function returns ECPKI_OK, ECPKI_E_ROOM (with
 * *out_len the size needed) or ECPKI_E_ARGUMENT for a null out_len or a
 * null out with a nonzero cap, besides the results given with it. */

/* keyUsage bits (RFC 5280 4.2.1.3). */
#define ECPKI_KU_DIGITAL_SIGNATURE 0x001u
#define ECPKI_KU_NON_REPUDIATION 0x002u /* contentCommitment */
#define ECPKI_KU_KEY_ENCIPHERMENT 0x004u
#define ECPKI_KU_DATA_ENCIPHERMENT 0x008u
#define ECPKI_KU_KEY_AGREEMENT 0x010u
#define ECPKI_KU_KEY_CERT_SIGN 0x020u
#define ECPKI_KU_CRL_SIGN 0x040u
#define ECPKI_KU_ENCIPHER_ONLY 0x080u
#define ECPKI_KU_DECIPHER_ONLY 0x100u

/* basicConstraints { cA, pathLenConstraint }: ca 0 or 1; path_len -1 for
 * none, else 0 or more, allowed only with ca 1 (RFC 5280 4.2.1.9). A CA
 * certificate needs it critical. At most 23 bytes. ECPKI_E_ARGUMENT for
 * other values. */
ECPKI_EXT_API int ecpki_ext_basic_constraints(int critical, int ca, int path_len, unsigned char *out, size_t cap,
                                              size_t *out_len);

/* keyUsage: `bits` any non-empty combination of ECPKI_KU_*, as the
 * minimal named-bit BIT STRING (trailing zero bits dropped). At most 17
 * bytes. ECPKI_E_ARGUMENT for no bit or an unknown bit. */
ECPKI_EXT_API int ecpki_ext_key_usage(int critical, unsigned bits, unsigned char *out, size_t cap, size_t *out_len);

/* extendedKeyUsage from `count` (1 or more) zero-terminated purposes, each
 * a name (serverAuth, clientAuth, codeSigning, emailProtection,
 * timeStamping, OCSPSigning, anyExtendedKeyUsage) or a dotted object
 * identifier ("1.3.6.1.5.5.7.3.17", as Oid_To_Asn1 reads it), in the order
 * given. ECPKI_E_ARGUMENT for a null or empty list or a null purpose;
 * ECPKI_E_OID for a purpose that is neither. */
ECPKI_EXT_API int ecpki_ext_extended_key_usage(int critical, const char *const *purposes, size_t count,
                                               unsigned char *out, size_t cap, size_t *out_len);

/* subjectAltName entry types (their values are the GeneralName tags). */
#define ECPKI_SAN_EMAIL 1 /* rfc822Name: local@domain, printable ASCII */
#define ECPKI_SAN_DNS 2   /* dNSName: LDH labels of 1-63, at most 253 in all; "*." may lead */
#define ECPKI_SAN_URI 6   /* uniformResourceIdentifier: scheme ":" rest, printable ASCII */
#define ECPKI_SAN_IP 7    /* iPAddress from text: "192.0.2.1" or "2001:db8::1" */

typedef struct ecpki_alt_name {
    int type;          /* ECPKI_SAN_* */
    const char *value; /* zero-terminated text */
} ecpki_alt_name;

/* subjectAltName from `count` (1 or more) entries in the order given. An
 * IPv4 address is four decimal parts 0-255 without leading zeros and gives
 * 4 octets; an IPv6 address is RFC 4291 text (one "::" at most, a dotted
 * IPv4 tail allowed) and gives 16. Critical is for a certificate whose
 * subject is empty (RFC 5280 4.2.1.6). ECPKI_E_ARGUMENT for a null or
 * empty list, a null value or an unknown type; ECPKI_E_ALT_NAME for a
 * value that is not of its type's form. */
ECPKI_EXT_API int ecpki_ext_subject_alt_name(int critical, const ecpki_alt_name *names, size_t count,
                                             unsigned char *out, size_t cap, size_t *out_len);

/* cRLDistributionPoints (RFC 5280 4.2.1.13), non-critical as the RFC
 * recommends: one DistributionPoint per URI ("http://crl.example/ca.crl",
 * zero-terminated, of the form subjectAltName takes), each its fullName
 * alone, in the order given. ECPKI_E_ARGUMENT for a null or empty list or a
 * null URI; ECPKI_E_ALT_NAME for a URI not of that form. */
ECPKI_EXT_API int ecpki_ext_crl_distribution_points(const char *const *uris, size_t count, unsigned char *out,
                                                   size_t cap, size_t *out_len);

/* The key identifier of RFC 5280 4.2.1.2 method 1: SHA-1 of the
 * subjectPublicKey BIT STRING's value 04 || X || Y, from the raw public key
 * X || Y (pub_len 64 for SM2, 48 for ECC-192). Writes 20 bytes at out.
 * Returns ECPKI_OK; ECPKI_E_ARGUMENT for a null pointer or another
 * length. */
ECPKI_EXT_API int ecpki_key_identifier(const unsigned char *pub, size_t pub_len, unsigned char *out);

/* A certificate's key identifier: the value of its subjectKeyIdentifier
 * extension when it has one, else method 1 over its public key (20 bytes).
 * The certificate (cert_len bytes) is any RFC 5280 certificate, not only
 * one of the core's profile. Returns ECPKI_OK; ECPKI_E_ROOM;
 * ECPKI_E_ARGUMENT for a null cert; ECPKI_E_MALFORMED when it is not one
 * certificate, its extensions are malformed, it has two
 * subjectKeyIdentifiers or its subjectKeyIdentifier is not a non-empty
 * OCTET STRING. */
ECPKI_EXT_API int ecpki_cert_key_identifier(const unsigned char *cert, size_t cert_len, unsigned char *out,
                                            size_t cap, size_t *out_len);

/* subjectKeyIdentifier, method 1, from the raw public key (as
 * ecpki_key_identifier) or from a certificate's public key. Always
 * non-critical: RFC 5280 4.2.1.2 forbids marking it critical. 31 bytes.
 * ECPKI_E_ARGUMENT, ECPKI_E_MALFORMED as for the functions above. */
ECPKI_EXT_API int ecpki_ext_subject_key_id(const unsigned char *pub, size_t pub_len, unsigned char *out, size_t cap,
                                           size_t *out_len);
ECPKI_EXT_API int ecpki_ext_subject_key_id_from_cert(const unsigned char *cert, size_t cert_len, unsigned char *out,
                                                     size_t cap, size_t *out_len);

/* authorityKeyIdentifier { keyIdentifier } of an issuer: from its
 * certificate (the identifier ecpki_cert_key_identifier gives, so it
 * matches the subjectKeyIdentifier the issuer carries), or from its raw
 * public key (method 1; for a self-signed certificate, whose issuer
 * certificate does not exist yet). Always non-critical (RFC 5280 4.2.1.1).
 * 33 bytes for a 20-byte identifier. ECPKI_E_ARGUMENT, ECPKI_E_MALFORMED as
 * above. */
ECPKI_EXT_API int ecpki_ext_authority_key_id(const unsigned char *issuer_cert, size_t issuer_len, unsigned char *out,
                                             size_t cap, size_t *out_len);
ECPKI_EXT_API int ecpki_ext_authority_key_id_from_key(const unsigned char *issuer_pub, size_t pub_len,
                                                      unsigned char *out, size_t cap, size_t *out_len);

/* The joiner's limits: bytes of Extension elements, and elements. The
 * work of one call is bounded by them: each element is read once and the
 * identifiers are sorted once (in a stack area of the second's size). */
#define ECPKI_EXT_JOIN_MAX_BYTES 65535
#define ECPKI_EXT_JOIN_MAX_COUNT 256

/* Joins Extension elements (exts_len bytes at exts, one after another)
 * into the certificate's extensions field [3] { SEQUENCE { ... } }, the
 * form ZEL_Create_X509 takes (outer octet A3); the elements are copied in
 * the order given. Room: at most exts_len + 8, and exts_len + 9 for
 * exts_len from 65532 to ECPKI_EXT_JOIN_MAX_BYTES. Each element must be
 * SEQUENCE { OBJECT IDENTIFIER, BOOLEAN TRUE (optional), OCTET STRING }
 * exactly. Returns ECPKI_OK; ECPKI_E_ROOM; ECPKI_E_ARGUMENT for a null
 * exts or exts_len 0 (a certificate without extensions passes NULL to the
 * core instead); ECPKI_E_EXT_LIMIT for exts_len above
 * ECPKI_EXT_JOIN_MAX_BYTES or more than ECPKI_EXT_JOIN_MAX_COUNT elements;
 * ECPKI_E_MALFORMED for an element that is not of that form or does not
 * fit; ECPKI_E_EXT_DUPLICATE when an extnID appears twice (RFC 5280 4.2),
 * once every element is well formed. out must not overlap exts. */
ECPKI_EXT_API int ecpki_extensions_join(const unsigned char *exts, size_t exts_len, unsigned char *out, size_t cap,
                                        size_t *out_len);

/* ===================================================================== */
/* Times                                                                 */
/* ===================================================================== */

/* Seconds since 1970-01-01T00:00:00Z without leap seconds, as time_t
 * counts them, but 64 bits wide on every target: time_t is 32 bits on
 * 32-bit ARM Linux (glibc without _TIME_BITS=64) and ends in 2038. A
 * time_t converts to it without a cast. */
typedef int64_t ecpki_time;

/* The range a certificate time can take here: 1950-01-01T00:00:00Z to
 * 9999-12-31T23:59:59Z. */
#define ECPKI_TIME_MIN ((ecpki_time)-631152000)
#define ECPKI_TIME_MAX ((ecpki_time)253402300799)

/* Reads a zero-terminated time text "YYYYMMDDHHMMSSZ" strictly: exactly
 * 15 characters, digits and the final Z, a real date (leap years
 * included), hours 00-23, minutes and seconds 00-59. Stores the time at
 * *t. Returns ECPKI_OK; ECPKI_E_TIME_SYNTAX; ECPKI_E_TIME_RANGE for a year
 * before 1950; ECPKI_E_ARGUMENT for a null pointer. */
ECPKI_EXT_API int ecpki_time_from_text(const char *text, ecpki_time *t);

/* Validity SEQUENCE { notBefore, notAfter } for the validity argument of
 * ZEL_Create_X509 and ZEL_Create_SignData_X509: each time a UTCTime
 * (YYMMDDHHMMSSZ) through 2049 and a GeneralizedTime (YYYYMMDDHHMMSSZ) from
 * 2050 on, as RFC 5280 4.1.2.5 requires. 32 to 36 bytes. The times come
 * as values or as texts read by ecpki_time_from_text. Returns ECPKI_OK;
 * ECPKI_E_ROOM; ECPKI_E_TIME_RANGE for a time outside ECPKI_TIME_MIN to
 * ECPKI_TIME_MAX; ECPKI_E_TIME_ORDER when not_before is after not_after;
 * ECPKI_E_TIME_SYNTAX (texts); ECPKI_E_ARGUMENT as everywhere. */
ECPKI_EXT_API int ecpki_validity(ecpki_time not_before, ecpki_time not_after, unsigned char *out, size_t cap,
                                 size_t *out_len);
ECPKI_EXT_API int ecpki_validity_text(const char *not_before, const char *not_after, unsigned char *out, size_t cap,
                                      size_t *out_len);

/* The reverse: the two times of a Validity element (validity_len bytes,
 * e.g. what GetX509Info_ASN1 gives for entry 4) or of a certificate's
 * validity. UTCTime must be YYMMDDHHMMSSZ (YY 50-99 is 19YY, else 20YY) and
 * GeneralizedTime YYYYMMDDHHMMSSZ, the DER forms of RFC 5280; either may
 * stand for any year. A null output is skipped. Returns ECPKI_OK;
 * ECPKI_E_ARGUMENT for null input; ECPKI_E_MALFORMED when the element or
 * the certificate is not of its form; ECPKI_E_TIME_SYNTAX when a time's
 * text is not one of the two forms or no real date; ECPKI_E_TIME_RANGE for
 * a GeneralizedTime before 1950. Outputs are written on ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_validity_decode(const unsigned char *validity, size_t validity_len, ecpki_time *not_before,
                                        ecpki_time *not_after);
ECPKI_EXT_API int ecpki_cert_validity(const unsigned char *cert, size_t cert_len, ecpki_time *not_before,
                                      ecpki_time *not_after);

/* ===================================================================== */
/* PEM reading                                                           */
/* ===================================================================== */

/* The largest block the readers decode: certificates (and every other
 * kind) up to ECPKI_PEM_MAX_DER bytes of DER, private and public keys up
 * to ECPKI_PEM_MAX_KEY_DER. Larger blocks give ECPKI_E_PEM_TOO_LARGE
 * without being decoded. The file readers take files of at most
 * ECPKI_PEM_MAX_FILE bytes: the work of one call is bounded by it (a bundle
 * of about 5000 certificates fits the default). The library is built with
 * these values (CMake settings of the same names); code that includes this
 * header sees the defaults unless it defines them the same way. */
#ifndef ECPKI_PEM_MAX_DER
#define ECPKI_PEM_MAX_DER 16384
#endif
#ifndef ECPKI_PEM_MAX_KEY_DER
#define ECPKI_PEM_MAX_KEY_DER 512
#endif
#ifndef ECPKI_PEM_MAX_FILE
#define ECPKI_PEM_MAX_FILE 8388608
#endif

/* The readers take PEM text (RFC 7468) as the core's Write_Cert_Key_Pem and
 * the openssl tool write it. A block is a line "-----BEGIN label-----",
 * Base64 lines and a line "-----END label-----" with the same label; each
 * boundary starts a line (the starting offset counts as one) and may be
 * followed by spaces or tabs. Text
 * before, between and after blocks is skipped. Lines end in LF, CR LF or
 * CR; spaces and tabs inside the body are ignored. The Base64 must be
 * padded with "=" and canonical (pad bits zero). RFC 1421 header lines are
 * not read.
 *
 * The text is pem_len bytes at pem (no terminating zero is needed). Every
 * reader looks for the first block of its kind at or after *offset (0 when
 * offset is null). On success it moves *offset just past that block's END
 * line, so calling again reads the next block of the kind: each
 * certificate of a bundle in turn. Blocks of other kinds on the way are
 * skipped without being decoded. On failure *offset is left as it was.
 *
 * Results shared by the readers:
 *   ECPKI_OK                    the block was read; see each reader.
 *   ECPKI_E_PEM_NO_BLOCK        no BEGIN line at or after the offset (so
 *                               also the end of a bundle).
 *   ECPKI_E_PEM_OTHER_KIND      blocks follow, but none of the kind asked.
 *   ECPKI_E_PEM_NO_END          the first block of the kind has no END
 *                               line with its label (the text ends first,
 *                               another BEGIN line comes first, or the END
 *                               line names another label).
 *   ECPKI_E_PEM_BAD_BASE64      its body holds a character outside Base64
 *                               (a header line too), misplaced or missing
 *                               padding, non-zero pad bits, or nothing.
 *   ECPKI_E_PEM_BAD_DER         its bytes are not the DER structure that
 *                               the label names.
 *   ECPKI_E_PEM_TOO_LARGE       it decodes to more than the limit above.
 *   ECPKI_E_ROOM                as everywhere; *out_len gets the size.
 *   ECPKI_E_ARGUMENT            pem is null with a nonzero pem_len,
 *                               out_len is null, or *offset is past the
 *                               text. */

/* DER input. Each reader also takes the DER of one element of its kind in
 * place of PEM text: when the whole input (from offset 0) is one DER
 * element whose structure is of a kind ecpki_probe knows, it is read as
 * that element, as if it were the one block of a PEM text: it is read when
 * *offset is 0, which then moves to pem_len, and any other offset gives
 * ECPKI_E_PEM_NO_BLOCK. DER of another kind gives ECPKI_E_PEM_OTHER_KIND;
 * one whole DER element of no kind the probe knows gives
 * ECPKI_E_PEM_BAD_DER. So text that merely holds "-----BEGIN" (a DER
 * certificate whose subject says so) is still read as the DER it is. The
 * file readers read a file that starts like DER (0x30) and is at most
 * ECPKI_PEM_MAX_DER + 4 bytes, and any file of at most 4096 bytes, whole
 * into a work area on the stack first. */

/* Reads a certificate: a block labelled CERTIFICATE (or X509 CERTIFICATE,
 * X.509 CERTIFICATE). Writes its DER at out (up to ECPKI_PEM_MAX_DER bytes:
 * the core's own certificates need at most 1117) and the size in
 * *out_len. The DER is checked to be one SEQUENCE whose every element is
 * well formed (definite lengths in their shortest form, of at most two
 * octets as the core reads them, and no more than 24 levels deep);
 * whether it is a certificate the core reads is UnPack_X509's answer. */
ECPKI_EXT_API int ecpki_pem_read_cert(const char *pem, size_t pem_len, size_t *offset, unsigned char *out,
                                      size_t cap, size_t *out_len);

/* Reads an EC private key: a block labelled EC PRIVATE KEY or SM2 PRIVATE
 * KEY (RFC 5915 ECPrivateKey, as `openssl ec` writes) or PRIVATE KEY (PKCS#8
 * PrivateKeyInfo of id-ecPublicKey, as `openssl genpkey` writes), on the SM2
 * or the ECC-192 curve named by its OBJECT IDENTIFIER. Writes the key in the
 * core's form (see ZEL_Create_PK_X509: 121 bytes for SM2, 98 for ECC-192) at
 * out and its size in *out_len, and 0 (SM2) or 1 (ECC-192) in *curve when
 * curve is not null. d must be at the curve's width (RFC 5915), 1 <= d < n
 * (d <= n - 2 for SM2), and the public key must be d times the base point,
 * which the device tells by a signature with d that the public key
 * verifies. Decoded key bytes are wiped before the call returns. Further
 * results:
 *   ECPKI_E_PEM_ENCRYPTED        an ENCRYPTED PRIVATE KEY block, or a key
 *                                block with a "Proc-Type:" header, comes
 *                                first.
 *   ECPKI_E_PEM_NOT_EC_KEY       a key of another algorithm: an RSA PRIVATE
 *                                KEY block, or PKCS#8 of RSA, Ed25519, ...
 *   ECPKI_E_PEM_OTHER_CURVE      an EC key on another named curve (P-256,
 *                                P-384, ..., or one the library does not
 *                                know).
 *   ECPKI_E_PEM_EXPLICIT_CURVE   an EC key with explicit curve parameters.
 *   ECPKI_E_PEM_UNSUPPORTED_KEY  a compressed point, or curve parameters
 *                                that are neither (implicitCA).
 *   ecpki_read_ec_key below names the key in each of these cases.
 *   ECPKI_E_PEM_NO_PUBLIC_KEY    the key carries no public key (the library
 *                                cannot compute it: that is the device's
 *                                arithmetic).
 *   ECPKI_E_PEM_BAD_PUBLIC_KEY   the public key is not the key's own (or
 *                                not on its curve).
 *   ECPKI_E_PEM_BAD_DER          also: no curve named, two curves that
 *                                differ, d out of range or not at the
 *                                curve's width. */
ECPKI_EXT_API int ecpki_pem_read_ec_key(const char *pem, size_t pem_len, size_t *offset, unsigned char *out,
                                        size_t cap, size_t *out_len, int *curve);

/* Reads a public key: a block labelled PUBLIC KEY holding a
 * SubjectPublicKeyInfo of id-ecPublicKey on the SM2 or ECC-192 curve with an
 * uncompressed point. Writes X || Y at out (64 bytes for SM2, 48 for
 * ECC-192; the form Set_Pubkey_X509 takes) and its size in *out_len, and the
 * curve as ecpki_pem_read_ec_key does. ECPKI_E_PEM_NOT_EC_KEY,
 * ECPKI_E_PEM_OTHER_CURVE, ECPKI_E_PEM_EXPLICIT_CURVE and
 * ECPKI_E_PEM_UNSUPPORTED_KEY as there. */
ECPKI_EXT_API int ecpki_pem_read_public_key(const char *pem, size_t pem_len, size_t *offset, unsigned char *out,
                                            size_t cap, size_t *out_len, int *curve);

/* The same three readers on the file at path (a zero-terminated name),
 * read in place, each byte from *offset to the block's END line once:
 * *offset counts bytes from the start of the file and works as above.
 * Files up to ECPKI_PEM_MAX_FILE bytes are read with the same bounded room,
 * and no more than the file's size when it was opened is read. Also:
 *   ECPKI_E_NOT_REGULAR_FILE  path names a directory, FIFO, socket or
 *                             device (refused at once, nothing read, never
 *                             waited on).
 *   ECPKI_E_PEM_TOO_LARGE     the file is larger than ECPKI_PEM_MAX_FILE
 *                             (nothing read).
 *   ECPKI_E_PEM_FILE          the file cannot be opened or read. */
ECPKI_EXT_API int ecpki_pem_file_read_cert(const char *path, size_t *offset, unsigned char *out, size_t cap,
                                           size_t *out_len);
ECPKI_EXT_API int ecpki_pem_file_read_ec_key(const char *path, size_t *offset, unsigned char *out, size_t cap,
                                             size_t *out_len, int *curve);
ECPKI_EXT_API int ecpki_pem_file_read_public_key(const char *path, size_t *offset, unsigned char *out,
                                                 size_t cap, size_t *out_len, int *curve);

/* What ecpki_pem_file_each_cert hands each certificate to: its DER
 * (der_len bytes, valid during the call only) and the caller's ctx.
 * Returns 0 to go on, anything else to stop the walk there. */
typedef int (*ecpki_cert_callback)(void *ctx, const unsigned char *der, size_t der_len);

/* Every certificate of a bundle file in turn, the file opened once and read
 * once from start to end (where calling ecpki_pem_file_read_cert for each
 * opens the file for every certificate): fn gets each certificate's DER,
 * checked as ecpki_pem_file_read_cert checks it; blocks of other kinds are
 * skipped, and a file that is one DER certificate is handed as that one.
 * *count (when count is not null) receives the number of certificates
 * handed to fn. Returns ECPKI_OK at the end of the file after one or more
 * certificates, or when fn stops the walk; ECPKI_E_PEM_NO_BLOCK or
 * ECPKI_E_PEM_OTHER_KIND when the file holds no certificate block; for the
 * first certificate block that cannot be read, its result as
 * ecpki_pem_file_read_cert gives it (the walk ends there, after the
 * certificates before it); ECPKI_E_ARGUMENT for a null path or fn; and the
 * file results above. */
ECPKI_EXT_API int ecpki_pem_file_each_cert(const char *path, ecpki_cert_callback fn, void *ctx, size_t *count);

/* Writes one DER element as PEM text: "-----BEGIN label-----\n", its Base64
 * in lines of 64 characters each ending in "\n", "-----END label-----\n".
 * No terminating NUL. label is printable ASCII of at most 64 characters
 * (RFC 7468: no hyphen or space at either end, none doubled), der_len from
 * 1 to ECPKI_PEM_MAX_FILE. *out_len is the exact size, also when
 * ECPKI_E_ROOM says the room (cap, out) is short and nothing is written; so
 * a caller sizes its room once, as for a key's text. ECPKI_E_ARGUMENT for a
 * label or length outside those bounds. */
ECPKI_EXT_API int ecpki_pem_write(const char *label, const unsigned char *der, size_t der_len, char *out, size_t cap,
                                  size_t *out_len);

/* ===================================================================== */
/* Parsed certificates                                                   */
/* ===================================================================== */

/* A byte string inside the caller's bytes: `len` bytes at `data` (data is
 * null and len 0 for a field that is absent). */
typedef struct ecpki_bytes {
    const unsigned char *data;
    size_t len;
} ecpki_bytes;

/* Public key algorithms. */
enum {
    ECPKI_KEY_OTHER = 0, /* another algorithm: key_algorithm_oid names it */
    ECPKI_KEY_EC = 1,    /* id-ecPublicKey; the curve in key_curve */
    ECPKI_KEY_RSA = 2,   /* rsaEncryption */
    ECPKI_KEY_RSA_PSS = 3, /* id-RSASSA-PSS */
    ECPKI_KEY_ED25519 = 4,
    ECPKI_KEY_ED448 = 5,
    ECPKI_KEY_X25519 = 6,
    ECPKI_KEY_X448 = 7
};

/* Curves of EC keys. */
enum {
    ECPKI_CURVE_NONE = 0,     /* not an EC key */
    ECPKI_CURVE_OTHER = 1,    /* a named curve the library does not know: key_parameters holds its OID */
    ECPKI_CURVE_EXPLICIT = 2, /* explicit ECParameters in place of a name */
    ECPKI_CURVE_SM2 = 3,
    ECPKI_CURVE_ECC192 = 4,   /* the system's 192-bit curve */
    ECPKI_CURVE_P256 = 5,
    ECPKI_CURVE_P384 = 6,
    ECPKI_CURVE_P521 = 7,
    ECPKI_CURVE_SECP256K1 = 8,
    ECPKI_CURVE_BRAINPOOL_P256R1 = 9,
    ECPKI_CURVE_BRAINPOOL_P384R1 = 10,
    ECPKI_CURVE_BRAINPOOL_P512R1 = 11
};

/* Signature algorithms. */
enum {
    ECPKI_SIG_OTHER = 0, /* another algorithm: signature_algorithm_oid names it */
    ECPKI_SIG_SM2_SM3 = 1,
    ECPKI_SIG_ECC192 = 2, /* the core's ECC-192 signature (ECDSA with SHA-256 on that curve) */
    ECPKI_SIG_ECDSA_SHA1 = 3,
    ECPKI_SIG_ECDSA_SHA224 = 4,
    ECPKI_SIG_ECDSA_SHA256 = 5,
    ECPKI_SIG_ECDSA_SHA384 = 6,
    ECPKI_SIG_ECDSA_SHA512 = 7,
    ECPKI_SIG_RSA_SHA1 = 8, /* RSA PKCS#1 v1.5 */
    ECPKI_SIG_RSA_SHA224 = 9,
    ECPKI_SIG_RSA_SHA256 = 10,
    ECPKI_SIG_RSA_SHA384 = 11,
    ECPKI_SIG_RSA_SHA512 = 12,
    ECPKI_SIG_RSA_PSS = 13,
    ECPKI_SIG_ED25519 = 14,
    ECPKI_SIG_ED448 = 15
};

/* A certificate of RFC 5280 4.1, version 1, 2 or 3, taken apart: every
 * field points into the caller's certificate bytes, so the view stays
 * valid as long as those bytes do and are not changed. Nothing is copied
 * or allocated. "Element" means the whole DER element (tag, length and
 * content); "content" its content octets alone. */
typedef struct ecpki_cert {
    ecpki_bytes der;             /* the whole Certificate element */
    ecpki_bytes tbs;             /* the TBSCertificate element: what the signature covers */
    int version;                 /* 1, 2 or 3 */
    ecpki_bytes serial;          /* serialNumber content, as stored (sign octet kept) */
    int serial_negative;         /* 1 when the serial number is negative (its first bit set) */
    ecpki_bytes signature_algorithm_id; /* the TBSCertificate's signature AlgorithmIdentifier element */
    ecpki_bytes signature_algorithm_oid; /* its OBJECT IDENTIFIER's content */
    ecpki_bytes signature_parameters;    /* its parameters element; absent when there are none */
    int signature_algorithm;     /* ECPKI_SIG_* */
    ecpki_bytes issuer;          /* Name element */
    ecpki_bytes validity;        /* Validity element */
    ecpki_time not_before;       /* its times, as ecpki_validity_decode reads them */
    ecpki_time not_after;
    ecpki_bytes subject;         /* Name element */
    ecpki_bytes spki;            /* SubjectPublicKeyInfo element */
    ecpki_bytes key_algorithm_oid; /* its algorithm's OBJECT IDENTIFIER content */
    ecpki_bytes key_parameters;  /* its parameters element (for EC: the curve's OID, or ECParameters);
                                  * absent when there are none */
    ecpki_bytes public_key;      /* subjectPublicKey BIT STRING content after the unused-bits octet
                                  * (EC: the point 04 X Y; RSA: the RSAPublicKey) */
    int key_algorithm;           /* ECPKI_KEY_* */
    int key_curve;               /* ECPKI_CURVE_* (ECPKI_CURVE_NONE for other algorithms) */
    size_t key_bits;             /* the key's size: bits of the curve's order (also for explicit
                                  * parameters), of the RSA modulus; 253 for Ed25519 and X25519, 456
                                  * for Ed448, 448 for X448; 0 for an unknown curve or algorithm */
    ecpki_bytes issuer_unique_id;  /* [1] content (unused-bits octet first); absent when not there */
    ecpki_bytes subject_unique_id; /* [2] content, likewise (both only from version 2) */
    ecpki_bytes extensions;      /* the Extensions SEQUENCE's content, every Extension checked to be
                                  * SEQUENCE { OBJECT IDENTIFIER, BOOLEAN OPTIONAL, OCTET STRING };
                                  * absent when the certificate has none (version 3 only) */
    ecpki_bytes signature_value; /* the signatureValue BIT STRING content after the unused-bits octet */
} ecpki_cert;

/* Parses the cert_len bytes at cert, which must be exactly one DER
 * Certificate, into *view. Checked: every field's tag and that each
 * element is filled exactly by its contents (definite lengths of at most
 * two octets, so elements up to 65535 bytes of content); version 1 to 3
 * (absent: 1), unique identifiers only from version 2 and extensions only
 * in version 3; a non-empty serial number; the two signature
 * AlgorithmIdentifiers equal byte for byte (RFC 5280 4.1.1.2); names of
 * RDNs, each a non-empty SET of SEQUENCE { OBJECT IDENTIFIER, value }; times that ecpki_validity_decode reads; at least one
 * extension when the field is there, each of the form above; BIT STRINGs
 * with 0 unused bits for the key and the signature; for an RSA key an
 * RSAPublicKey whose modulus is a positive INTEGER; for an EC key the
 * parameters a curve OBJECT IDENTIFIER or ECParameters; for Ed25519,
 * Ed448, X25519 and X448 no parameters and a key of its size. Returns
 * ECPKI_OK; ECPKI_E_TIME_SYNTAX or ECPKI_E_TIME_RANGE for a time that
 * ecpki_validity_decode refuses so; ECPKI_E_MALFORMED otherwise; *view is
 * untouched unless ECPKI_OK. ECPKI_E_ARGUMENT for a null cert or view.
 * Every function below that takes a certificate's bytes refuses what this
 * parse refuses, with its own result. */
ECPKI_EXT_API int ecpki_cert_parse(const unsigned char *cert, size_t cert_len, ecpki_cert *view);

/* Names of the algorithm and curve values above, as `openssl x509 -text`
 * prints them ("ecdsa-with-SHA256", "sha256WithRSAEncryption",
 * "SM2-with-SM3", "rsassaPss", "ED25519"; "id-ecPublicKey",
 * "rsaEncryption", "X25519"; curves by their NIST name where they have one,
 * "P-256", else "secp256k1", "brainpoolP256r1", "SM2"); "ECC-192" for the
 * core's curve and signature, "explicit parameters", and "unknown" for
 * ECPKI_*_OTHER and values the library does not know. Static texts, never
 * null. */
ECPKI_EXT_API const char *ecpki_signature_algorithm_name(int algorithm);
ECPKI_EXT_API const char *ecpki_key_algorithm_name(int algorithm);
ECPKI_EXT_API const char *ecpki_curve_name(int curve);

/* The public parts of an RSA key: its modulus and public exponent, as the
 * INTEGERs' content octets inside the caller's bytes (sign octet kept, as
 * `openssl x509 -text` shows a modulus). key_len bytes at key are one of:
 * an RSAPublicKey (RFC 8017 A.1.1; ecpki_cert.public_key of an RSA key),
 * an RSAPrivateKey (A.1.2, "RSA PRIVATE KEY"), or a PKCS#8 PrivateKeyInfo
 * of rsaEncryption or RSASSA-PSS holding one. Of a private key only those
 * two are pointed at; nothing is copied. Returns ECPKI_OK; ECPKI_E_MALFORMED
 * when the bytes are none of these or the modulus or exponent is not a
 * positive INTEGER (outputs untouched); ECPKI_E_ARGUMENT for a null key,
 * modulus or exponent. */
ECPKI_EXT_API int ecpki_rsa_key_parts(const unsigned char *key, size_t key_len, ecpki_bytes *modulus,
                                      ecpki_bytes *exponent);

/* The view forms of the functions that take a certificate's bytes (here,
 * and beside the extension reader and the check below): each takes a view
 * that ecpki_cert_parse filled and answers as its byte form does, which
 * parses, then calls it. A null view gives ECPKI_E_ARGUMENT. */
ECPKI_EXT_API int ecpki_cert_validity_view(const ecpki_cert *cert, ecpki_time *not_before, ecpki_time *not_after);
ECPKI_EXT_API int ecpki_cert_key_identifier_view(const ecpki_cert *cert, unsigned char *out, size_t cap,
                                                 size_t *out_len);
ECPKI_EXT_API int ecpki_ext_subject_key_id_from_cert_view(const ecpki_cert *cert, unsigned char *out, size_t cap,
                                                          size_t *out_len);
ECPKI_EXT_API int ecpki_ext_authority_key_id_view(const ecpki_cert *issuer, unsigned char *out, size_t cap,
                                                  size_t *out_len);

/* The SM2 user ID that a certificate issued by issuer_cert is signed
 * with, as the core signs and checks: the issuer's serialNumber content
 * without its sign octet (a leading 00 before a first octet of 80 or
 * more). For a self-signed certificate that is not made yet,
 * ecpki_sm2_user_id_serial gives the same from its serial number. Outputs
 * as everywhere: at most 4 bytes from a serial number, at most the
 * serial's length from a certificate. ecpki_sm2_user_id refuses what
 * ecpki_cert_parse refuses, with its result; ECPKI_E_ARGUMENT for a null
 * certificate or out_len, or a null out with a nonzero cap. */
ECPKI_EXT_API int ecpki_sm2_user_id(const unsigned char *issuer_cert, size_t issuer_len, unsigned char *out,
                                    size_t cap, size_t *out_len);
ECPKI_EXT_API int ecpki_sm2_user_id_serial(uint32_t serial, unsigned char *out, size_t cap, size_t *out_len);

/* ===================================================================== */
/* What a byte string is                                                 */
/* ===================================================================== */

/* Kinds of objects, told apart by their DER structure. */
enum {
    ECPKI_KIND_UNKNOWN = 0,       /* none of those below */
    ECPKI_KIND_CERT = 1,          /* X.509 Certificate (v1, v2 or v3) */
    ECPKI_KIND_CSR = 2,           /* PKCS#10 CertificationRequest */
    ECPKI_KIND_CRL = 3,           /* X.509 CertificateList */
    ECPKI_KIND_EC_KEY = 4,        /* RFC 5915 ECPrivateKey */
    ECPKI_KIND_PKCS8_KEY = 5,     /* PKCS#8 PrivateKeyInfo / RFC 5958 OneAsymmetricKey, any algorithm */
    ECPKI_KIND_ENCRYPTED_KEY = 6, /* PKCS#8 EncryptedPrivateKeyInfo */
    ECPKI_KIND_PUBLIC_KEY = 7,    /* SubjectPublicKeyInfo, any algorithm */
    ECPKI_KIND_PKCS12 = 8,        /* PKCS#12 PFX */
    ECPKI_KIND_RSA_KEY = 9,       /* PKCS#1 RSAPrivateKey ("RSA PRIVATE KEY") */
    ECPKI_KIND_EC_PARAMETERS = 10, /* a named curve's OBJECT IDENTIFIER ("EC PARAMETERS") */
    ECPKI_KIND_MIXED = 15         /* ecpki_probe_result.kind only: PEM blocks of several kinds */
};
/* Room of ecpki_probe_result.counts: every kind value is below it. */
#define ECPKI_KIND_SLOTS 16

/* Forms of a byte string. */
enum {
    ECPKI_FORM_NONE = 0, /* neither: not one DER element, and no PEM block */
    ECPKI_FORM_DER = 1,  /* one DER element filling the input exactly */
    ECPKI_FORM_PEM = 2   /* text with one or more PEM blocks */
};

/* Key algorithms. */
enum {
    ECPKI_KEY_ALG_NONE = 0,    /* no key (a CRL, a PKCS#12 file), or one not visible (encrypted) */
    ECPKI_KEY_ALG_EC = 1,      /* id-ecPublicKey; the curve in `curve` / `core_curve` */
    ECPKI_KEY_ALG_RSA = 2,     /* rsaEncryption */
    ECPKI_KEY_ALG_RSA_PSS = 3, /* RSASSA-PSS */
    ECPKI_KEY_ALG_DSA = 4,
    ECPKI_KEY_ALG_ED25519 = 5,
    ECPKI_KEY_ALG_ED448 = 6,
    ECPKI_KEY_ALG_X25519 = 7,
    ECPKI_KEY_ALG_X448 = 8,
    ECPKI_KEY_ALG_OTHER = 15   /* another algorithm: its identifier is in `name` */
};

/* What a key is: a private key of any algorithm, a public key, or a
 * certificate's or a request's subject key; never the secret. The probe,
 * the key readers, the PKCS#8 reader and the key decrypter all describe
 * keys this way. */
typedef struct ecpki_key_info {
    int algorithm;              /* ECPKI_KEY_ALG_* */
    const char *algorithm_name; /* "EC", "RSA", "RSASSA-PSS", "DSA", "Ed25519", "Ed448", "X25519", "X448"
                                 * (static text); null for ECPKI_KEY_ALG_OTHER (its identifier is in
                                 * `name`) and ECPKI_KEY_ALG_NONE */
    int core_curve;     /* 0 (SM2) or 1 (ECC-192), the curve selector the core takes; -1 for every other key */
    const char *curve;  /* EC on a named curve the library knows: its name ("SM2", "ECC-192", "P-256", "P-384",
                         * "P-521", "secp256k1", "brainpoolP256r1", ...), static text; null otherwise */
    int explicit_curve; /* 1: EC with explicit curve parameters in place of a name */
    uint32_t bits;      /* RSA: the modulus size in bits; EC on a named curve above: the order's; 0 otherwise
                         * (the algorithm fixes its size, or the bytes do not show it) */
    int has_public_key; /* nonzero: the key carries its public key (RSA's n and e, an EC key's point, a
                         * version-2 PKCS#8's publicKey; always for a public key), so its certificate can be
                         * told by it */
    char name[64];      /* the key as text, zero-terminated: "EC SM2", "EC P-256", "EC explicit parameters",
                         * "EC 1.3.132.0.99" (a curve the library does not know), "RSA", "Ed25519", ..., or
                         * the algorithm's dotted identifier; "" for ECPKI_KEY_ALG_NONE */
} ecpki_key_info;

/* One object of a byte string: the DER element, or one PEM block. */
typedef struct ecpki_probe_entry {
    int kind;           /* ECPKI_KIND_*: DER by its structure; a PEM block by its label, whose
                         * kind its DER must have for status ECPKI_OK (a label the readers do not
                         * know gives ECPKI_KIND_UNKNOWN, whatever the block holds) */
    int status;         /* ECPKI_OK, or why the readers refuse the object: for a PEM block
                         * ECPKI_E_PEM_NO_END, _BAD_BASE64, _TOO_LARGE (above ECPKI_PEM_MAX_DER),
                         * _ENCRYPTED (an RFC 1421 "Proc-Type:" header), or _BAD_DER (the bytes
                         * are not the DER structure of the kind the label names, or not DER as
                         * strictly as ecpki_pem_read_cert checks it); for DER _BAD_DER (not
                         * that strict) or _TOO_LARGE (a certificate above ECPKI_PEM_MAX_DER) */
    size_t offset;      /* where it starts: 0 for DER, the BEGIN line of a block */
    size_t length;      /* its bytes: the whole DER element (whatever its status); a block to
                         * just past its END line (0 when its status is not ECPKI_OK) */
    ecpki_key_info key; /* keys, certificates and requests: their key; ECPKI_KEY_ALG_NONE else */
} ecpki_probe_entry;

/* At most this many objects are described one by one; all are counted. */
#define ECPKI_PROBE_MAX_ENTRIES 16

typedef struct ecpki_probe_result {
    int form;                          /* ECPKI_FORM_* */
    int kind;                          /* DER: the element's kind; PEM: the kind every block has, or
                                        * ECPKI_KIND_MIXED; ECPKI_KIND_UNKNOWN for ECPKI_FORM_NONE */
    size_t count;                      /* objects: 1 for DER, the number of PEM blocks, 0 for none */
    size_t counts[ECPKI_KIND_SLOTS];   /* objects of each kind, indexed by ECPKI_KIND_* */
    size_t entry_count;                /* entries described: count, at most ECPKI_PROBE_MAX_ENTRIES */
    ecpki_probe_entry entries[ECPKI_PROBE_MAX_ENTRIES]; /* the first objects, in order */
} ecpki_probe_result;

/* Says what the len bytes at data are, by structure, never by searching
 * text. DER when the whole input is one DER element (lengths of at most
 * two octets, as the library reads them): its kind by what the element
 * holds (a certificate's tbsCertificate, a request's info, a CRL's list,
 * the fields of each key form, a PFX of version 3), ECPKI_KIND_UNKNOWN for
 * any other element. So a DER certificate whose subject holds "-----BEGIN
 * X-----" is DER. Otherwise PEM when the text holds one or more BEGIN lines
 * (RFC 7468, as the PEM readers find them: at line starts, with a label of
 * printable characters); each block is decoded (into a work area of
 * ECPKI_PEM_MAX_DER bytes on the stack, wiped after each block) and its
 * DER classified the same way. Otherwise ECPKI_FORM_NONE.
 * Returns ECPKI_OK with *out filled in every case; ECPKI_E_ARGUMENT for a
 * null out, or a null data with a nonzero len. */
ECPKI_EXT_API int ecpki_probe(const unsigned char *data, size_t len, ecpki_probe_result *out);

/* The same on the file at path (at most ECPKI_PEM_MAX_FILE bytes, read
 * in place as the PEM file readers read it). ECPKI_E_NOT_REGULAR_FILE,
 * ECPKI_E_PEM_TOO_LARGE and ECPKI_E_PEM_FILE as for those readers, *out
 * then untouched. */
ECPKI_EXT_API int ecpki_probe_file(const char *path, ecpki_probe_result *out);

/* The PEM readers over bytes of either form, with the key named. Each is
 * its ecpki_pem_read_* reader (same results, same DER input), taking the
 * input as bytes. ecpki_read_ec_key and ecpki_read_public_key fill *info
 * (when info is not null) with what the key is, on ECPKI_OK and on
 * ECPKI_E_PEM_NOT_EC_KEY, ECPKI_E_PEM_OTHER_CURVE, ECPKI_E_PEM_EXPLICIT_CURVE
 * and ECPKI_E_PEM_UNSUPPORTED_KEY, so that a caller can say which key it
 * will not take ("RSA", "EC P-256"); on other results *info is untouched.
 * A key block above ECPKI_PEM_MAX_KEY_DER (an RSA key) is still named from
 * its first bytes. On ECPKI_OK info->core_curve is the curve also written
 * at *curve by the PEM readers. */
ECPKI_EXT_API int ecpki_read_cert(const unsigned char *data, size_t len, size_t *offset, unsigned char *out,
                                  size_t cap, size_t *out_len);
ECPKI_EXT_API int ecpki_read_ec_key(const unsigned char *data, size_t len, size_t *offset, unsigned char *out,
                                    size_t cap, size_t *out_len, ecpki_key_info *info);
ECPKI_EXT_API int ecpki_read_public_key(const unsigned char *data, size_t len, size_t *offset, unsigned char *out,
                                        size_t cap, size_t *out_len, ecpki_key_info *info);

/* Describes the PKCS#8 key (PrivateKeyInfo, RFC 5208; OneAsymmetricKey,
 * RFC 5958; any algorithm) of der_len bytes at der. ECPKI_OK;
 * ECPKI_E_MALFORMED when it is not one (nothing written);
 * ECPKI_E_ARGUMENT for a null der or info. */
ECPKI_EXT_API int ecpki_pkcs8_key_info(const unsigned char *der, size_t der_len, ecpki_key_info *info);

/* Reads the first block labelled PRIVATE KEY at or after *offset (see the
 * PEM readers above: boundaries, Base64, offset and shared results) holding
 * a PKCS#8 key of any algorithm, as `openssl genpkey` and `openssl pkey`
 * write it, labelled EC PRIVATE KEY holding an RFC 5915 key with a named
 * curve (any curve), which is handed back as the PKCS#8 that `openssl
 * pkcs8 -topk8` makes of it, or labelled RSA PRIVATE KEY (PKCS#1), handed
 * back as { 0, { rsaEncryption, NULL }, key }. Writes its DER at out (up to ECPKI_PEM_MAX_DER bytes), its size
 * in *out_len and, when info is not null, what it is. The key is checked to
 * be one PrivateKeyInfo (ECPKI_E_PEM_BAD_DER when not), not checked as the
 * EC reader checks a key: ecpki_pem_read_ec_key is the reader for a key to
 * sign with. An ENCRYPTED PRIVATE KEY block, or an EC PRIVATE KEY block
 * with RFC 1421 encryption headers, gives ECPKI_E_PEM_ENCRYPTED (read it
 * with ecpki_decrypt_private_key). Nothing is allocated; decoded bytes are
 * wiped. */
ECPKI_EXT_API int ecpki_pem_read_private_key(const char *pem, size_t pem_len, size_t *offset, unsigned char *out,
                                             size_t cap, size_t *out_len, ecpki_key_info *info);

/* ===================================================================== */
/* Encrypted private keys                                                */
/* ===================================================================== */

/* The forms of a private key at rest that the functions below read: a
 * PKCS#8 EncryptedPrivateKeyInfo (DER, or PEM "ENCRYPTED PRIVATE KEY")
 * with PBES2 (RFC 8018: PBKDF2 with HMAC-SHA-1, -224, -256, -384 or -512,
 * or scrypt, RFC 7914; AES-128/192/256-CBC or DES-EDE3-CBC) or with a
 * PKCS#12 scheme (RFC 7292 appendix C: SHA-1 with 3-key or 2-key triple DES,
 * 128- or 40-bit RC2), as `openssl pkcs8 -topk8 -v2 / -v1 / -scrypt` and
 * `openssl genpkey -aes256` write them; and the traditional PEM form, an
 * "EC PRIVATE KEY" or "RSA PRIVATE KEY" block with "Proc-Type: 4,ENCRYPTED"
 * and "DEK-Info: cipher,IV" headers (AES-128/192/256-CBC, DES-EDE3-CBC; the
 * key derived from the password and the IV's first 8 bytes with one MD5
 * round per block), as `openssl ec -aes256` writes it. Plain keys (PKCS#8,
 * RFC 5915, PKCS#1) are read too. In PEM text the first private key block
 * counts (see the PEM readers above for boundaries and Base64).
 *
 * Hostile input costs what the build allows: a count above
 * ECPKI_MAX_ITERATIONS, derivations whose work exceeds ECPKI_P12_MAX_WORK
 * (ecpki_p12_max_work(); the PKCS#12 schemes are tried with both forms of a
 * non-ASCII password, and both count), or scrypt parameters whose memory,
 * 128 * r * (N + p) bytes, exceeds ECPKI_SCRYPT_MAX_MEMORY (CMake setting,
 * 32 MiB by default) give ECPKI_E_KEY_WORK before anything is derived. */
#ifndef ECPKI_SCRYPT_MAX_MEMORY
#define ECPKI_SCRYPT_MAX_MEMORY (32ULL * 1024 * 1024)
#endif

enum {
    ECPKI_KEY_PLAIN = 0,         /* not encrypted */
    ECPKI_KEY_PBES2 = 1,         /* EncryptedPrivateKeyInfo with PBES2 (PBKDF2 or scrypt) */
    ECPKI_KEY_PKCS12_PBE = 2,    /* EncryptedPrivateKeyInfo with a PKCS#12 scheme */
    ECPKI_KEY_PEM_ENCRYPTED = 3  /* traditional PEM with Proc-Type and DEK-Info */
};

/* How a key is protected, told without the password. */
typedef struct ecpki_key_protection {
    int scheme;           /* ECPKI_KEY_* above */
    char name[64];        /* the whole scheme as text, e.g. "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)",
                           * "pbeWithSHAAnd3-KeyTripleDES-CBC", "PEM (DEK-Info AES-256-CBC)"; "" when plain */
    char kdf[32];         /* "PBKDF2-HMAC-SHA256" (-SHA1, -SHA224, ...), "scrypt", "PKCS#12 (SHA-1)",
                           * "MD5 (PEM)"; "" when plain */
    char cipher[16];      /* "AES-256-CBC", "AES-192-CBC", "AES-128-CBC", "DES-EDE3-CBC", "DES-EDE-CBC",
                           * "RC2-128-CBC", "RC2-40-CBC"; "" when plain */
    uint32_t iterations;  /* the PBKDF2 or PKCS#12 count; 1 for the PEM form; 0 for scrypt and plain */
    uint64_t scrypt_n;    /* scrypt's N, r and p; 0 for the others */
    uint32_t scrypt_r;
    uint32_t scrypt_p;
    size_t salt_len;      /* octets of salt (for the PEM form: the 8 taken from the IV) */
} ecpki_key_protection;

/* Tells how the first private key in data (len bytes, DER or PEM) is
 * protected. ECPKI_OK (ECPKI_KEY_PLAIN for a plain key); ECPKI_E_KEY_UNSUPPORTED
 * for a scheme, derivation or cipher not served (*out then holds what is
 * known, name the algorithm's dotted identifier or name); ECPKI_E_KEY_DAMAGED;
 * ECPKI_E_KEY_WORK as above (*out filled); the PEM results (ECPKI_E_PEM_NO_BLOCK,
 * ECPKI_E_PEM_OTHER_KIND, ...) where no key block is read; ECPKI_E_ARGUMENT
 * for a null data or out. */
ECPKI_EXT_API int ecpki_key_protection_info(const unsigned char *data, size_t len, ecpki_key_protection *out);

/* Reads the first private key in data (len bytes, DER or PEM) and writes it
 * as PKCS#8 PrivateKeyInfo at out (size in *out_len; ECPKI_E_ROOM with the
 * size when cap is too small), decrypting it with password (UTF-8, at most
 * 255 bytes, zero-terminated) when it is encrypted. A key of any algorithm
 * comes back (an EC key on any named curve, RSA, Ed25519, ...); *info
 * (when not null) says what it is. Results: ECPKI_OK; ECPKI_E_KEY_PASSWORD
 * when the password does not decrypt it (the padding or the PrivateKeyInfo
 * inside is not what the right password gives: without a MAC a damaged
 * ciphertext looks the same); ECPKI_E_PEM_ENCRYPTED for an encrypted key
 * and a null password; ECPKI_E_KEY_UNSUPPORTED, ECPKI_E_KEY_WORK,
 * ECPKI_E_KEY_DAMAGED as above; ECPKI_E_PEM_BAD_DER for a plain key that is
 * no key; the PEM results; ECPKI_E_ARGUMENT for a null data or out_len,
 * out null with cap above 0, or a password above 255 bytes. Nothing is
 * written on failure; decrypted and derived bytes are wiped before the call
 * returns. */
ECPKI_EXT_API int ecpki_decrypt_private_key(const unsigned char *data, size_t len, const char *password,
                                            unsigned char *out, size_t cap, size_t *out_len, ecpki_key_info *info);

/* PBKDF2-HMAC-SHA256's count when the caller gives 0: the current guidance
 * for that derivation. */
#define ECPKI_KEY_DEFAULT_ITERATIONS 600000

/* Encrypts the plain private key of key_len bytes at key (DER: PKCS#8, RFC
 * 5915 with a named curve, or PKCS#1; any algorithm) as PKCS#8
 * EncryptedPrivateKeyInfo with PBES2: PBKDF2-HMAC-SHA256 with `iterations`
 * (0: ECPKI_KEY_DEFAULT_ITERATIONS) over a fresh 16-byte salt, AES-256-CBC
 * with a fresh 16-byte IV, both from the system's random source. Writes
 * the DER at out, its size in *out_len (which does not depend on the random
 * bytes: a call with out null and cap 0 sizes it). Results: ECPKI_OK;
 * ECPKI_E_ROOM; ECPKI_E_MALFORMED when key is not such a key;
 * ECPKI_E_KEY_WORK for a count above ECPKI_MAX_ITERATIONS (the readers
 * would refuse it); ECPKI_E_KEY_RANDOM; ECPKI_E_ARGUMENT for a null key,
 * password or out_len, out null with cap above 0, or a password above 255
 * bytes. The plaintext copy is wiped. */
ECPKI_EXT_API int ecpki_encrypt_private_key(const unsigned char *key, size_t key_len, const char *password,
                                            uint32_t iterations, unsigned char *out, size_t cap, size_t *out_len);

/* ===================================================================== */
/* Extension reader                                                      */
/* ===================================================================== */

/* One extension of a certificate, as pointers into the caller's
 * certificate bytes: nothing is copied, and it stays valid as long as those
 * bytes do. */
typedef struct ecpki_extension {
    const unsigned char *oid;   /* the extnID's content octets (no tag, no length) */
    size_t oid_len;
    int critical;               /* 1 when critical is TRUE, 0 when FALSE or absent */
    const unsigned char *value; /* the extnValue OCTET STRING's content: the DER of the value */
    size_t value_len;
} ecpki_extension;

/* Stores the number of extensions of the certificate (cert_len bytes of
 * DER) in *count: 0 when it has none. Returns ECPKI_OK; ECPKI_E_ARGUMENT
 * for a null cert or count; ECPKI_E_MALFORMED when the certificate does not
 * parse as ecpki_cert_parse reads it (any version; which checks that every
 * extension is SEQUENCE { OBJECT IDENTIFIER, BOOLEAN OPTIONAL, OCTET
 * STRING }, filled exactly). Every call walks all the extensions, so the
 * three functions agree on what is malformed. */
ECPKI_EXT_API int ecpki_cert_extension_count(const unsigned char *cert, size_t cert_len, size_t *count);

/* Fills *ext with extension `index` (from 0), its value whatever its
 * critical flag. Returns ECPKI_OK; ECPKI_E_NO_EXTENSION when index is at or
 * beyond the count; ECPKI_E_ARGUMENT and ECPKI_E_MALFORMED as above. *ext
 * is written on ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_cert_extension(const unsigned char *cert, size_t cert_len, size_t index,
                                       ecpki_extension *ext);

/* Fills *ext with the extension whose extnID has the oid_len content
 * octets at oid (2.5.29.19 basicConstraints is 55 1D 13). Returns ECPKI_OK;
 * ECPKI_E_NO_EXTENSION when there is none; ECPKI_E_MALFORMED as above and
 * also when the identifier occurs twice (RFC 5280 allows one instance);
 * ECPKI_E_ARGUMENT for a null pointer or an empty oid. */
ECPKI_EXT_API int ecpki_cert_find_extension(const unsigned char *cert, size_t cert_len, const unsigned char *oid,
                                            size_t oid_len, ecpki_extension *ext);

/* The three on a parsed certificate, whose extensions ecpki_cert_parse has
 * checked already. */
ECPKI_EXT_API int ecpki_cert_extension_count_view(const ecpki_cert *cert, size_t *count);
ECPKI_EXT_API int ecpki_cert_extension_view(const ecpki_cert *cert, size_t index, ecpki_extension *ext);
ECPKI_EXT_API int ecpki_cert_find_extension_view(const ecpki_cert *cert, const unsigned char *oid, size_t oid_len,
                                                 ecpki_extension *ext);

/* A walk over a list, one step per entry: how a program lists every
 * extension of a certificate or every name of an alternative name, in time
 * linear in their number (the functions above that take an index find the
 * entry afresh on every call). Started by ecpki_cert_extension_walk or
 * ecpki_alt_name_walk, which check the whole list as their index forms do
 * and store its count; then each ..._next call reads entry `index` and
 * steps on. The walker points into the caller's bytes and holds nothing
 * else, so it stays valid as long as they do and many walks may run at
 * once. */
typedef struct ecpki_list_walker {
    const unsigned char *next; /* the entry the next step reads */
    const unsigned char *end;  /* the end of the list */
    size_t count;              /* the number of entries in the list */
    size_t index;              /* the index (from 0) of the entry the next step reads */
} ecpki_list_walker;

/* Starts a walk over the extensions of a parsed certificate. Returns
 * ECPKI_OK; ECPKI_E_ARGUMENT for a null pointer; ECPKI_E_MALFORMED as
 * ecpki_cert_extension_count_view. *walker is written on ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_cert_extension_walk(const ecpki_cert *cert, ecpki_list_walker *walker);

/* Fills *ext with the walk's next extension and steps on. Returns ECPKI_OK;
 * ECPKI_E_NO_EXTENSION after the last; ECPKI_E_MALFORMED when the bytes no
 * longer hold an extension there (they changed since the walk started; the
 * walk ends); ECPKI_E_ARGUMENT for a null pointer. */
ECPKI_EXT_API int ecpki_cert_extension_next(ecpki_list_walker *walker, ecpki_extension *ext);

/* ===================================================================== */
/* Full certificate check                                                */
/* ===================================================================== */

/* ecpki_check_cert's flags. ECPKI_CHECK_NO_TIME leaves out the validity
 * periods, for a device that does not know the time yet; everything else is
 * still checked. */
#define ECPKI_CHECK_NO_TIME 1u

/* Checks one link of a path: the certificate (cert_len bytes of DER) against
 * the certificate of its issuer (issuer_len bytes; the same bytes for a
 * self-signed root). Both must parse as ecpki_cert_parse reads them, of any
 * version (an issuer, which needs basicConstraints, is of version 3). In
 * this order, the first failure gives its result:
 *
 *  1. Form: in each certificate the names, the validity times (see 8),
 *     the extensions (see ecpki_cert_extension_count), basicConstraints
 *     and keyUsage are well formed (as ecpki_read_basic_constraints and
 *     ecpki_read_key_usage read them), neither of those two occurs twice, and
 *     the issuer name is not empty; the certificate's two signature
 *     AlgorithmIdentifiers are equal: ECPKI_E_CHECK_BAD_CERT /
 *     ECPKI_E_CHECK_BAD_ISSUER_CERT.
 *  2. The certificate's issuer name equals the issuer's subject name, as
 *     ecpki_name_equal compares: ECPKI_E_CHECK_ISSUER_MISMATCH.
 *  3. The issuer has basicConstraints with cA TRUE: ECPKI_E_CHECK_ISSUER_NOT_CA.
 *  4. Where the issuer has keyUsage, keyCertSign is set:
 *     ECPKI_E_CHECK_NO_KEY_CERT_SIGN.
 *  5. Where the issuer has a pathLenConstraint, it is at least
 *     `intermediates`: the number of non-self-issued intermediate
 *     certificates that follow the issuer in the path (RFC 5280 6.1.4 (l),
 *     (m)). The path's target is no intermediate and never counts, CA or
 *     not: 0 checks the certificate as the target, so a CA certificate
 *     under a pathLen 0 CA passes, as RFC 5280 has it. A caller walking a
 *     path from the target up passes, for each link, the number of non
 *     self-issued certificates it has checked above the target (the
 *     certificate included when it is not the target):
 *     ECPKI_E_CHECK_PATH_LENGTH. ecpki_verify_path applies the same rule.
 *  6. Neither certificate has a critical extension other than those the
 *     check knows: basicConstraints, keyUsage, extendedKeyUsage,
 *     subjectAltName, issuerAltName, subjectKeyIdentifier and
 *     authorityKeyIdentifier (RFC 5280 4.2). A critical nameConstraints,
 *     certificatePolicies, policy constraint or unknown extension is
 *     refused, since the check does not apply it:
 *     ECPKI_E_CHECK_UNKNOWN_CRITICAL (the certificate),
 *     ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL (the issuer).
 *  7. The signature over the whole signed part (of any size), through the
 *     core's Vrfy_X509 and Vrfy_192_X509: the curve is the issuer key's
 *     (sm2-key: SM2 with the issuer's serial number as the user ID, also
 *     without its sign octet; ecc192-curve: ECC-192), the key an
 *     uncompressed point at the curve's width, and the certificate's
 *     signature algorithm must be that curve's (sm2-with-sm3 or
 *     ecc192-signature, with NULL or no parameters):
 *     ECPKI_E_CHECK_UNSUPPORTED otherwise; ECPKI_E_CHECK_BAD_SIGNATURE when
 *     it does not verify (or the device fails) or the signature value is
 *     not an ECDSA-Sig-Value of two positive INTEGERs within the curve's
 *     width; ECPKI_E_CHECK_BAD_ISSUER_CERT when the issuer's serial number
 *     is longer than an SM2 user ID can be (8191 octets).
 *  8. Unless flags has ECPKI_CHECK_NO_TIME: notBefore <= at <= notAfter for
 *     the certificate (ECPKI_E_CHECK_NOT_YET_VALID, ECPKI_E_CHECK_EXPIRED),
 *     then for the issuer (ECPKI_E_CHECK_ISSUER_NOT_YET_VALID,
 *     ECPKI_E_CHECK_ISSUER_EXPIRED). `at` is in seconds since 1970 (pass a
 *     time_t as it is); the times are read as ecpki_validity_decode reads
 *     them, and one it refuses (no seconds, fractions, offsets, impossible
 *     dates) makes its certificate malformed, with step 1's results even
 *     under ECPKI_CHECK_NO_TIME.
 *
 * Returns ECPKI_OK when every step passes; ECPKI_E_ARGUMENT for a null
 * certificate or unknown flags. Reads nothing but the two certificates;
 * writes nothing. */
ECPKI_EXT_API int ecpki_check_cert(const unsigned char *cert, size_t cert_len, const unsigned char *issuer,
                                   size_t issuer_len, ecpki_time at, unsigned intermediates, unsigned flags);

/* The same check on two parsed certificates (step 1 then reads what the
 * parse has not checked already: the names' RDNs, basicConstraints and
 * keyUsage). */
ECPKI_EXT_API int ecpki_check_cert_view(const ecpki_cert *cert, const ecpki_cert *issuer, ecpki_time at,
                                        unsigned intermediates, unsigned flags);

/* Compares two DER Names (a_len and b_len bytes) as RFC 5280 7.1 does: the
 * same number of RDNs in the same order, each RDN with the same set of
 * attributes (in any order), each attribute with the same type and value.
 * Values that are both UTF8String, PrintableString, TeletexString or
 * IA5String match when equal after ASCII case folding, with leading and
 * trailing white space removed and inner runs of it taken as one space
 * (bytes above 0x7F compare as they are); values of any other type match
 * when their tags and bytes are equal. Returns ECPKI_OK when equal,
 * ECPKI_E_CHECK_ISSUER_MISMATCH when not, ECPKI_E_MALFORMED when either is
 * not a Name, ECPKI_E_ARGUMENT for a null pointer. */
ECPKI_EXT_API int ecpki_name_equal(const unsigned char *a, size_t a_len, const unsigned char *b, size_t b_len);

/* ===================================================================== */
/* Names and extension values as text                                    */
/* ===================================================================== */

/* The readers below turn what the builders above write (and what other
 * issuers write in the same forms) back into values and texts, for showing
 * a certificate. Each takes a value as ecpki_cert_extension gives it (the
 * DER inside extnValue) and reads it within value_len bytes. Texts are
 * written zero-terminated: *out_len receives the text's length without the
 * terminator, so the room needed is *out_len + 1; with less room nothing is
 * written and the result is ECPKI_E_ROOM. */

/* The text of a DER Name (name_len bytes: the whole SEQUENCE) in `order`
 * (ECPKI_NAME_ORDER_WRITTEN or ECPKI_NAME_ORDER_RFC4514), in the form
 * ecpki_name_parse reads: RDNs joined by ',', the attributes of a
 * multi-valued RDN by '+', each KEYWORD=value with the keywords of the
 * attribute table. Values of UTF8String, PrintableString, IA5String and
 * TeletexString (read as ASCII) are their characters, with a backslash
 * before , + " \ < > ; (not '='), before a leading '#' or space and before a
 * trailing space. Any other value (another string type, a string with a
 * control character or with bytes outside its type, an empty one) is '#'
 * and the lower-case hex of its whole DER element, as RFC 4514 writes
 * values it cannot show; so is every value of a type of no keyword, which
 * is written as its dotted identifier ("2.5.4.45=#030200ff", RFC 4514
 * 2.4). ecpki_name_parse reads every such text back to the same Name. The
 * empty Name gives the empty text. Returns ECPKI_OK; ECPKI_E_ROOM;
 * ECPKI_E_MALFORMED when the bytes are not exactly one Name (every RDN a
 * non-empty SET of SEQUENCE { OBJECT IDENTIFIER, value }); ECPKI_E_ARGUMENT
 * for a null name or out_len, a null out with a nonzero cap, or an unknown
 * order. */
ECPKI_EXT_API int ecpki_name_text(const unsigned char *name, size_t name_len, int order, char *out, size_t cap,
                                  size_t *out_len);

/* basicConstraints: *ca 1 when cA is TRUE (any nonzero octet), else 0;
 * *path_len the pathLenConstraint, -1 when absent. Returns ECPKI_OK;
 * ECPKI_E_MALFORMED when the value is not SEQUENCE { BOOLEAN OPTIONAL,
 * INTEGER OPTIONAL } exactly, or the INTEGER is negative or above
 * 2147483647; ECPKI_E_ARGUMENT for a null pointer. Outputs are written on
 * ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_read_basic_constraints(const unsigned char *value, size_t value_len, int *ca, int *path_len);

/* keyUsage: the named bits that are set, as ECPKI_KU_* flags in *bits
 * (bits past decipherOnly are ignored). Returns ECPKI_OK; ECPKI_E_MALFORMED
 * when the value is not one BIT STRING with 0 to 7 unused bits;
 * ECPKI_E_ARGUMENT for a null pointer. */
ECPKI_EXT_API int ecpki_read_key_usage(const unsigned char *value, size_t value_len, unsigned *bits);

/* extendedKeyUsage: purpose `index` (from 0) as text, the names
 * ecpki_ext_extended_key_usage takes for the purposes it knows, the dotted
 * identifier for others; *count receives the number of purposes whenever
 * the value is well formed. Returns ECPKI_OK; ECPKI_E_ROOM;
 * ECPKI_E_ARGUMENT for index at or beyond *count (and for null pointers);
 * ECPKI_E_MALFORMED when the value is not a non-empty SEQUENCE of OBJECT
 * IDENTIFIERs. */
ECPKI_EXT_API int ecpki_read_purpose(const unsigned char *value, size_t value_len, size_t index, char *out,
                                     size_t cap, size_t *out_len, size_t *count);

/* subjectAltName or issuerAltName: entry `index` (from 0) of the
 * GeneralNames. *type receives its GeneralName tag number (ECPKI_SAN_EMAIL,
 * ECPKI_SAN_DNS, ECPKI_SAN_URI, ECPKI_SAN_IP, 4 for a directoryName, ...)
 * and the text: email addresses, DNS names and URIs as they are (printable
 * ASCII only, else ECPKI_E_MALFORMED), an IPv4 address dotted, an IPv6
 * address in RFC 5952's form ("2001:db8::1", "::ffff:192.0.2.1"), a
 * directoryName as ecpki_name_text writes it in RFC 4514 order, a
 * registeredID dotted, an otherName as ecpki_extension_lines shows it
 * ("UPN::user@example"), an x400Address or ediPartyName '#' and the hex of
 * its DER. *count as for ecpki_read_purpose. Returns ECPKI_OK;
 * ECPKI_E_ROOM; ECPKI_E_ARGUMENT for index at or beyond *count;
 * ECPKI_E_MALFORMED when the value is not a non-empty SEQUENCE of
 * context-tagged entries, or the entry is not of its type's form (an IP
 * address of another length than 4 or 16). *type is written on ECPKI_OK
 * alone. */
ECPKI_EXT_API int ecpki_read_alt_name(const unsigned char *value, size_t value_len, size_t index, int *type,
                                      char *out, size_t cap, size_t *out_len, size_t *count);

/* Starts a walk over the names of a subjectAltName or issuerAltName
 * value (see ecpki_list_walker above). Returns ECPKI_OK; ECPKI_E_ARGUMENT
 * for a null pointer; ECPKI_E_MALFORMED when the value is not a non-empty
 * SEQUENCE of elements. *walker is written on ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_alt_name_walk(const unsigned char *value, size_t value_len, ecpki_list_walker *walker);

/* The walk's next name, as ecpki_read_alt_name gives entry `index`, and
 * steps on; but on ECPKI_E_ROOM the walker stays, so the call can be made
 * again with more room. Returns ECPKI_OK; ECPKI_E_ROOM; ECPKI_E_MALFORMED
 * for an entry not of its type's form (the walk steps past it) or for bytes
 * that no longer hold an element there (the walk ends); ECPKI_E_ARGUMENT
 * for a null walker or type, or after the last name. */
ECPKI_EXT_API int ecpki_alt_name_next(ecpki_list_walker *walker, int *type, char *out, size_t cap,
                                      size_t *out_len);

/* The key identifier of a subjectKeyIdentifier value (authority 0: an
 * OCTET STRING) or of an authorityKeyIdentifier value (authority 1: its
 * [0] keyIdentifier; *out_len 0 when it has none). Returns ECPKI_OK;
 * ECPKI_E_ROOM; ECPKI_E_MALFORMED when the value is not of its form (for
 * authority 1: SEQUENCE { [0] OPTIONAL, [1] and [2] both or neither });
 * ECPKI_E_ARGUMENT for a null value or out_len, a null out with a nonzero
 * cap, or another authority. */
ECPKI_EXT_API int ecpki_read_key_id(const unsigned char *value, size_t value_len, int authority, unsigned char *out,
                                    size_t cap, size_t *out_len);

/* A certificate serial number (serial_len content octets of the INTEGER,
 * two's complement, as GetSerialnumber_X509 gives them) as `openssl x509
 * -text` shows it: a value of at most 63 bits as decimal and hex,
 * "4660 (0x1234)", a negative one with its sign, "-1 (-0x1)"; a longer one
 * as the colon-separated lower-case hex of its magnitude, "(Negative)" before
 * it when negative ("00:c3:...:9f"). Returns ECPKI_OK; ECPKI_E_ROOM;
 * ECPKI_E_MALFORMED for no octets, more than 64, or a non-minimal INTEGER
 * (a leading 00 or FF that the next octet does not need); ECPKI_E_ARGUMENT for a null
 * serial or out_len, or a null out with a nonzero cap. */
ECPKI_EXT_API int ecpki_serial_text(const unsigned char *serial, size_t serial_len, char *out, size_t cap,
                                    size_t *out_len);

/* The dotted text of an OBJECT IDENTIFIER's content octets (no tag, no
 * length): "1.2.840.10045.2.1", every arc exact however large, so
 * "2.25.329800735698586629295641978511506172918" for a UUID arc. Arcs of
 * up to 585 octets (4095 bits) are shown. Returns ECPKI_OK; ECPKI_E_ROOM
 * (with *out_len the text's length, nothing written); ECPKI_E_MALFORMED
 * for no octets, a last octet with its top bit set (an arc cut short) or
 * an arc with a leading 80 octet (not minimal); ECPKI_E_VALUE_SIZE for a
 * longer arc; ECPKI_E_ARGUMENT for a null oid or out_len, or a null out
 * with a nonzero cap. The text is zero-terminated; *out_len excludes the
 * terminator. */
ECPKI_EXT_API int ecpki_oid_text(const unsigned char *oid, size_t oid_len, char *out, size_t cap, size_t *out_len);

/* The name of an extension by its extnID's content octets: the short name
 * ("basicConstraints", "authorityInfoAccess", "ctSCTList"; form
 * ECPKI_EXT_NAME_SHORT, for keys of structured output) or the title `openssl
 * x509 -text` gives it ("X509v3 Basic Constraints", "Authority Information
 * Access"; ECPKI_EXT_NAME_TITLE). A static text; null for an extension that
 * ecpki_extension_lines does not decode, or another form. */
#define ECPKI_EXT_NAME_SHORT 0
#define ECPKI_EXT_NAME_TITLE 1
ECPKI_EXT_API const char *ecpki_extension_name(const unsigned char *oid, size_t oid_len, int form);

/* One line of a decoded extension. A value is a tree: a line at depth d+1
 * belongs to the nearest line before it at depth d (a policy's qualifiers,
 * a distribution point's names). The three texts are zero-terminated and
 * lie in the caller's text area:
 *   label  what the value is, as `openssl x509 -text` names it ("Policy",
 *          "CPS", "URI", "DNS", "keyid", "Full Name", "OCSP", "CA"); ""
 *          for a bare value (a key usage, a key identifier);
 *   value  the value ("http://crl.example/ca.crl", "TRUE"); "" for a
 *          heading whose items follow one level deeper;
 *   text   the line as `openssl x509 -text` prints it without its indent:
 *          the label, its separator and the value ("Policy: 2.23.140.1.2.1",
 *          "URI:http://ocsp.example", "OCSP - URI:http://ocsp.example",
 *          "Full Name:").
 * A line with same_line nonzero continues the line before it (same depth):
 * in the text layout it follows it after ", " ("CA:TRUE, pathlen:0",
 * "DNS:a.example, IP Address:192.0.2.1"); structured output keeps it an item
 * of its own. Text output is the extension's title, then each line
 * indented by its depth; JSON is the lines' (label, value) pairs nested by
 * depth. */
typedef struct ecpki_text_line {
    unsigned depth;
    int same_line;
    const char *label;
    size_t label_len;
    const char *value;
    size_t value_len;
    const char *text;
    size_t text_len;
} ecpki_text_line;

/* Decodes an extension's value (value_len bytes, the DER inside extnValue,
 * as ecpki_cert_extension gives it) of the extension whose extnID has the
 * oid_len content octets at oid, into lines (see above), the form and words
 * of `openssl x509 -text` where it has them:
 *   basicConstraints          "CA:TRUE", "pathlen:0"
 *   keyUsage                  "Digital Signature", "Certificate Sign", ...
 *   extendedKeyUsage          "TLS Web Server Authentication", ..., others dotted
 *   subjectKeyIdentifier      "75:5B:..."
 *   authorityKeyIdentifier    "keyid:75:5B:...", its issuer's names, "serial:01"
 *   subjectAltName, issuerAltName
 *                             general names (below), one item each
 *   certificatePolicies       "Policy: 1.2.3" (anyPolicy "X509v3 Any Policy"),
 *                             below it "CPS: uri" and "User Notice:" with
 *                             "Organization: ...", "Number: 1" or
 *                             "Numbers: 1, 2", "Explicit Text: ..."; another
 *                             qualifier "Unknown Qualifier: 1.2.3"
 *   policyMappings            "1.2.3:1.2.4" (label issuer, value subject policy)
 *   nameConstraints           "Permitted:" and "Excluded:", below each its
 *                             subtrees as general names, "IP:192.168.0.0/255.255.0.0"
 *   policyConstraints         "Require Explicit Policy:0", "Inhibit Policy Mapping:1"
 *   inhibitAnyPolicy          "2"
 *   cRLDistributionPoints, freshestCRL
 *                             per point "Full Name:" or "Relative Name:" with
 *                             their names below, "Reasons:" with its reasons
 *                             below ("Key Compromise", ...), "CRL Issuer:"
 *                             with its names below
 *   authorityInfoAccess, subjectInfoAccess
 *                             "OCSP - URI:...", "CA Issuers - URI:...",
 *                             "CA Repository - ...", "AD Time Stamping - ...",
 *                             another method dotted
 *   subjectDirectoryAttributes  one line per attribute, "dateOfBirth: 19700101000000Z"
 *   tlsFeature                "status_request", "status_request_v2", others as numbers
 *   ctSCTList                 per timestamp "Signed Certificate Timestamp:",
 *                             below it "Version: v1 (0x0)" and "Log ID: AB:..."
 *   nsCertType, nsComment     "SSL Server, S/MIME", the comment
 *   privateKeyUsagePeriod     "Not Before: Nov 27 20:23:42 2006 GMT", "Not After: ..."
 * and those of revocation lists and their entries:
 *   cRLNumber, deltaCRLIndicator  "258" (a number above 63 bits as "01:02:...")
 *   issuingDistributionPoint  "Full Name:" or "Relative Name:" with the names
 *                             below, "Only User Certificates", "Only CA
 *                             Certificates", "Only Some Reasons:" with its
 *                             reasons below, "Indirect CRL", "Only Attribute
 *                             Certificates"
 *   reasonCode                "Key Compromise" (ecpki_crl_reason_name's titles)
 *   invalidityDate            "Jan  1 00:00:00 2025 GMT"
 *   certificateIssuer         general names, as subjectAltName
 *   holdInstructionCode       "Hold Instruction Reject", another dotted
 * General names: "email:", "DNS:", "URI:" (printable ASCII only, else
 * ECPKI_E_MALFORMED), "IP Address:" (IPv4 dotted, IPv6 as RFC 5952 writes
 * it, an IPv4-mapped one as "::ffff:192.0.2.1"), "DirName:" (ecpki_name_text's
 * RFC 4514 form), "Registered ID:1.2.3", "othername: UPN::user@example",
 * "othername: hardwareModuleName::1.2.3.4, 01:02:AB" (RFC 4108), another
 * otherName "othername: 1.2.3::#hex" of its value, "X400Name:#hex",
 * "EdiPartyName:#hex". Strings of display texts (BMPString too) as UTF-8;
 * one that is not valid text, or holds a control character, as '#' and
 * the hex of its DER.
 *
 * lines (room for max_lines) and text (text_cap bytes) are the caller's;
 * *line_count and *text_len receive what the value needs. Returns ECPKI_OK;
 * ECPKI_E_ROOM when either does not fit (nothing written to either; ask with
 * null areas and zero rooms for the sizes); ECPKI_E_MALFORMED when the value
 * is not of its extension's form; ECPKI_E_EXT_UNKNOWN for an extension not
 * listed (outputs untouched: show it as hex); ECPKI_E_ARGUMENT for a null
 * oid, value (with value_len > 0), line_count or text_len, or a null area
 * with a nonzero room. */
ECPKI_EXT_API int ecpki_extension_lines(const unsigned char *oid, size_t oid_len, const unsigned char *value,
                                        size_t value_len, ecpki_text_line *lines, size_t max_lines,
                                        size_t *line_count, char *text, size_t text_cap, size_t *text_len);

/* ===================================================================== */
/* Path validation                                                       */
/* ===================================================================== */

/* ecpki_verify_path builds a certification path from a target certificate
 * up to a trust anchor through untrusted intermediates and validates it as
 * RFC 5280 section 6.1 does. ecpki_check_cert stays the check of one link.
 *
 * Building. From the target upwards, every certificate whose subject is the
 * current certificate's issuer (the RFC 5280 7.1 comparison) is a
 * candidate: anchors and untrusted ones alike, those whose
 * subjectKeyIdentifier is the current certificate's authorityKeyIdentifier
 * first, then those where either is missing, then the others; anchors
 * before untrusted certificates within each rank; in input order within
 * that. A candidate is taken when the current certificate's signature
 * verifies with its key; a path that reaches an anchor is validated, and
 * when that fails the next candidate is tried. Each certificate is used at
 * most once in a path, and a path holds at most ECPKI_PATH_MAX_DEPTH
 * certificates, the anchor included.
 *
 * The work bound. A bundle of certificates of one name and key can hold
 * exponentially many paths; the search gives up with ECPKI_E_PATH_WORK
 * when it would make more than max_signatures signature checks (default
 * ECPKI_PATH_MAX_SIGNATURES). Every step up the path follows one check that
 * passed, and each step compares the names of the anchors and untrusted
 * certificates once, so a call makes at most that many device
 * verifications and that many times (anchors + untrusted) name
 * comparisons, whatever the input.
 *
 * The trust anchor is a name and a key (RFC 5280 6.1.1(d)): its own
 * validity, basicConstraints, keyUsage, extensions and version are not
 * looked at (a v1 anchor is fine) unless ECPKI_PATH_CHECK_ANCHOR is given,
 * which applies to it what applies to an intermediate, its pathLen
 * included. Several anchors may share a name (a key rollover). The core
 * checks signatures of v3 certificates only: a v1 target gives
 * ECPKI_E_PATH_UNSUPPORTED (a v1 intermediate is no CA anyway).
 *
 * Validation, for every certificate of the path from the top down: a
 * well-formed certificate whose two signature algorithm fields agree;
 * every extension it has at most once; every extension the validator knows
 * (subjectKeyIdentifier, authorityKeyIdentifier, keyUsage, basicConstraints,
 * subjectAltName, issuerAltName, extendedKeyUsage, nameConstraints,
 * certificatePolicies, policyMappings, policyConstraints, inhibitAnyPolicy)
 * well formed whether critical or not; no critical extension it does not know; validity at
 * the time given; and for the certificates above the target, a v3
 * certificate with basicConstraints cA TRUE, keyUsage (when present) with
 * keyCertSign, and the pathLenConstraints of those above it not exceeded
 * by the non-self-issued certificates below them (the target does not
 * count: a CA certificate as the target under a pathLen 0 CA is valid).
 * nameConstraints, critical or not, bind every certificate below the one
 * that carries them (a self-issued CA certificate excepted): its subject,
 * the emailAddress attributes in it and its subjectAltName entries, each
 * within a permitted subtree of its form, where a CA above has any, and in
 * no excluded one. dNSName, rfc822Name, URI (by its host name),
 * iPAddress and directoryName are compared; a name of another form, or a
 * URI without a host name, under a constraint of its form fails.
 * Policies are processed as RFC 5280 6.1.3 (d) to 6.1.5 say, with the
 * initial policy set, explicit-policy, policy-mapping-inhibit and
 * any-policy-inhibit inputs of the options; a certificate may list up to
 * 16 policies and 16 mappings, and a level of the policy tree hold up to
 * 64 nodes (ECPKI_E_PATH_POLICY_LIMIT beyond).
 * Then the target's purpose and host, when the options ask for them, and
 * revocation, when the options give a way to ask. */

/* Limits: certificates in one path, anchor included; the default bound on
 * the signature checks of one call (settable at build time). A v1 anchor
 * is taken up to 4096 bytes. */
#define ECPKI_PATH_MAX_DEPTH 16
#ifndef ECPKI_PATH_MAX_SIGNATURES
#define ECPKI_PATH_MAX_SIGNATURES 256
#endif

/* Flags of ecpki_path_options. */
#define ECPKI_PATH_CHECK_ANCHOR 1u /* validate the anchor certificate as an intermediate is */
#define ECPKI_PATH_NO_TIME 2u      /* leave validity periods out */

/* Where a certificate of a path came from. */
enum { ECPKI_PATH_TARGET = 0, ECPKI_PATH_UNTRUSTED = 1, ECPKI_PATH_ANCHOR = 2 };

typedef struct ecpki_path_ref {
    int source;   /* ECPKI_PATH_TARGET, ECPKI_PATH_UNTRUSTED or ECPKI_PATH_ANCHOR */
    size_t index; /* its index in the untrusted or anchor list; 0 for the target */
} ecpki_path_ref;

/* Revocation, given later by a caller that has it (CRLs, OCSP answers):
 * called once for each certificate of a path that passed every other
 * check, from the target up, the anchor left out, with the certificate and
 * its issuer's certificate. It returns ECPKI_OK when the certificate is
 * known not to be revoked, ECPKI_E_PATH_REVOKED when it is, or any other
 * result of this library when it cannot tell; anything but ECPKI_OK fails
 * the path with that result at that depth. Null: revocation is not
 * checked. */
typedef int (*ecpki_revocation_check)(void *context, const unsigned char *cert, size_t cert_len,
                                      const unsigned char *issuer, size_t issuer_len, ecpki_time at);

/* Purposes the target must serve (ecpki_path_options.purpose). With an
 * extendedKeyUsage the target must list the purpose or
 * anyExtendedKeyUsage; timeStamping and OCSPSigning need the extension.
 * With a keyUsage it must allow one of: serverAuth and clientAuth
 * digitalSignature, keyEncipherment or keyAgreement; codeSigning
 * digitalSignature; emailProtection digitalSignature, nonRepudiation,
 * keyEncipherment or keyAgreement; timeStamping and OCSPSigning
 * digitalSignature or nonRepudiation. The certificates above the target
 * are not asked (RFC 5280 gives extendedKeyUsage no meaning in a CA). */
enum {
    ECPKI_PURPOSE_ANY = 0,
    ECPKI_PURPOSE_SERVER_AUTH = 1,
    ECPKI_PURPOSE_CLIENT_AUTH = 2,
    ECPKI_PURPOSE_CODE_SIGNING = 3,
    ECPKI_PURPOSE_EMAIL_PROTECTION = 4,
    ECPKI_PURPOSE_TIME_STAMPING = 5,
    ECPKI_PURPOSE_OCSP_SIGNING = 6
};

typedef struct ecpki_path_options {
    unsigned flags;            /* ECPKI_PATH_* flags */
    int purpose;               /* ECPKI_PURPOSE_* */
    /* Zero-terminated; null: none. An IPv4 or IPv6 address is matched
     * against the target's iPAddress names alone; a DNS name (a final dot
     * ignored) against its dNSNames, without regard to ASCII case, where
     * "*" as the whole leftmost label of a name stands for exactly one
     * label and not for a public suffix's only label ("*.com" matches
     * nothing). Only a target without subjectAltName is matched by its
     * last commonName, exactly (RFC 6125 6.4.4). */
    const char *host;
    /* The policy inputs of RFC 5280 6.1.1: the initial policy set as
     * object identifiers (content octets), none meaning anyPolicy; and
     * nonzero for initial-explicit-policy, initial-policy-mapping-inhibit
     * and initial-any-policy-inhibit. */
    const unsigned char *const *initial_policies;
    const size_t *initial_policy_lens;
    size_t initial_policy_count;
    int explicit_policy;
    int inhibit_policy_mapping;
    int inhibit_any_policy;
    uint32_t max_signatures;   /* the work bound; 0: ECPKI_PATH_MAX_SIGNATURES */
    ecpki_revocation_check revocation; /* null: none */
    void *revocation_context;
} ecpki_path_options;

typedef struct ecpki_path_result {
    int code;            /* the result the call returns */
    unsigned depth;      /* on failure: the failing certificate's depth (0 the target, 1 its issuer, ...) */
    ecpki_path_ref cert; /* on failure: that certificate */
    size_t length;       /* on success: certificates in the path, target first, anchor last */
    ecpki_path_ref path[ECPKI_PATH_MAX_DEPTH];
    uint32_t signatures; /* signature checks made */
} ecpki_path_result;

/* Builds and validates a path for the target (target_len bytes of DER)
 * from the anchor_count certificates anchors[i] (anchor_lens[i] bytes),
 * through any of the untrusted_count certificates untrusted[i], at time
 * `at` (seconds since 1970, UTC). A target that is itself one of the
 * anchors (the same bytes) is a path of one certificate. options may be
 * null (all defaults). On any result but ECPKI_E_ARGUMENT, *result is
 * written: the code, and on failure the first failure of the best path
 * tried (one that reached an anchor before one that did not), its depth
 * and certificate; on success the path.
 * Returns ECPKI_OK or one of ECPKI_E_PATH_*; ECPKI_E_ARGUMENT for a null
 * target or result, a null list with a nonzero count, a null entry,
 * unknown flags or an unknown purpose. */
ECPKI_EXT_API int ecpki_verify_path(const unsigned char *const *anchors, const size_t *anchor_lens,
                                    size_t anchor_count, const unsigned char *const *untrusted,
                                    const size_t *untrusted_lens, size_t untrusted_count,
                                    const unsigned char *target, size_t target_len, ecpki_time at,
                                    const ecpki_path_options *options, ecpki_path_result *result);

/* ===================================================================== */
/* Revocation lists                                                      */
/* ===================================================================== */

/* X.509 v2 certificate revocation lists (RFC 5280 section 5): made and
 * signed through the device as the core signs certificates, read (DER or
 * PEM) into a view of spans into the caller's bytes, checked against the
 * issuer's certificate, and asked for the status of a serial number.
 *
 * A list can be far larger than a certificate (about 40 bytes an entry):
 * its outer elements may have lengths of up to four octets, and a list is
 * taken up to ECPKI_CRL_MAX_DER bytes (settable at build time). */
#ifndef ECPKI_CRL_MAX_DER
#define ECPKI_CRL_MAX_DER 67108864
#endif

/* Reason codes (RFC 5280 5.3.1); ECPKI_CRL_REASON_NONE for an entry
 * without a reasonCode. 7 is not used. */
enum {
    ECPKI_CRL_REASON_NONE = -1,
    ECPKI_CRL_REASON_UNSPECIFIED = 0,
    ECPKI_CRL_REASON_KEY_COMPROMISE = 1,
    ECPKI_CRL_REASON_CA_COMPROMISE = 2,
    ECPKI_CRL_REASON_AFFILIATION_CHANGED = 3,
    ECPKI_CRL_REASON_SUPERSEDED = 4,
    ECPKI_CRL_REASON_CESSATION_OF_OPERATION = 5,
    ECPKI_CRL_REASON_CERTIFICATE_HOLD = 6,
    ECPKI_CRL_REASON_REMOVE_FROM_CRL = 8,
    ECPKI_CRL_REASON_PRIVILEGE_WITHDRAWN = 9,
    ECPKI_CRL_REASON_AA_COMPROMISE = 10
};

/* The RFC's name of a reason code ("keyCompromise", "certificateHold"), or
 * the title `openssl crl -text` shows ("Key Compromise", "Certificate
 * Hold"; form 1). A static text; null for a code that is none of the
 * above (ECPKI_CRL_REASON_NONE included). */
ECPKI_EXT_API const char *ecpki_crl_reason_name(int reason, int form);

/* The code of a reason name, the RFC's name in any ASCII case
 * ("keyCompromise", "KEYCOMPROMISE"). ECPKI_OK with *reason set;
 * ECPKI_E_ARGUMENT for a null pointer or a name that is none of them. */
ECPKI_EXT_API int ecpki_crl_reason_from_name(const char *name, int *reason);

/* One revoked certificate for the builder. */
typedef struct ecpki_crl_revoked {
    const unsigned char *serial; /* the serialNumber INTEGER's content octets, minimal two's complement, as
                                  * ecpki_cert.serial holds them */
    size_t serial_len;
    ecpki_time revoked_at;       /* revocationDate */
    int reason;                  /* ECPKI_CRL_REASON_*; NONE writes no reasonCode (RFC 5280 5.3.1: rather
                                  * than unspecified) */
    ecpki_time invalidity_date;  /* 0: none; else written as an invalidityDate entry extension */
} ecpki_crl_revoked;

typedef struct ecpki_crl_params {
    const unsigned char *issuer_cert; /* the CA's certificate: its subject is the issuer name, its key
                                       * identifier the authorityKeyIdentifier, its key's curve the
                                       * signature's, its serial number the SM2 user ID */
    size_t issuer_cert_len;
    const unsigned char *key;         /* the CA's private scalar d: 32 bytes (SM2) or 24 (ECC-192) */
    size_t key_len;
    ecpki_time this_update;
    ecpki_time next_update;           /* after this_update */
    uint64_t crl_number;              /* the cRLNumber: one more than the CA's last list */
    const ecpki_crl_revoked *entries; /* in strictly ascending order of serial number */
    size_t entry_count;
} ecpki_crl_params;

/* Makes and signs a v2 list: version 2, the signature algorithm of the
 * issuer key's curve, the issuer's subject name, thisUpdate, nextUpdate,
 * the entries (each with a reasonCode and invalidityDate where given),
 * then the list extensions authorityKeyIdentifier { keyIdentifier } and
 * cRLNumber, both non-critical. A list without entries leaves
 * revokedCertificates out, as RFC 5280 5.1.2.6 asks. Times are UTCTime
 * through 2049, GeneralizedTime from 2050. The signature is made through
 * the core's Sign_X509 (SM2, the user ID being the issuer certificate's
 * serial number without its sign octet, ecpki_sm2_user_id: the ID every
 * certificate this CA signs carries, so a device checks the list with the
 * core's Vrfy_X509 as it checks those) or Sign_192_X509 (ECC-192).
 *
 * The signature's size is known only once it is made: room for
 * ecpki_crl_make_room() bytes always suffices, and on ECPKI_OK *out_len
 * receives the exact size; with less room, ECPKI_E_ROOM and *out_len that
 * bound, nothing signed. Returns ECPKI_OK; ECPKI_E_ROOM; ECPKI_E_ARGUMENT
 * for a null params, issuer or out_len, a key of the wrong width, a null
 * entries with a nonzero count, a null or non-minimal serial, an unknown
 * reason, next_update not after this_update; ECPKI_E_TIME_RANGE for a
 * time outside ECPKI_TIME_MIN to ECPKI_TIME_MAX; ECPKI_E_CRL_ORDER for
 * entries out of order or a serial given twice; ECPKI_E_CRL_LIMIT for a
 * list above ECPKI_CRL_MAX_DER; ECPKI_E_CHECK_BAD_ISSUER_CERT for an issuer
 * certificate that does not parse or whose key is not on a curve the
 * device serves; ECPKI_E_CRL_BAD_SIGNATURE when the device does not sign. */
ECPKI_EXT_API int ecpki_crl_make(const ecpki_crl_params *params, unsigned char *out, size_t cap, size_t *out_len);

/* The room ecpki_crl_make needs for these parameters (0 when they are
 * refused). */
ECPKI_EXT_API size_t ecpki_crl_make_room(const ecpki_crl_params *params);

/* A list taken apart. Every span points into the caller's bytes. */
typedef struct ecpki_crl {
    ecpki_bytes der;                     /* the whole CertificateList element */
    ecpki_bytes tbs;                     /* the TBSCertList element: what the signature covers */
    int version;                         /* 1 (no version field) or 2 */
    ecpki_bytes signature_algorithm_id;  /* the TBSCertList's signature AlgorithmIdentifier element */
    ecpki_bytes signature_algorithm_oid; /* its OBJECT IDENTIFIER's content */
    ecpki_bytes signature_parameters;    /* its parameters element; absent when none */
    int signature_algorithm;             /* ECPKI_SIG_* */
    ecpki_bytes issuer;                  /* Name element */
    ecpki_time this_update;
    int has_next_update;
    ecpki_time next_update;              /* when has_next_update */
    ecpki_bytes revoked;                 /* revokedCertificates' content; absent when there are none */
    size_t entry_count;
    int sorted;                          /* 1 when the entries are in strictly ascending serial order */
    ecpki_bytes extensions;              /* crlExtensions' SEQUENCE content; absent when none (version 2 only) */
    ecpki_bytes crl_number;              /* cRLNumber INTEGER content; absent when none */
    ecpki_bytes authority_key_id;        /* authorityKeyIdentifier's keyIdentifier; absent when none */
    ecpki_bytes delta_base;              /* deltaCRLIndicator's BaseCRLNumber content: a delta list when present */
    int has_distribution_point;          /* issuingDistributionPoint present */
    int only_user_certs;                 /* its onlyContainsUserCerts */
    int only_ca_certs;                   /* its onlyContainsCACerts */
    int only_some_reasons;               /* its onlySomeReasons is present */
    int indirect;                        /* its indirectCRL, or an entry with a certificateIssuer */
    int only_attribute_certs;            /* its onlyContainsAttributeCerts */
    int unknown_critical;                /* a critical list or entry extension of none of the kinds here */
    ecpki_bytes signature_value;         /* signatureValue BIT STRING content after the unused-bits octet */
} ecpki_crl;

/* One entry of a list. */
typedef struct ecpki_crl_entry {
    ecpki_bytes serial;          /* userCertificate INTEGER content */
    ecpki_time revoked_at;
    int reason;                  /* ECPKI_CRL_REASON_*; NONE when the entry has no reasonCode */
    int has_invalidity_date;
    ecpki_time invalidity_date;
    ecpki_bytes extensions;      /* crlEntryExtensions' SEQUENCE content; absent when none */
    size_t offset;               /* the entry's place in crl.revoked (what an index holds) */
} ecpki_crl_entry;

/* Parses exactly one DER CertificateList of crl_len bytes (at most
 * ECPKI_CRL_MAX_DER) into *view, every part: version 2 or absent (then no
 * extension may appear, list or entry), the two signature
 * AlgorithmIdentifiers equal, the issuer a Name, the times UTCTime or
 * GeneralizedTime as ecpki_validity_decode reads them, every entry
 * SEQUENCE { INTEGER, time, Extensions OPTIONAL } with a non-empty minimal
 * serial, every extension well formed and none twice in one list or entry;
 * the known ones read: cRLNumber (a non-negative INTEGER of at most 20
 * octets), authorityKeyIdentifier, deltaCRLIndicator,
 * issuingDistributionPoint, issuerAltName, freshestCRL, authorityInfoAccess;
 * in entries reasonCode (a known code), invalidityDate (GeneralizedTime),
 * certificateIssuer and holdInstructionCode. Returns ECPKI_OK;
 * ECPKI_E_CRL_LIMIT above the size limit; ECPKI_E_TIME_SYNTAX,
 * ECPKI_E_TIME_RANGE for a time so refused; ECPKI_E_MALFORMED otherwise;
 * ECPKI_E_ARGUMENT for a null crl or view. *view is untouched unless
 * ECPKI_OK. The parse alone says nothing of the list's worth: see
 * ecpki_crl_check. */
ECPKI_EXT_API int ecpki_crl_parse(const unsigned char *crl, size_t crl_len, ecpki_crl *view);

/* The DER of a list given as DER or as PEM ("X509 CRL" blocks, the first at
 * or after *offset; offset may be null for 0; on ECPKI_OK *offset moves past
 * the block, or to len for DER), written at out under the output
 * convention. Returns ECPKI_OK; ECPKI_E_ROOM; ECPKI_E_CRL_LIMIT above
 * ECPKI_CRL_MAX_DER; the PEM readers' results for the text
 * (ECPKI_E_PEM_NO_BLOCK, ECPKI_E_PEM_OTHER_KIND, ECPKI_E_PEM_NO_END,
 * ECPKI_E_PEM_BAD_BASE64); ECPKI_E_MALFORMED when the DER is not a
 * CertificateList; ECPKI_E_ARGUMENT. A PEM block is parsed only once
 * decoded: a size query may answer ECPKI_E_ROOM for a block that the call
 * with room then refuses with ECPKI_E_MALFORMED, its *out_len bytes at out
 * then zeroed. */
ECPKI_EXT_API int ecpki_read_crl(const unsigned char *data, size_t len, size_t *offset, unsigned char *out,
                                 size_t cap, size_t *out_len);

/* The entries in list order: *cursor 0 gives the first; each call fills
 * *entry and moves *cursor on. ECPKI_E_CRL_NO_ENTRY after the last;
 * ECPKI_E_ARGUMENT for a null pointer or a cursor that is no entry's start.
 * Each entry is O(1) to step to. */
ECPKI_EXT_API int ecpki_crl_next_entry(const ecpki_crl *crl, size_t *cursor, ecpki_crl_entry *entry);

/* The list's extensions and an entry's, as ecpki_cert_extension_view gives
 * a certificate's: ECPKI_OK; ECPKI_E_NO_EXTENSION past the last;
 * ECPKI_E_ARGUMENT for null pointers. The values decode with
 * ecpki_extension_lines, which knows the list and entry extensions too. */
ECPKI_EXT_API int ecpki_crl_extension(const ecpki_crl *crl, size_t index, ecpki_extension *ext);
ECPKI_EXT_API int ecpki_crl_entry_extension(const ecpki_crl_entry *entry, size_t index, ecpki_extension *ext);

/* An index for looking serials up: the offsets of the entry_count entries,
 * in ascending serial order (the list's order when crl->sorted, else
 * sorted here in place, in O(n log n), without allocating). index has room
 * for cap offsets; ECPKI_E_CRL_LIMIT when cap < entry_count. */
ECPKI_EXT_API int ecpki_crl_index(const ecpki_crl *crl, size_t *index, size_t cap);

/* Finds the entry of a serial number (serial_len content octets): with an
 * index from ecpki_crl_index (count entry_count) by binary search, in
 * O(log n); with a null index by one pass over the entries. ECPKI_OK with
 * *entry filled (entry may be null); ECPKI_E_CRL_NO_ENTRY when the serial
 * is not listed; ECPKI_E_ARGUMENT for a null crl or serial, or an index
 * count other than entry_count. */
ECPKI_EXT_API int ecpki_crl_find(const ecpki_crl *crl, const size_t *index, size_t count,
                                 const unsigned char *serial, size_t serial_len, ecpki_crl_entry *entry);

/* ecpki_crl_check's flags: leave out the times (a device without a clock). */
#define ECPKI_CRL_NO_TIME 1u

/* Checks that a list can be relied on for certificates of `issuer` (a
 * parsed certificate) at time `at`. In this order:
 *  1. The list's issuer name equals the issuer's subject (ecpki_name_equal):
 *     ECPKI_E_CRL_ISSUER_MISMATCH.
 *  2. Where the list has an authorityKeyIdentifier keyIdentifier, it is the
 *     issuer's key identifier (ecpki_cert_key_identifier_view): another CA
 *     of the same name fails here with ECPKI_E_CRL_KEY_MISMATCH.
 *  3. Where the issuer has keyUsage, cRLSign is set: ECPKI_E_CRL_NOT_CRL_SIGNER.
 *  4. Not a delta list (ECPKI_E_CRL_DELTA), not an indirect one
 *     (ECPKI_E_CRL_INDIRECT), not one of some reasons or of attribute
 *     certificates alone (ECPKI_E_CRL_SCOPE), and no critical extension of
 *     an unknown kind, in the list or an entry (ECPKI_E_CRL_UNKNOWN_CRITICAL):
 *     RFC 5280 5.2 makes such a list unusable here.
 *  5. The signature, as ecpki_check_cert checks a certificate's (SM2 with
 *     the issuer's serial number as the user ID, or ECC-192):
 *     ECPKI_E_CRL_UNSUPPORTED, ECPKI_E_CRL_BAD_SIGNATURE.
 *  6. Unless ECPKI_CRL_NO_TIME: thisUpdate <= at (ECPKI_E_CRL_NOT_YET_VALID),
 *     a nextUpdate (ECPKI_E_CRL_NO_NEXT_UPDATE) and at < nextUpdate
 *     (ECPKI_E_CRL_EXPIRED).
 * Returns ECPKI_OK when every step passes; ECPKI_E_ARGUMENT for a null
 * pointer or unknown flags. */
ECPKI_EXT_API int ecpki_crl_check(const ecpki_crl *crl, const ecpki_cert *issuer, ecpki_time at, unsigned flags);

/* The status of a certificate on a list that ecpki_crl_check has passed for
 * its issuer: ECPKI_OK when it is not listed (or listed with
 * removeFromCRL); ECPKI_E_CRL_REVOKED when it is, *entry (when not null)
 * then the entry; ECPKI_E_CRL_ISSUER_MISMATCH when the certificate's issuer
 * is not the list's; ECPKI_E_CRL_OUT_OF_SCOPE when the list's
 * issuingDistributionPoint leaves certificates of its kind (CA or end
 * entity, by basicConstraints) out; ECPKI_E_ARGUMENT for a null pointer or a
 * certificate whose serial number is not a minimal INTEGER. index and count
 * as for ecpki_crl_find. */
ECPKI_EXT_API int ecpki_crl_cert_status(const ecpki_crl *crl, const size_t *index, size_t count,
                                        const ecpki_cert *cert, ecpki_crl_entry *entry);

/* Revocation lists for the path validator: a store of parsed lists whose
 * ecpki_crl_revocation is the ecpki_path_options revocation callback (the
 * store its context). For each certificate it is asked about, the lists
 * that pass ecpki_crl_check against the certificate's issuer at the time
 * given and cover certificates of its kind are current; the certificate is
 * revoked when one of them lists it, known not to be when at least one
 * covers it and none lists it. Returns ECPKI_OK; ECPKI_E_PATH_REVOKED
 * (which, with the entry and the list, the store then holds); when no list
 * is current: the check's result for the list of the certificate's issuer
 * that came nearest to passing (one that failed only by its times, as
 * ECPKI_E_CRL_EXPIRED, before one of a bad signature, and so on), or
 * ECPKI_E_CRL_NONE when no list names the issuer at all. Such a result
 * fails the path at that certificate, so the validator names it.
 * With `leaf_only`, only the certificate whose bytes are at `target` (the
 * target given to ecpki_verify_path) is asked about; the others pass.
 * A store is written by each call: one path validation at a time. */
typedef struct ecpki_crl_store {
    const ecpki_crl *crls;         /* `count` parsed lists */
    const size_t *const *indexes;  /* null, or per list its ecpki_crl_index (null entries: walked) */
    size_t count;
    int leaf_only;
    const unsigned char *target;
    unsigned flags;                /* ECPKI_CRL_NO_TIME */
    /* Written by each call that does not return ECPKI_OK: */
    size_t list;                   /* the list that revoked the certificate or came nearest to passing;
                                    * count when none names its issuer */
    ecpki_crl_entry entry;         /* on ECPKI_E_PATH_REVOKED: the certificate's entry */
} ecpki_crl_store;

ECPKI_EXT_API int ecpki_crl_revocation(void *store, const unsigned char *cert, size_t cert_len,
                                       const unsigned char *issuer, size_t issuer_len, ecpki_time at);

/* ===================================================================== */
/* PKCS#12 files of other systems                                        */
/* ===================================================================== */

/* The core's ZEL_ParseP12ToX509 and ZEL_ParseX509ToP12 read and write the
 * system's own form, which devices running the core read. These read the
 * PKCS#12 files that other systems write (openssl pkcs12 -export in its
 * default and -legacy forms, Windows certificate export, Java keystores,
 * CA portals) and write the modern form that OpenSSL 3 opens without
 * -legacy.
 *
 * The reader takes:
 *   integrity  no MAC (the file then opens, and says so: mac is null), or
 *              HMAC with SHA-1, SHA-224, SHA-256, SHA-384 or SHA-512, keyed
 *              by the PKCS#12 derivation with the MAC's hash;
 *   privacy    for every encrypted safe and shrouded key bag, one of
 *              pbeWithSHAAnd40BitRC2-CBC, pbeWithSHAAnd128BitRC2-CBC,
 *              pbeWithSHAAnd3-KeyTripleDES-CBC, pbeWithSHAAnd2-KeyTripleDES-CBC,
 *              or PBES2 with PBKDF2 (HMAC-SHA-1, -SHA-224, -SHA-256,
 *              -SHA-384, -SHA-512) and AES-128/192/256-CBC or DES-EDE3-CBC;
 *              safes and key bags without encryption too;
 *   bags       X.509 certificate bags, key bags, shrouded key bags and
 *              nested safe contents bags; other bags and attributes are
 *              passed over. Every X.509 certificate bag must hold a
 *              certificate;
 *   keys       a PKCS#8 key of any algorithm, handed back as the file holds
 *              it (key_pkcs8). EC keys must be on SM2, ECC-192, P-256,
 *              P-384 or P-521 and are also handed back in the RFC 5915 form
 *              (key), checked as the PEM key reader checks them: the curve
 *              the same wherever it is named (the PKCS#8 algorithm, the
 *              key's parameters, the certificate), d at the curve's width
 *              with 1 <= d < n (d <= n - 2 for SM2), an uncompressed public
 *              key that, on the curves the device serves (SM2, ECC-192), is
 *              d times the base point. A key without its public key is
 *              paired with its certificate by that same device check, so
 *              only on those two curves. A key of another algorithm is
 *              paired by its public key: RSA by the modulus and exponent of
 *              its RSAPrivateKey, Ed25519, Ed448, X25519 and X448 by the
 *              public key of a version-2 PKCS#8. A key that carries nothing
 *              to compare (the version-1 PKCS#8 that OpenSSL writes for
 *              Ed25519, a DSA key, an algorithm not known here) cannot be
 *              proved to be its certificate's: it is paired by localKeyID
 *              alone, with a certificate of its algorithm, and
 *              key_paired_by_id says so.
 * The password is a zero-terminated UTF-8 text (at most 255 bytes). PBKDF2
 * takes its bytes; the PKCS#12 derivation its characters as a BMPString,
 * as OpenSSL makes it, or, when that does not open the file (or the text
 * is not UTF-8), each byte as one character, as older writers and the
 * core's writer do. A null or empty password tries both the null password
 * and the empty one, as OpenSSL does.
 *
 * Limits, each refused with ECPKI_E_P12_LIMIT before any work: files up to
 * ECPKI_P12_MAX_FILE bytes (DER lengths of at most two octets, as the core
 * reads them), ECPKI_P12_MAX_CERTS certificates, 32 bags, 8 safes of which
 * 4 encrypted, safe contents bags nested 2 deep. Every iteration count (the
 * MAC's and every encryption's) is checked against the core's cap,
 * ECPKI_MAX_ITERATIONS (CMake setting, default 1048576), before the
 * derivation it governs, and each visible one before the first.
 *
 * The cap bounds each count, the work budget ECPKI_P12_MAX_WORK (CMake
 * setting, default 8 times the cap: 8388608) their sum: the derivation work
 * of one call, in compressions of a 64-byte hash block (SHA-1, SHA-224,
 * SHA-256; one of SHA-384 or SHA-512 counts as two). A derivation costs
 * about its count times the hash blocks it derives (PBKDF2: twice that, as
 * HMAC hashes twice an iteration). Before the first derivation the reader
 * adds up what the file shows: the MAC with each form of the password (both
 * forms of a non-ASCII, null or empty one), then the larger of the right
 * password's way (every encrypted safe and the key) and a wrong one's (one
 * trial decryption, the cheapest, to tell a wrong password from a changed
 * file), and refuses a file above the budget with ECPKI_E_P12_WORK, for
 * every password alike. A key shrouded inside an encrypted safe shows its
 * count only once that safe is open: it is held to what is left of the
 * budget before its derivation. The default lets through, with any
 * password, what OpenSSL (its default and -legacy forms, any MAC hash),
 * GnuTLS and Windows write at up to 600000 iterations, and OpenSSL's
 * default and -legacy forms up to the cap: OpenSSL 3's default form at
 * 600000 is about 3.0 million (MAC 0.6, each PBES2 encryption 1.2), 3.6
 * million with a two-form password. */
#define ECPKI_P12_MAX_FILE 65539
#define ECPKI_P12_MAX_CERTS 16
#ifndef ECPKI_MAX_ITERATIONS
#define ECPKI_MAX_ITERATIONS 1048576
#endif
#ifndef ECPKI_P12_MAX_WORK
#define ECPKI_P12_MAX_WORK (8ULL * ECPKI_MAX_ITERATIONS)
#endif

/* One key or certificate of a file. The pointers point into the caller's
 * output area of ecpki_p12_read. */
typedef struct ecpki_p12_item {
    const unsigned char *der;           /* the DER */
    size_t der_len;
    const unsigned char *local_key_id;  /* the localKeyID attribute's value; null when absent */
    size_t local_key_id_len;
    const char *friendly_name;          /* the friendlyName attribute as zero-terminated UTF-8; null when absent */
    const char *protection;             /* how the bag was encrypted, e.g. "pbeWithSHAAnd40BitRC2-CBC" or
                                         * "PBES2 (PBKDF2 HMAC-SHA256, AES-256-CBC)"; "none" (static text) */
    uint32_t iterations;                /* its iteration count; 0 when not encrypted */
} ecpki_p12_item;

typedef struct ecpki_p12_contents {
    ecpki_p12_item key;   /* the EC private key (RFC 5915 DER with the curve and public key, as the
                           * library's key readers take; a PKCS#8 key is converted), for a key on
                           * a curve of the library's own table with d and point checked. For a key
                           * of another algorithm, or an EC key on another curve (secp256k1,
                           * brainpool, explicit parameters), der is null and der_len 0; the other
                           * fields are those of key_pkcs8 */
    ecpki_p12_item cert;  /* the certificate of the key: of those with its public key, the one with the
                           * key's localKeyID, else the first in file order */
    ecpki_p12_item chain[ECPKI_P12_MAX_CERTS - 1]; /* every other certificate, in file order */
    size_t chain_count;
    const char *mac;      /* the MAC, e.g. "HMAC-SHA256" (static text); null: the file has no MAC, so
                           * nothing vouches that it is what its writer wrote */
    uint32_t mac_iterations;
    char unsupported[64]; /* with ECPKI_E_P12_UNSUPPORTED: what was met, as a name or a dotted
                           * object identifier */
    ecpki_p12_item key_pkcs8; /* the private key of any algorithm: the PKCS#8 PrivateKeyInfo exactly as
                               * the file holds it (the key bag, or the shrouded bag's decrypted
                               * content); always filled on ECPKI_OK */
    ecpki_key_info key_info; /* what that key is: its algorithm, curve and size, as everywhere */
    int key_paired_by_id;   /* nonzero: the key carries nothing to compare with the certificate's public
                             * key, so cert is the certificate of its algorithm with its localKeyID */
} ecpki_p12_contents;

/* Room that always suffices for ecpki_p12_read's output from a file of
 * p12_len bytes; ECPKI_P12_READ_ROOM(ECPKI_P12_MAX_FILE) for any file. */
#define ECPKI_P12_READ_ROOM(p12_len) (3 * (size_t)(p12_len) + 64)

/* Reads the PKCS#12 file of p12_len bytes at p12 with the password (see
 * above). On ECPKI_OK the key, its certificate and the chain are written
 * to the caller's area (out, cap, *out_len as everywhere) and described in
 * *contents, whose pointers point into out. cap = ECPKI_P12_READ_ROOM(p12_len)
 * always suffices: give that and the file is read in one call. Asking for
 * the exact size first (out null) costs a whole read, every derivation
 * included, and the read after it as much again. Results:
 *   ECPKI_OK                     as said.
 *   ECPKI_E_P12_PASSWORD         the password opens neither the MAC nor the encryption tried (the
 *                                cheapest in sight; without a MAC the first).
 *   ECPKI_E_P12_MAC              the MAC does not verify, but the password decrypts: changed file.
 *   ECPKI_E_P12_DAMAGED          not a well-formed PFX (version 3, data content), or a part of
 *                                it, decrypted or not, is not what it should be.
 *   ECPKI_E_P12_UNSUPPORTED      another algorithm, a public-key mode (signedData,
 *                                envelopedData), a compressed public key or a form the reader does not take;
 *                                contents->unsupported names it (nothing else is written).
 *   ECPKI_E_P12_ITERATIONS       a count above ECPKI_MAX_ITERATIONS (nothing derived with it).
 *   ECPKI_E_P12_WORK             the derivations the file asks for exceed ECPKI_P12_MAX_WORK (see
 *                                above; nothing derived, unless a key shrouded inside an encrypted
 *                                safe is the one that exceeds it).
 *   ECPKI_E_P12_NO_KEY           no key bag; ECPKI_E_P12_SEVERAL_KEYS more than one.
 *   ECPKI_E_P12_KEY_WITHOUT_CERT no certificate has the key's public key (for a key that carries
 *                                none: no certificate of its algorithm has its localKeyID).
 *   ECPKI_E_P12_KEY_MISMATCH     none has, but a certificate has the key's localKeyID.
 *   ECPKI_E_P12_NOT_CERT         a certificate bag holds something else (a key, an empty SEQUENCE).
 *   ECPKI_E_P12_BAD_KEY          d is zero, not below the order, or not at the curve's width.
 *   ECPKI_E_P12_BAD_PUBLIC_KEY   the key's public key is not an uncompressed point of its curve's
 *                                width, or not d times the base point (off the curve, another key's).
 *   ECPKI_E_P12_CURVE_MISMATCH   the PKCS#8 algorithm, the key's parameters or the certificate's
 *                                key name different curves.
 *   ECPKI_E_P12_LIMIT            beyond a limit above.
 *   ECPKI_E_ROOM                 the area is too small; *out_len gets the size needed.
 *   ECPKI_E_ARGUMENT             p12, out_len or contents is null, or out is null with cap above 0,
 *                                or the password is longer than 255 bytes.
 * Secrets met on the way (derived keys, decrypted bags) are wiped before
 * the call returns; the work memory (about twice p12_len bytes) is
 * allocated for the call and freed. */
ECPKI_EXT_API int ecpki_p12_read(const unsigned char *p12, size_t p12_len, const char *password, unsigned char *out,
                                 size_t cap, size_t *out_len, ecpki_p12_contents *contents);

/* The same for the file at path; ECPKI_E_P12_FILE when it cannot be opened
 * or read, ECPKI_E_NOT_REGULAR_FILE when it is a directory, FIFO, socket or
 * device (refused at once, never waited on), ECPKI_E_P12_LIMIT when it is
 * larger than ECPKI_P12_MAX_FILE (at most one byte more is read). */
ECPKI_EXT_API int ecpki_p12_read_file(const char *path, const char *password, unsigned char *out, size_t cap,
                                      size_t *out_len, ecpki_p12_contents *contents);

/* The limits this library was built with: ECPKI_MAX_ITERATIONS and
 * ECPKI_P12_MAX_WORK as its build set them, which a program compiled with
 * other values of the macros would not see. */
ECPKI_EXT_API uint32_t ecpki_max_iterations(void);
ECPKI_EXT_API unsigned long long ecpki_p12_max_work(void);

/* Options of the modern writer; a null options pointer means all defaults. */
#define ECPKI_P12_DEFAULT_ITERATIONS 2048
typedef struct ecpki_p12_write_options {
    uint32_t iterations;       /* PBKDF2 count of both encryptions; 0: ECPKI_P12_DEFAULT_ITERATIONS */
    uint32_t mac_iterations;   /* the MAC key derivation's count; 0: ECPKI_P12_DEFAULT_ITERATIONS */
    const char *friendly_name; /* UTF-8 friendlyName of the key and its certificate; null: none */
    int no_local_key_id;       /* nonzero: no localKeyID attribute (else the certificate's SHA-1 on both) */
} ecpki_p12_write_options;

/* Writes the modern form: the certificate (cert_len bytes of DER) and then
 * the chain_count certificates chain[i] (chain_lens[i] bytes each) in one
 * safe encrypted with PBES2 (PBKDF2-HMAC-SHA256, AES-256-CBC), the key in a
 * shrouded key bag encrypted the same way, and an HMAC-SHA256 MAC. The key
 * (key_len bytes) is either an EC private key in RFC 5915 DER with its
 * curve and public key, as the core makes it (written as its PKCS#8), or
 * a PKCS#8 PrivateKeyInfo of any algorithm (written as given). The key
 * must be the certificate's where that can be told (see the reader's
 * pairing: RSA by n and e, EC and the Edwards and Montgomery keys by the
 * public key they carry); one that carries nothing to compare (an Ed25519
 * PKCS#8 of version 1) is taken as given, paired by the localKeyID. Salts (16 bytes) and IVs come
 * from the system's random source (the core's gen_random_1). The password
 * is a zero-terminated UTF-8 text ("" is allowed). OpenSSL 3 opens the
 * result without -legacy; ecpki_p12_read reads it back. Results: ECPKI_OK;
 * ECPKI_E_P12_KEY_MISMATCH (the key is not the certificate's, or of another algorithm);
 * ECPKI_E_MALFORMED (key or a certificate is not of its form);
 * ECPKI_E_UTF8 (password or friendly name not UTF-8, or a friendly name
 * with a control character); ECPKI_E_P12_ITERATIONS (a count above the
 * cap); ECPKI_E_P12_LIMIT (more than ECPKI_P12_MAX_CERTS certificates, or
 * a file above ECPKI_P12_MAX_FILE bytes); ECPKI_E_P12_RANDOM; ECPKI_E_ROOM;
 * ECPKI_E_ARGUMENT (a null input, chain null with chain_count above 0, a
 * password above 255 bytes, no_local_key_id with a key paired only by it). */
ECPKI_EXT_API int ecpki_p12_write(const unsigned char *key, size_t key_len, const unsigned char *cert,
                                  size_t cert_len, const unsigned char *const *chain, const size_t *chain_lens,
                                  size_t chain_count, const char *password, const ecpki_p12_write_options *options,
                                  unsigned char *out, size_t cap, size_t *out_len);

/* The same into the file at path: written to a temporary file beside it
 * with mode 0600 and renamed over it only when complete (an existing file
 * is otherwise left as it was). ECPKI_E_P12_FILE when it cannot be
 * written. */
ECPKI_EXT_API int ecpki_p12_write_file(const char *path, const unsigned char *key, size_t key_len,
                                       const unsigned char *cert, size_t cert_len,
                                       const unsigned char *const *chain, const size_t *chain_lens,
                                       size_t chain_count, const char *password,
                                       const ecpki_p12_write_options *options);


/* ===================================================================== */
/* Certificate requests (PKCS#10)                                        */
/* ===================================================================== */

/* A certificate request (RFC 2986) is what a device whose key never leaves
 * it sends to its CA: its name, its public key and the extensions it asks
 * for, signed with the key itself, which proves that the sender holds it.
 *
 *   CertificationRequest ::= SEQUENCE {
 *       certificationRequestInfo SEQUENCE { version 0, subject Name,
 *           subjectPKInfo, attributes [0] SET OF Attribute },
 *       signatureAlgorithm, signature BIT STRING }
 *
 * The requested extensions travel in one PKCS#9 extensionRequest attribute
 * (1.2.840.113549.1.9.14) whose one value is an Extensions SEQUENCE, as in
 * a certificate. SM2 requests are signed and checked with a user ID, by
 * default the one OpenSSL and GM/T 0009 use; ECC-192 requests with none. */

/* The default SM2 user ID of requests (16 bytes). */
#define ECPKI_SM2_DEFAULT_ID "1234567812345678"
#define ECPKI_SM2_DEFAULT_ID_LEN 16

/* What the builder signs. */
typedef struct ecpki_csr_request {
    const unsigned char *subject;     /* the DER Name (ecpki_name_encode); 30 00 for an empty one */
    size_t subject_len;
    const unsigned char *extensions;  /* Extension elements one after another, as the ecpki_ext_*
                                       * builders write them; null with 0 for none (no attribute then) */
    size_t extensions_len;
    int curve;                        /* 0 SM2, 1 ECC-192: the core's curve selector */
    const unsigned char *private_key; /* d, at the curve's width (32 or 24 bytes) */
    size_t private_key_len;
    const unsigned char *public_key;  /* X || Y of the same key (64 or 48 bytes) */
    size_t public_key_len;
    const unsigned char *sm2_id;      /* SM2: the user ID to sign with; null: ECPKI_SM2_DEFAULT_ID */
    size_t sm2_id_len;                /* at most 8191 bytes; 0 with a non-null sm2_id: the empty ID */
} ecpki_csr_request;

/* Builds and signs a request through the device (the core's Sign_X509 or
 * Sign_192_X509 over the request's info), then checks its signature with
 * the public key given, so that a request this writes always proves the
 * key it names. The extensions are each checked to be one Extension
 * element, and no identifier may occur twice. Room: before signing,
 * *out_len receives the largest size the request can have (its info, the
 * signature at its longest, 89 bytes for SM2 and 73 for ECC-192, and 4
 * header octets), and that room is needed: less gives ECPKI_E_ROOM with
 * nothing signed. On ECPKI_OK *out_len is the request's size, which may be
 * a few bytes less (a signature's INTEGERs may come out shorter).
 * Returns ECPKI_OK; ECPKI_E_ROOM; ECPKI_E_CSR_KEY_MISMATCH when the
 * signature does not verify with public_key (another key's point) or the
 * device refused to sign (the room written is cleared);
 * ECPKI_E_MALFORMED for a subject that is not one Name or extensions that
 * are not Extension elements (or more than ECPKI_CSR_MAX_EXTENSIONS);
 * ECPKI_E_EXT_DUPLICATE; ECPKI_E_ARGUMENT for a null request, subject,
 * key or out_len, keys not at the curve's width, another curve, an ID
 * above 8191 bytes, or an info above 65000 bytes. The private key is not
 * kept or copied beyond the device call. */
ECPKI_EXT_API int ecpki_csr_build(const ecpki_csr_request *request, unsigned char *out, size_t cap,
                                  size_t *out_len);

/* A request taken apart: every field points into the caller's bytes. */
typedef struct ecpki_csr {
    ecpki_bytes der;              /* the whole CertificationRequest element */
    ecpki_bytes info;             /* the CertificationRequestInfo element: what the signature covers */
    int version;                  /* 1 (stored as 0, the only version there is) */
    ecpki_bytes subject;          /* Name element (30 00 when empty) */
    ecpki_bytes spki;             /* SubjectPublicKeyInfo element */
    ecpki_bytes key_algorithm_oid; /* as in ecpki_cert */
    ecpki_bytes key_parameters;
    ecpki_bytes public_key;
    int key_algorithm;            /* ECPKI_KEY_* */
    int key_curve;                /* ECPKI_CURVE_* */
    size_t key_bits;
    ecpki_bytes attributes;       /* the [0] attributes' content: Attribute elements one after another;
                                   * absent when there are none */
    size_t attribute_count;
    ecpki_bytes extensions;       /* the extensionRequest's Extensions SEQUENCE content, every Extension
                                   * checked as a certificate's; absent when not requested */
    size_t extension_count;
    ecpki_bytes signature_algorithm_id;  /* the signatureAlgorithm element */
    ecpki_bytes signature_algorithm_oid; /* its OBJECT IDENTIFIER's content */
    ecpki_bytes signature_parameters;    /* its parameters element; absent when none */
    int signature_algorithm;      /* ECPKI_SIG_* */
    ecpki_bytes signature_value;  /* the signature BIT STRING content after the unused-bits octet */
} ecpki_csr;

/* Limits: attributes of one request, and Extensions in its extensionRequest. */
#define ECPKI_CSR_MAX_ATTRIBUTES 16
#define ECPKI_CSR_MAX_EXTENSIONS 64

/* Parses the der_len bytes at der, which must be exactly one DER
 * CertificationRequest of any key and signature algorithm, into *view.
 * Checked: every field's tag and that each element is filled exactly by
 * its contents (lengths of at most two octets), version 0, the subject a
 * Name as ecpki_cert_parse checks one, the key as it checks a
 * certificate's, every attribute SEQUENCE { OBJECT IDENTIFIER, SET OF
 * values } with at least one value, at most one extensionRequest, holding
 * exactly one Extensions SEQUENCE of at least one Extension of the form a
 * certificate's have, no identifier twice among them, and a signature BIT
 * STRING without unused bits. The signature itself is not checked here
 * (ecpki_csr_verify). Returns ECPKI_OK; ECPKI_E_MALFORMED, also beyond
 * ECPKI_CSR_MAX_ATTRIBUTES or ECPKI_CSR_MAX_EXTENSIONS; ECPKI_E_ARGUMENT
 * for a null der or view. *view is untouched unless ECPKI_OK. */
ECPKI_EXT_API int ecpki_csr_parse(const unsigned char *der, size_t der_len, ecpki_csr *view);

/* One attribute of a request. */
typedef struct ecpki_csr_attribute {
    ecpki_bytes oid;    /* the attribute type's content octets */
    ecpki_bytes values; /* the SET OF's content: the value elements one after another */
    size_t value_count; /* 1 or more */
    const char *name;   /* "extensionRequest", "challengePassword", "unstructuredName"; null for another
                         * type (static text) */
} ecpki_csr_attribute;

/* Attribute `index` (below view->attribute_count), and extension `index`
 * (below view->extension_count) or the one of the identifier given, of a
 * parsed request, as ecpki_cert_extension_view gives a certificate's.
 * Returns ECPKI_OK; ECPKI_E_NO_EXTENSION for an index at or beyond the
 * count, or no such extension; ECPKI_E_ARGUMENT for a null pointer or an
 * empty oid. Outputs are written on ECPKI_OK alone. */
ECPKI_EXT_API int ecpki_csr_attribute_at(const ecpki_csr *csr, size_t index, ecpki_csr_attribute *attribute);
ECPKI_EXT_API int ecpki_csr_extension(const ecpki_csr *csr, size_t index, ecpki_extension *ext);
ECPKI_EXT_API int ecpki_csr_find_extension(const ecpki_csr *csr, const unsigned char *oid, size_t oid_len,
                                           ecpki_extension *ext);

/* Checks the request's signature with the key it carries: the proof that
 * its sender holds that key. The key must be an uncompressed point on SM2
 * or ECC-192 and the signature algorithm that curve's (sm2-with-sm3 or
 * ecc192-signature, with NULL or no parameters); SM2 is checked with the
 * user ID given (non-null with length 0: the empty ID), or, for a null
 * sm2_id, with ECPKI_SM2_DEFAULT_ID and, when that fails, with the empty ID
 * that OpenSSL 3.0 signs a request with when it is given none (either
 * proves that the key signed); ECC-192 ignores it. Returns ECPKI_OK;
 * ECPKI_E_CSR_UNSUPPORTED for another key, curve or signature algorithm
 * (such a request can be shown, not issued from); ECPKI_E_CSR_BAD_SIGNATURE
 * when it does not verify, or the value is not an ECDSA-Sig-Value of two
 * positive INTEGERs within the curve's width; ECPKI_E_ARGUMENT for a null
 * csr, or an ID above 8191 bytes. */
ECPKI_EXT_API int ecpki_csr_verify(const ecpki_csr *csr, const unsigned char *sm2_id, size_t sm2_id_len);

/* Reads the request of data (len bytes): one DER CertificationRequest, or
 * the first PEM block labelled CERTIFICATE REQUEST or NEW CERTIFICATE
 * REQUEST at or after *offset, as ecpki_read_cert reads a certificate
 * (same results, same limits; ECPKI_E_PEM_OTHER_KIND when the blocks are
 * of other kinds). Writes its DER at out; its form is checked as DER, not
 * as a request: parse it next. */
ECPKI_EXT_API int ecpki_read_csr(const unsigned char *data, size_t len, size_t *offset, unsigned char *out,
                                 size_t cap, size_t *out_len);

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_EXT_H */
