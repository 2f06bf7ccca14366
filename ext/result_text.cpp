// Texts for the companion library's results.
#include "ecpki_ext.h"

namespace {

// Turns a numeric result code of the library into a fixed English sentence. The rows pair a code
// with its text, and the lookup walks them from the top until a code matches, falling back to one
// general text when none does. The data is constant and a call changes no state, so calls need no
// setup, order or locking. Each text is a string literal, so a pointer handed out stays valid
// while the library is loaded, and a caller must neither free it nor write through it.
struct ResultText {
    int code;
    const char* text;
};

// Rows are found by comparing codes, not by position, so the numbers may have gaps and the groups
// below are only for the human eye; rows with different codes can be moved freely. A new code
// needs a row here: leaving it out still compiles, and the lookup then answers with the general
// text. Two rows with the same code would also compile, and the upper one would hide the lower.
// The array takes its length from the rows, so no count or end marker has to be kept in step.
// Where a text is split over two literals, the compiler joins them, so the space between the words
// must be inside one of them: "another CA of " followed by "the same name".
constexpr ResultText kTexts[] = {
    {ECPKI_OK, "success"},
    {ECPKI_E_ARGUMENT, "a required argument is missing or out of range"},
    {ECPKI_E_ROOM, "the output does not fit in the room given"},
    {ECPKI_E_MALFORMED, "the input is not a well-formed DER structure of the expected kind"},
    {ECPKI_E_NOT_REGULAR_FILE, "the path names a directory, FIFO, socket or device, not a regular file"},

    // names, extensions and times
    {ECPKI_E_NAME_ATTRIBUTE, "a name attribute is unknown, or appears twice in one RDN"},
    {ECPKI_E_NAME_SYNTAX, "the name text is not KEY=value pairs joined by ',' and '+'"},
    {ECPKI_E_NAME_LIMIT, "the name has more entries or text than the library takes"},
    {ECPKI_E_VALUE_SIZE, "a value is empty or longer than its upper bound"},
    {ECPKI_E_CHARSET, "a value holds a character that its string type does not allow"},
    {ECPKI_E_UTF8, "a value is not valid UTF-8"},
    {ECPKI_E_OID, "an object identifier or purpose name is not valid"},
    {ECPKI_E_ALT_NAME, "a DNS name, IP address, URI or email address is not valid"},
    {ECPKI_E_EXT_DUPLICATE, "an extension appears more than once"},
    {ECPKI_E_TIME_SYNTAX, "a time is not of the form YYYYMMDDHHMMSSZ or is no real date"},
    {ECPKI_E_TIME_RANGE, "a time lies before 1950 or after 9999"},
    {ECPKI_E_TIME_ORDER, "the start of the validity lies after its end"},
    {ECPKI_E_EXT_LIMIT, "more extensions or bytes than the joiner takes"},
    {ECPKI_E_NAME_UNESCAPED, "the name text holds a ';', '<' or '>' that is not escaped with a backslash"},
    {ECPKI_E_EXT_UNKNOWN, "the extension is not one the library decodes"},

    // PEM reading
    {ECPKI_E_PEM_NO_BLOCK, "the text holds no PEM block"},
    {ECPKI_E_PEM_OTHER_KIND, "the text holds PEM blocks, but none of the kind asked for"},
    {ECPKI_E_PEM_NO_END, "the PEM block has no matching END line"},
    {ECPKI_E_PEM_BAD_BASE64, "the PEM block's body is not valid Base64"},
    {ECPKI_E_PEM_BAD_DER, "the PEM block does not hold the DER structure its label names"},
    {ECPKI_E_PEM_TOO_LARGE, "the PEM block or file is larger than the reader accepts"},
    {ECPKI_E_PEM_ENCRYPTED, "the key is encrypted; only unencrypted keys are read"},
    {ECPKI_E_PEM_UNSUPPORTED_KEY, "the key has a compressed point or curve parameters the reader does not take"},
    {ECPKI_E_PEM_NOT_EC_KEY, "the key is not an elliptic-curve key"},
    {ECPKI_E_PEM_OTHER_CURVE, "the key is an EC key on a curve other than SM2 and ECC-192"},
    {ECPKI_E_PEM_EXPLICIT_CURVE, "the key gives explicit curve parameters in place of a named curve"},
    {ECPKI_E_PEM_NO_PUBLIC_KEY, "the private key does not carry its public key"},
    {ECPKI_E_PEM_FILE, "the file cannot be opened or read, or it changed while being read"},
    {ECPKI_E_PEM_BAD_PUBLIC_KEY, "the key's public key does not belong to its private key, or is not on its curve"},

    // checks
    {ECPKI_E_CHECK_BAD_CERT, "the certificate is malformed or larger than the check accepts"},
    {ECPKI_E_CHECK_BAD_ISSUER_CERT, "the issuer's certificate is malformed or larger than the check accepts"},
    {ECPKI_E_CHECK_BAD_SIGNATURE, "the certificate's signature does not verify with the issuer's key"},
    {ECPKI_E_CHECK_UNSUPPORTED, "the signature algorithm or the issuer's key is not one the check serves"},
    {ECPKI_E_CHECK_NOT_YET_VALID, "the certificate is not valid yet"},
    {ECPKI_E_CHECK_EXPIRED, "the certificate has expired"},
    {ECPKI_E_CHECK_ISSUER_NOT_YET_VALID, "the issuer's certificate is not valid yet"},
    {ECPKI_E_CHECK_ISSUER_EXPIRED, "the issuer's certificate has expired"},
    {ECPKI_E_CHECK_ISSUER_MISMATCH, "the certificate's issuer name is not the issuer's subject name"},
    {ECPKI_E_CHECK_ISSUER_NOT_CA, "the issuer's certificate is not a CA certificate"},
    {ECPKI_E_CHECK_PATH_LENGTH, "the issuer's path length constraint is exceeded"},
    {ECPKI_E_CHECK_NO_KEY_CERT_SIGN, "the issuer's key usage does not allow signing certificates"},
    {ECPKI_E_CHECK_UNKNOWN_CRITICAL, "the certificate has a critical extension that the check does not know"},
    {ECPKI_E_CHECK_ISSUER_UNKNOWN_CRITICAL,
     "the issuer's certificate has a critical extension that the check does not know"},
    {ECPKI_E_NO_EXTENSION, "the certificate has no such extension"},

    // PKCS#12
    {ECPKI_E_P12_PASSWORD, "the password is wrong: the file's MAC and encryption do not open with it"},
    {ECPKI_E_P12_MAC, "the file's MAC does not match although the password decrypts it: the file was changed"},
    {ECPKI_E_P12_DAMAGED, "the file is not a well-formed PKCS#12 file, or part of it is damaged"},
    {ECPKI_E_P12_UNSUPPORTED, "the file uses an algorithm or mode that the reader does not support"},
    {ECPKI_E_P12_ITERATIONS, "an iteration count in the file is above the limit this library was built with"},
    {ECPKI_E_P12_NO_KEY, "the file holds no private key"},
    {ECPKI_E_P12_SEVERAL_KEYS, "the file holds more than one private key"},
    {ECPKI_E_P12_KEY_WITHOUT_CERT, "no certificate in the file belongs to its private key"},
    {ECPKI_E_P12_NOT_EC_KEY, "the file's private key is not an elliptic-curve key"},
    {ECPKI_E_P12_LIMIT, "the file has more bytes, bags, certificates or nesting than the reader takes"},
    {ECPKI_E_P12_FILE, "the PKCS#12 file cannot be opened, read or written"},
    {ECPKI_E_P12_KEY_MISMATCH, "the private key and the certificate do not belong together"},
    {ECPKI_E_P12_RANDOM, "the system's random source cannot be read"},
    {ECPKI_E_P12_NOT_CERT, "a certificate bag of the file does not hold a certificate"},
    {ECPKI_E_P12_BAD_KEY, "the file's private key is zero, not below the curve's order, or not of the curve's width"},
    {ECPKI_E_P12_BAD_PUBLIC_KEY,
     "the private key's public key is malformed, not on its curve, or not its own"},
    {ECPKI_E_P12_CURVE_MISMATCH,
     "the private key's curve differs between its algorithm, its parameters and its certificate"},
    {ECPKI_E_P12_WORK, "the file asks for more key-derivation work than this library was built to do"},

    // encrypted private keys
    {ECPKI_E_KEY_PASSWORD, "wrong password: the key does not decrypt with it"},
    {ECPKI_E_KEY_UNSUPPORTED, "the key is encrypted with a scheme, derivation or cipher this library does not serve"},
    {ECPKI_E_KEY_WORK, "the key asks for more key-derivation work or memory than this library was built to do"},
    {ECPKI_E_KEY_DAMAGED, "the key's encryption parameters or PEM encryption headers are malformed"},
    {ECPKI_E_KEY_RANDOM, "the system's random source cannot be read for the key's salt and IV"},

    // path validation
    {ECPKI_E_PATH_NO_ISSUER, "no trusted or given certificate is the certificate's issuer"},
    {ECPKI_E_PATH_WORK, "the search for a path gave up at its work bound"},
    {ECPKI_E_PATH_TOO_LONG, "the path would be longer than the validator takes"},
    {ECPKI_E_PATH_BAD_CERT, "the certificate is malformed"},
    {ECPKI_E_PATH_BAD_SIGNATURE, "the certificate's signature does not verify with its issuer's key"},
    {ECPKI_E_PATH_UNSUPPORTED, "the signature algorithm or the issuer's key is not one the library serves"},
    {ECPKI_E_PATH_NOT_YET_VALID, "the certificate is not valid yet at the time of the check"},
    {ECPKI_E_PATH_EXPIRED, "the certificate has expired by the time of the check"},
    {ECPKI_E_PATH_NOT_CA, "the certificate issues others but is not a CA certificate"},
    {ECPKI_E_PATH_LENGTH, "the path is longer than a path length constraint allows"},
    {ECPKI_E_PATH_NO_KEY_CERT_SIGN, "the certificate issues others but its key usage does not allow it"},
    {ECPKI_E_PATH_UNKNOWN_CRITICAL, "the certificate has a critical extension that the validator does not know"},
    {ECPKI_E_PATH_DUPLICATE_EXTENSION, "the certificate has an extension more than once"},
    {ECPKI_E_PATH_BAD_EXTENSION, "the certificate has a malformed extension"},
    {ECPKI_E_PATH_REVOKED, "the certificate is revoked"},
    {ECPKI_E_PATH_PURPOSE, "the certificate's key usage or extended key usage does not allow the purpose"},
    {ECPKI_E_PATH_NAME_CONSTRAINTS, "a name of the certificate is not allowed by the name constraints of a CA above it"},
    {ECPKI_E_PATH_POLICY, "no certificate policy acceptable to the caller holds along the path"},
    {ECPKI_E_PATH_POLICY_LIMIT, "the path has more certificate policies than the validator takes"},

    // revocation lists
    {ECPKI_E_CRL_LIMIT, "the revocation list is larger than the library takes, or the index has too little room"},
    {ECPKI_E_CRL_BAD_SIGNATURE, "the revocation list's signature does not verify with its issuer's key"},
    {ECPKI_E_CRL_UNSUPPORTED, "the revocation list's signature algorithm and the issuer's key are not a served curve's"},
    {ECPKI_E_CRL_ISSUER_MISMATCH, "the revocation list is from another issuer"},
    {ECPKI_E_CRL_KEY_MISMATCH, "the revocation list's authority key identifier is not the issuer's: another CA of "
                               "the same name"},
    {ECPKI_E_CRL_NOT_CRL_SIGNER, "the issuer's key usage does not allow signing revocation lists"},
    {ECPKI_E_CRL_NOT_YET_VALID, "the revocation list is not valid yet (its thisUpdate lies ahead)"},
    {ECPKI_E_CRL_EXPIRED, "the revocation list has expired (its nextUpdate has passed)"},
    {ECPKI_E_CRL_NO_NEXT_UPDATE, "the revocation list has no nextUpdate, so nothing says it is current"},
    {ECPKI_E_CRL_UNKNOWN_CRITICAL, "the revocation list has a critical extension the library does not know"},
    {ECPKI_E_CRL_DELTA, "the revocation list is a delta list, which holds changes only; delta lists are not taken"},
    {ECPKI_E_CRL_INDIRECT, "the revocation list is an indirect one, with entries of other issuers; not taken"},
    {ECPKI_E_CRL_SCOPE, "the revocation list covers only some reasons or only attribute certificates"},
    {ECPKI_E_CRL_ORDER, "the revoked serial numbers are not in strictly ascending order"},
    {ECPKI_E_CRL_REVOKED, "the certificate is on the revocation list"},
    {ECPKI_E_CRL_NO_ENTRY, "the revocation list has no such entry"},
    {ECPKI_E_CRL_NONE, "no current CRL"},
    {ECPKI_E_CRL_OUT_OF_SCOPE, "the revocation list covers only CA or only end-entity certificates, not this one"},
    {ECPKI_E_PATH_HOST, "the certificate is not for the host name or address given"},

    // certificate requests
    {ECPKI_E_CSR_UNSUPPORTED, "the request's key or signature is not SM2 or ECC-192: it cannot be issued from"},
    {ECPKI_E_CSR_BAD_SIGNATURE, "the request's signature does not verify with the key it carries"},
    {ECPKI_E_CSR_KEY_MISMATCH, "the private key does not belong to the public key given"},};

}  // namespace

