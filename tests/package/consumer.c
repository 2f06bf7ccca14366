/* SPDX-License-Identifier: Apache-2.0 */
/* A program built outside the tree against an installed ecpki (the package
 * stage of scripts/test builds it with CMake and with pkg-config, shared and
 * static): the installed header names, the version macros against the
 * package's own version, and one job through each library (an SM2 key pair
 * from the device, a signature the core makes and checks, a name the
 * companion library encodes and reads back).
 * Exits 0 when every check holds; prints the first that fails. */
#include <stdio.h>
#include <string.h>

#include <ecpki/ecpki.h>
#include <ecpki/ecpki_device.h>
#include <ecpki/ecpki_ext.h>

#ifndef EXPECTED_VERSION
#error "build with -DEXPECTED_VERSION=\"<the package's version>\""
#endif

#define STR2(x) #x
#define STR(x) STR2(x)

static int failures;

static void check(int ok, const char *what) {
    if (!ok) {
        fprintf(stderr, "consumer: FAILED: %s\n", what);
        failures++;
    }
}

int main(void) {
    char version[32];
    snprintf(version, sizeof version, "%s.%s.%s", STR(ECPKI_VERSION_MAJOR), STR(ECPKI_VERSION_MINOR),
             STR(ECPKI_VERSION_PATCH));
    check(strcmp(ECPKI_VERSION_STRING, EXPECTED_VERSION) == 0, "ECPKI_VERSION_STRING is the package's version");
    check(strcmp(version, ECPKI_VERSION_STRING) == 0, "the version parts make up ECPKI_VERSION_STRING");
    check(sizeof(EccCurveParams) == 392, "the device header's curve block is 392 bytes");

    /* The core through the device: key pair, signature, verification. */
    unsigned char pair[96]; /* X || Y || d */
    check(create_sm2key_bin(pair) == 96, "the device makes an SM2 key pair");
    static const unsigned char message[] = "signed by a program built on the installed package";
    static const unsigned char id[] = "1234567812345678";
    unsigned char raw[64], der[96];
    unsigned char *raw_at = raw, *der_at = der;
    uint32_t raw_len = 0;
    int der_len = Sign_X509(pair + 64, message, sizeof message - 1, id, sizeof id - 1, &raw_at, &raw_len, &der_at);
    check(der_len >= 80 && der_len <= 89 && raw_len == 64, "Sign_X509 signs");
    check(Vrfy_X509(pair, message, sizeof message - 1, id, sizeof id - 1, raw) == 0,
          "Vrfy_X509 accepts the signature");
    raw[10] ^= 0x01;
    check(Vrfy_X509(pair, message, sizeof message - 1, id, sizeof id - 1, raw) == -1,
          "Vrfy_X509 refuses a changed signature");

    /* The companion library: a name encoded from text and read back. */
    static const char name_text[] = "CN=consumer,O=Example,C=CN";
    unsigned char name[128];
    size_t name_len = 0, text_len = 0;
    char text[128];
    check(ecpki_name_encode_text(name_text, ECPKI_NAME_ORDER_RFC4514, name, sizeof name, &name_len) == ECPKI_OK,
          "ecpki_name_encode_text encodes the name");
    check(ecpki_name_text(name, name_len, ECPKI_NAME_ORDER_RFC4514, text, sizeof text, &text_len) == ECPKI_OK &&
              strcmp(text, name_text) == 0,
          "ecpki_name_text gives the text back");
    check(ecpki_result_text(ECPKI_E_ROOM) != NULL && ecpki_result_text(ECPKI_E_ROOM)[0] != '\0',
          "ecpki_result_text has a text for ECPKI_E_ROOM");

    if (failures) return 1;
    printf("consumer: ecpki %s: version, device, core and companion library all fine\n", ECPKI_VERSION_STRING);
    return 0;
}
