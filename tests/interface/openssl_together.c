/* SPDX-License-Identifier: Apache-2.0 */
/* One C file that includes OpenSSL's headers and ecpki.h: with
 * ECPKI_NO_CRYPTO_PRIMITIVES defined, ecpki.h leaves out its hash and cipher
 * primitives, whose SHA1_Init is also OpenSSL's, and both libraries serve the
 * same file. Called from openssl_together_test.cpp. */
#define ECPKI_NO_CRYPTO_PRIMITIVES
/* OpenSSL's SHA1_Init stays declared; only its deprecation mark goes. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <string.h>

#include "ecpki.h"

/* What the macro leaves out is gone: SHA1_CTX is free for this file, and
 * SHA1_Init is OpenSSL's, taking a SHA_CTX (checked without a call). */
typedef int SHA1_CTX;
typedef char sha1_init_is_openssls[sizeof(SHA1_Init((SHA_CTX *)0)) == sizeof(int) ? 1 : -1];

int together_hmac_sha1_agrees(const unsigned char *key, uint32_t key_len, const unsigned char *data,
                              uint32_t data_len);
int together_serial_agrees(const unsigned char *cert, uint32_t cert_len);

/* 1 when ecpki's HMAC-SHA-1 and OpenSSL's give the same 20 bytes. */
int together_hmac_sha1_agrees(const unsigned char *key, uint32_t key_len, const unsigned char *data,
                              uint32_t data_len) {
    unsigned char ours[20], theirs[EVP_MAX_MD_SIZE];
    unsigned int theirs_len = 0;
    SHA1_CTX unused = 0;
    if (SHA1_HMAC(data, data_len, key, key_len, ours, sizeof ours) != 0) return 0;
    if (HMAC(EVP_sha1(), key, (int)key_len, data, data_len, theirs, &theirs_len) == NULL) return 0;
    return theirs_len == sizeof ours && memcmp(ours, theirs, sizeof ours) == 0 && unused == 0;
}

/* 1 when ecpki's certificate parser and OpenSSL's find the same serial
 * number in the DER certificate. */
int together_serial_agrees(const unsigned char *cert, uint32_t cert_len) {
    X509Fields table;
    unsigned char ours[64];
    uint32_t ours_len = 0;
    unsigned char tag = 0;
    if (UnPack_X509(cert, cert_len, table) != 1) return 0;
    if (GetSerialnumber_X509(table, ours, &ours_len, &tag) != 1 || tag != 0x02) return 0;

    const unsigned char *p = cert;
    X509 *x = d2i_X509(NULL, &p, (long)cert_len);
    if (x == NULL) return 0;
    unsigned char *theirs = NULL;
    int theirs_len = i2d_ASN1_INTEGER(X509_get_serialNumber(x), &theirs);
    /* DER INTEGER: 02, a one-octet length (serials are at most 20 octets), content */
    int same = theirs_len >= 2 && theirs[0] == 0x02 && (uint32_t)theirs[1] == ours_len &&
               (uint32_t)theirs_len == ours_len + 2 && memcmp(theirs + 2, ours, ours_len) == 0;
    OPENSSL_free(theirs);
    X509_free(x);
    return same;
}
