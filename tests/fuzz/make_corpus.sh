#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates the seed corpus of every fuzz target (corpus/<target>/), and
# makes the fixed ECC-192 partners of the check targets (fixtures/) when
# they are missing, from real files:
# the library's own (written by ecpki_fuzz_seed_writer with fresh keys), the
# openssl tool's (SM2 certificates, keys, PKCS#8 and -legacy PKCS#12 files)
# and the test fixtures of tests/data. Replaces what was there; the
# regressions/ folder is never touched.
#
#   tests/fuzz/make_corpus.sh [build-dir]   (default build/release: a
#                                           configured normal build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
openssl=${OPENSSL:-openssl}

cmake --build "$build" --target ecpki_fuzz_seed_writer >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours=$work/ours theirs=$work/openssl
mkdir -p "$ours" "$theirs"

# --- ours: both curves, fresh keys (the writer traces what it signs) ---
"$build/tests/fuzz/ecpki_fuzz_seed_writer" "$ours" >/dev/null

# --- openssl: an SM2 CA and a user certificate it signed ---
cd "$theirs"
for k in ca user; do
  "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -pkeyopt ec_param_enc:named_curve \
    -out $k.key.pem 2>/dev/null
done
"$openssl" req -x509 -new -key ca.key.pem -sm3 -subj "/C=CN/O=ecpki fuzz/CN=Fuzz CA" -days 3650 \
  -set_serial 0x7F01 -outform DER -out ca.der
"$openssl" req -new -key user.key.pem -sm3 -subj "/C=CN/O=ecpki fuzz/OU=Seeds/CN=fuzz user" -out user.csr
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nsubjectKeyIdentifier=hash\n' >user.ext
"$openssl" x509 -req -in user.csr -CA ca.der -CAform DER -CAkey ca.key.pem -sm3 -set_serial 0x8000000000000001 \
  -days 365 -extfile user.ext -outform DER -out user.der 2>/dev/null
"$openssl" x509 -inform DER -in user.der -out user.cert.pem
"$openssl" x509 -inform DER -in ca.der -out ca.cert.pem

# Keys: the 121-byte form, without public key, with explicit curve
# parameters, and as PKCS#8 (plain, and with the [0] parameters and without
# the [1] public key inside, forms other systems write).
"$openssl" ec -in user.key.pem -outform DER -out user.key.der 2>/dev/null
"$openssl" ec -in user.key.pem -no_public -outform DER -out user_nopub.key.der 2>/dev/null
"$openssl" ec -in user.key.pem -param_enc explicit -outform DER -out user_explicit.key.der 2>/dev/null
"$openssl" ec -in user.key.pem -out user.key.pem.txt 2>/dev/null
"$openssl" pkcs8 -topk8 -nocrypt -in user.key.pem -outform DER -out user.p8.der
wrap_p8() {  # EC private key DER file -> PKCS#8 with that key inside, unchanged
  local hex
  hex=$(od -An -tx1 -v "$1" | tr -d ' \n')
  printf 'asn1=SEQUENCE:p8\n[p8]\nversion=INTEGER:0\nalg=SEQUENCE:alg\nkey=FORMAT:HEX,OCTETSTRING:%s\n[alg]\noid=OID:id-ecPublicKey\ncurve=OID:1.2.156.10197.1.301\n' \
    "$hex" >p8.cnf
  "$openssl" asn1parse -genconf p8.cnf -noout -out "$2"
}
wrap_p8 user.key.der user_params.p8.der
wrap_p8 user_nopub.key.der user_nopub.p8.der

# PKCS#12 in the form the reader takes (-legacy: RC2-40 certificates,
# triple-DES key, SHA-1 MAC), small counts; and the default modern form.
p12() {
  local out=$1
  shift
  "$openssl" pkcs12 -export -in user.cert.pem -inkey user.key.pem -passout pass:ecpki-fuzz -out "$out" "$@"
}
legacy=(-legacy -certpbe PBE-SHA1-RC2-40 -keypbe PBE-SHA1-3DES -macalg sha1)
p12 legacy_iter16.p12 "${legacy[@]}" -iter 16
p12 legacy_ca_named.p12 "${legacy[@]}" -iter 16 -certfile ca.cert.pem -name "fuzz user"
p12 legacy_noiter.p12 "${legacy[@]}" -noiter -nomaciter
p12 legacy_nomac.p12 "${legacy[@]}" -iter 16 -nomac
p12 legacy_descert.p12 -legacy -descert -macalg sha1 -iter 16
p12 modern.p12 -iter 16
# Other systems' forms for the companion library's reader (kept in other/,
# out of the core readers' corpora): each scheme and MAC it takes, plain
# safes and key bags, a chain, no MAC; and the SafeContents of plain safes.
mkdir -p other
p12 other/default_named.p12 -iter 16 -certfile ca.cert.pem -name "fuzz user"
p12 other/aes_cert_3des_key.p12 -iter 16 -certpbe AES-256-CBC -keypbe PBE-SHA1-3DES
p12 other/3des_cert.p12 -legacy -iter 16 -certpbe PBE-SHA1-3DES
p12 other/plain_certs.p12 -legacy -iter 16 -certpbe NONE
p12 other/plain_key.p12 -iter 16 -keypbe NONE
p12 other/sha256_mac.p12 -legacy -iter 16 -macalg sha256
p12 other/sha512_mac.p12 -iter 16 -macalg sha512
p12 other/rc2_128_2des.p12 -legacy -iter 16 -certpbe PBE-SHA1-RC2-128 -keypbe PBE-SHA1-2DES
p12 other/aes128_des3.p12 -iter 16 -certpbe AES-128-CBC -keypbe DES-EDE3-CBC
p12 other/nomac_aes192.p12 -iter 16 -nomac -certpbe AES-192-CBC
p12 other/plain.p12 -iter 16 -certpbe NONE -keypbe NONE -nomac -certfile ca.cert.pem -name "fuzz user"
"$openssl" asn1parse -inform DER -in other/plain.p12 -strparse 26 -noout -out plain.authsafe
n=0
for at in $("$openssl" asn1parse -inform DER -in plain.authsafe | awk -F: '/d=3/ && /OCTET STRING/ { print $1 + 0 }'); do
  "$openssl" asn1parse -inform DER -in plain.authsafe -strparse "$at" -noout -out other/plain_$n.safecontents
  n=$((n + 1))
