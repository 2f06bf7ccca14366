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
    ECPKI_E_MALFORMED = -3 /* the input is not the DER structure it should be */

    /* names, extensions and times: -20 .. -49 */

    /* PEM reading: -50 .. -69 */

    /* checks: -70 .. -99 */
};

/* A short English sentence (no trailing newline) for any result of this
 * library; a code it does not know gives "unknown result". The text is a
 * static string: never null, never to be freed. */
ECPKI_EXT_API const char *ecpki_result_text(int result);

#ifdef __cplusplus
}
#endif

#endif /* ECPKI_EXT_H */
