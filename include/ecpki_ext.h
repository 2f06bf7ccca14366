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

    /* names, extensions and times: -20 .. -49 */

    /* PEM reading: -50 .. -69 */
    ECPKI_E_PEM_NO_BLOCK = -50,       /* no PEM block at or after the offset */
    ECPKI_E_PEM_OTHER_KIND = -51,     /* PEM blocks, but none of the kind asked for */
    ECPKI_E_PEM_NO_END = -52,         /* the block's END line is missing or names another label */
    ECPKI_E_PEM_BAD_BASE64 = -53,     /* the block's body is not valid Base64 */
    ECPKI_E_PEM_BAD_DER = -54,        /* the decoded block is not the DER structure of its kind */
    ECPKI_E_PEM_TOO_LARGE = -55,      /* the block decodes to more than the reader accepts */
    ECPKI_E_PEM_ENCRYPTED = -56,      /* the key is encrypted; only plain keys are read */
    ECPKI_E_PEM_UNSUPPORTED_KEY = -57, /* a key of another algorithm or curve, or a compressed point */
    ECPKI_E_PEM_NO_PUBLIC_KEY = -58,  /* the private key does not carry its public key */
    ECPKI_E_PEM_FILE = -59,           /* the file cannot be opened or read, or changed while read */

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
    ECPKI_E_NO_EXTENSION = -84           /* the certificate has no extension of that index or identifier */
};

/* A short English sentence (no trailing newline) for any result of this
 * library; a code it does not know gives "unknown result". The text is a
 * static string: never null, never to be freed. */
ECPKI_EXT_API const char *ecpki_result_text(int result);

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_EXT_H */