done
rm -f plain.authsafe

# Base64 and PEM texts.
"$openssl" base64 -A -in user.der -out user.der.b64
"$openssl" base64 -in legacy_iter16.p12 -out legacy.p12.b64
cat user.cert.pem user.key.pem.txt >user.pem
sed 's/$/\r/' user.pem >user_crlf.pem
# The companion library's PEM readers: PKCS#8, public key, an encrypted key
# and a bundle.
cp user.key.pem user.p8.pem.txt
"$openssl" pkey -in user.key.pem -pubout -out user.pub.pem
"$openssl" pkcs8 -topk8 -in user.key.pem -v2 aes-128-cbc -passout pass:ecpki-fuzz -out user.enc.pem
cat ca.cert.pem user.cert.pem user.key.pem.txt user.pub.pem >bundle.pem
rm -f ./*.key.pem ./*.csr ./*.ext ./*.cnf

# --- the corpus, folder by folder ---
corpus=$here/corpus
rm -rf "$corpus"
put() {  # target, then files (named after their origin)
  local target=$1
  shift
  mkdir -p "$corpus/$target"
  for f in "$@"; do
    local origin
    case "$f" in
      "$ours"/*) origin=ours ;;
      "$theirs"/*) origin=openssl ;;
      *) origin=data ;;
    esac
    cp "$f" "$corpus/$target/${origin}_$(basename "$f")"
  done
}
data=$root/tests/data
certs=("$ours"/*_ca.der "$ours"/*_user.der "$ours"/*_noext.der "$theirs"/ca.der "$theirs"/user.der
       "$data"/x509/sm2_ca.der "$data"/x509/sm2_user.der "$data"/pkcs12/user.der)
keys=("$ours"/*.key.der "$theirs"/*.key.der "$data"/x509/sm2_user.key.der "$data"/pkcs12/other.key.der)
p12s=("$ours"/*.p12 "$theirs"/*.p12)
put x509_cert "${certs[@]}"
put check_cert "${certs[@]}"
put ec_private_key "${keys[@]}"
put match_key "${keys[@]}"
put p8_key "$ours"/*.p8.der "$theirs"/*.p8.der
put cert_bags "$ours"/*.safe.der
put p12_tables "${p12s[@]}" "$ours"/*.authsafe.der
put p12_file "${p12s[@]}"
put p12_ext "${p12s[@]}" "$theirs"/other/*
put base64 "$theirs"/*.b64 "$theirs"/user.pem "$ours"/sm2_user.pem "$ours"/ecc192_user.key.der
put pem_text "$ours"/*.pem "$theirs"/user.pem "$theirs"/user_crlf.pem "$theirs"/user.der.b64
put ext_pem "$ours"/*.pem "$theirs"/user.pem "$theirs"/user_crlf.pem "$theirs"/user.p8.pem.txt \
  "$theirs"/user.pub.pem "$theirs"/user.enc.pem "$theirs"/bundle.pem

# Object identifiers: dotted texts, and content octets as certificates hold them.
mkdir -p "$corpus/oid"
i=0
for text in 1.2.156.10197.1.301 1.2.156.10197.1.501 1.2.840.10045.2.1 2.5.4.3 2.16.840.1.113730.1.13 \
            1.2.840.113549.1.12.1.6 0.9.2342.19200300.100.1.25 2.39.4294967294.1 1.2.3.4.5.6.7.8.9.10; do
  printf '%s' "$text" >"$corpus/oid/text_$i"
  i=$((i + 1))
done
printf '\x2a\x81\x1c\xcf\x55\x01\x82\x2d' >"$corpus/oid/der_sm2_key"
printf '\x2a\x86\x48\xce\x3d\x02\x01' >"$corpus/oid/der_ec_public_key"
printf '\x55\x04\x03' >"$corpus/oid/der_common_name"
printf '\x2a\x86\x48\x86\xf7\x0d\x01\x0c\x01\x06' >"$corpus/oid/der_rc2_40"
printf '\x8f\xff\xff\xff\x7f' >"$corpus/oid/der_large_arc"

# --- fixed partners of check_cert and match_key: an ECC-192 CA, a user
# certificate it signed and that user's key. Made once and kept, since
# saved regressions of those targets were found against them; the two
# targets' corpora hold them too, so that a mutation starts from a pair
# that verifies.
fixtures=$here/fixtures
if [ ! -f "$fixtures/ecc192_ca.der" ]; then
  mkdir -p "$fixtures"
  for f in ecc192_ca.der ecc192_user.der ecc192_user.key.der; do cp "$ours/$f" "$fixtures/$f"; done
fi
for f in ecc192_ca.der ecc192_user.der; do cp "$fixtures/$f" "$corpus/check_cert/fixture_$f"; done
cp "$fixtures/ecc192_user.key.der" "$corpus/match_key/fixture_ecc192_user.key.der"

du -sh "$corpus" | sed 's/^/corpus: /'
for d in "$corpus"/*/; do printf '  %-16s %s files\n' "$(basename "$d")" "$(ls "$d" | wc -l)"; done