// Accepts any int and never returns null, so the answer can go straight into a message without a
// check. The parameter is a plain number, so nothing stops a caller from passing a value of
// another family, such as an ECPKI_KIND_* constant; it would be looked up as if it were a result
// code and could get an unrelated sentence. Besides the return values of ecpki_probe and
// ecpki_probe_file, the status stored in each probe entry is such a code too. C linkage keeps the
// name unmangled, so C callers can link to it, and it rules out a second C-linkage overload of the
// same name.
extern "C" const char* ecpki_result_text(int result) {
    // A linear search: the cost grows with the number of rows, and a code without a row is
    // compared with all of them, which is little work for a call made to word a message. Binding
    // by reference avoids copying a row at each step. For example, ecpki_probe_file with a null
    // path returns ECPKI_E_ARGUMENT; here the first row, ECPKI_OK, does not match, the second
    // does, and the result is "a required argument is missing or out of range". The pointer
    // returned is the row's own, not a copy, so asking twice for one code gives the same address.
    for (const ResultText& t : kTexts)
        if (t.code == result) return t.text;
    // Reached only after every row has been compared, for instance with a code from a newer header
    // than the one this table was built with, or with a number that is no result code. The text
    // does not contain the number, so a caller that wants to tell such codes apart has to print
    // the value itself. Returning a literal here, not null, is what lets callers print the result
    // unconditionally.
    return "unknown result";
}
