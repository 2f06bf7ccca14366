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

cmake --build "$build" --target ecpki_fuzz_seed_writer ecpki_demo ecpki_cli >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ours=$work/ours theirs=$work/openssl demo=$work/demo
mkdir -p "$ours" "$theirs" "$demo"

# --- ours: both curves, fresh keys (the writer traces what it signs) ---
"$build/tests/fuzz/ecpki_fuzz_seed_writer" "$ours" >/dev/null
# The demo's CA and user certificates, whose extensions the companion
# library builds, and its PEM files.
ECPKI_DEMO_PASSWORD=ecpki-fuzz "$build/examples/ecpki_demo" "$demo" >/dev/null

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

# An SM2 CA and a user certificate with the extensions other issuers write
# (the alternative names of every kind, purposes, both key identifiers,
# policies), UTF-8 names with a multi-valued RDN, GeneralizedTime past 2049,
# signed with the CA's serial number as the SM2 ID, the ID the check
# verifies with.
mkdir -p ext
for k in ca user; do
  "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -pkeyopt ec_param_enc:named_curve \
    -out ext/$k.key.pem 2>/dev/null
done
cat >ext/ext.cnf <<'CNF'
[req]
distinguished_name = dn
string_mask = utf8only
[dn]
[ca]
basicConstraints = critical,CA:TRUE,pathlen:1
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
[user]
basicConstraints = CA:FALSE
keyUsage = critical,digitalSignature,keyAgreement
extendedKeyUsage = serverAuth,clientAuth,1.3.6.1.5.5.7.3.17
subjectAltName = DNS:device.example.com,DNS:*.devices.example.com,IP:192.0.2.7,IP:2001:db8::7,email:ops@example.com,URI:https://example.com/device,dirName:alt_dir
issuerAltName = email:ca@example.com
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid,issuer
certificatePolicies = 1.2.3.4
[alt_dir]
CN = Alt Name
O = ecpki fuzz
CNF
"$openssl" req -x509 -new -sm3 -key ext/ca.key.pem -config ext/ext.cnf -extensions ca -utf8 -multivalue-rdn \
  -subj "/C=CN/ST=北京/O=ecpki fuzz/OU=Seeds+CN=Fuzz 扩展 CA" -set_serial 0x4E01 -sigopt hexdistid:4E01 \
  -days 36500 -outform DER -out ext/ext_ca.der
"$openssl" req -new -sm3 -key ext/user.key.pem -config ext/ext.cnf -utf8 \
  -subj "/C=CN/O=ecpki fuzz/CN=设备 0001/serialNumber=0001" -out ext/user.csr
"$openssl" x509 -req -in ext/user.csr -CA ext/ext_ca.der -CAform DER -CAkey ext/ca.key.pem -sm3 \
  -sigopt hexdistid:4E01 -set_serial 0x5E0001 -days 3650 -extfile ext/ext.cnf -extensions user \
  -outform DER -out ext/ext_user.der 2>/dev/null
rm -f ext/*.key.pem ext/*.csr ext/*.cnf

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
# Keys the any-algorithm reader passes through: a PKCS#8 without a public
# key, and an RFC 5915 key of a curve the device does not serve.
"$openssl" genpkey -algorithm ED25519 -out ed25519.p8.pem.txt
"$openssl" ecparam -name prime256v1 -genkey -noout -out p256.ec.pem.txt
cat ca.cert.pem user.cert.pem user.key.pem.txt user.pub.pem >bundle.pem
# The probe: every kind it tells apart, in both forms, that the files above
# do not cover (a request, a CRL, an encrypted key as DER, other algorithms,
# EC parameters before a key), and a bundle of several kinds.
mkdir -p probe
"$openssl" req -in user.csr -outform DER -out probe/user.csr.der
printf '[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sm3\ndefault_crl_days=1\n' >crl.cnf
: >index.txt
echo 01 >crlnumber
"$openssl" ca -gencrl -config crl.cnf -keyfile ca.key.pem -cert ca.cert.pem -out probe/ca.crl.pem 2>/dev/null
"$openssl" crl -in probe/ca.crl.pem -outform DER -out probe/ca.crl.der
# Lists with entries, reasons and list extensions for the crl target.
mkdir -p crl
printf 'R\t491231235959Z\t250101000000Z,keyCompromise\t05\tunknown\t/CN=x\nR\t491231235959Z\t250102000000Z,certificateHold\t1001\tunknown\t/CN=x\nR\t491231235959Z\t250104000000Z\t06\tunknown\t/CN=x\n' >index.txt
for kind in plain exts idp; do
  case $kind in
    plain) exts='' ;;
    exts) exts='authorityKeyIdentifier=keyid\nissuerAltName=URI:http://crl.example/ca.crl\n' ;;
    idp) exts='authorityKeyIdentifier=keyid\nissuingDistributionPoint=critical,@idp\n[idp]\nfullname=URI:http://crl.example/ca.crl\nonlyuser=TRUE\n' ;;
  esac
  printf "[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\ncrlnumber=crlnumber\ndefault_md=sm3\ndefault_crl_days=30\ncrl_extensions=x\n[x]\n$exts" >crl.cnf
  "$openssl" ca -gencrl -config crl.cnf -keyfile ca.key.pem -cert ca.cert.pem -out crl/$kind.pem 2>/dev/null
  "$openssl" crl -in crl/$kind.pem -outform DER -out crl/$kind.der
done
rm -f crl/plain.pem crl/idp.pem
rm -f index.txt* crlnumber*
"$openssl" pkcs8 -topk8 -in user.key.pem -v2 aes-128-cbc -passout pass:ecpki-fuzz -outform DER -out probe/user.enc.der
"$openssl" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 2>/dev/null | "$openssl" rsa -traditional -out probe/rsa.pem 2>/dev/null
"$openssl" genpkey -algorithm ED25519 | "$openssl" pkey -pubout -outform DER -out probe/ed25519.pub.der
"$openssl" ecparam -name prime256v1 -genkey -out probe/p256_params.pem
cat user.csr probe/ca.crl.pem user.enc.pem probe/rsa.pem ca.cert.pem >probe/kinds.pem
# The encrypted-key readers: each form on the SM2 key and a P-256 one, with
# a count of 1 (scrypt at its smallest N) so that mutations reach the
# decryption at once; and a plain key.
mkdir -p keycrypt
"$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out p256.key.pem
for k in user p256; do
  pass=(-passout pass:ecpki-fuzz)
  "$openssl" pkcs8 -topk8 -in $k.key.pem -v2 aes-256-cbc -v2prf hmacWithSHA256 -iter 1 "${pass[@]}" \
    -out keycrypt/$k.pbes2_aes256_sha256.pem
  "$openssl" pkcs8 -topk8 -in $k.key.pem -v2 des3 -v2prf hmacWithSHA1 -iter 1 "${pass[@]}" -outform DER \
    -out keycrypt/$k.pbes2_des3_sha1.der
  "$openssl" pkcs8 -topk8 -in $k.key.pem -v1 PBE-SHA1-3DES -iter 1 "${pass[@]}" -out keycrypt/$k.v1_3des.pem
  "$openssl" pkcs8 -topk8 -in $k.key.pem -scrypt -scrypt_N 2 -scrypt_r 1 -scrypt_p 1 "${pass[@]}" \
    -out keycrypt/$k.scrypt.pem
  "$openssl" ec -in $k.key.pem -aes128 "${pass[@]}" -out keycrypt/$k.trad_aes128.pem 2>/dev/null
  "$openssl" ec -in $k.key.pem -des3 "${pass[@]}" -out keycrypt/$k.trad_des3.pem 2>/dev/null
done
"$openssl" pkcs8 -topk8 -in p256.key.pem -v2 aes-128-cbc -v2prf hmacWithSHA512 -iter 1 -passout pass:ecpki-fuzz \
  -out keycrypt/p256.pbes2_aes128_sha512.pem
"$openssl" pkcs8 -topk8 -in p256.key.pem -v1 PBE-SHA1-RC2-40 -iter 1 -provider legacy -provider default \
  -passout pass:ecpki-fuzz -outform DER -out keycrypt/p256.v1_rc2_40.der
cp p256.key.pem keycrypt/p256.plain.pem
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
      "$demo"/*) origin=demo ;;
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
  "$theirs"/user.pub.pem "$theirs"/user.enc.pem "$theirs"/bundle.pem "$theirs"/ed25519.p8.pem.txt \
  "$theirs"/p256.ec.pem.txt "$demo"/*.pem
put key_crypt "$theirs"/keycrypt/*
put probe "$theirs"/probe/* "$theirs"/ca.der "$theirs"/user.key.der "$theirs"/user.p8.der "$theirs"/bundle.pem \
  "$theirs"/user_crlf.pem "$theirs"/legacy_iter16.p12 "$ours"/sm2_user.pem
ext_certs=("${certs[@]}" "$demo"/*-ca.der "$demo"/*-user.der "$theirs"/ext/ext_ca.der "$theirs"/ext/ext_user.der)
put ext_cert "${ext_certs[@]}"
# cert_view keeps its own seeds of other systems' certificates (v1, v2 with
# unique identifiers, RSA, Ed25519, brainpool, explicit curve parameters),
# made once by openssl and checked in; the library's own join them here.
put cert_view "$demo"/sm2-ca.der "$demo"/ecc192-user.der
put crl "$theirs"/crl/* "$theirs"/probe/ca.crl.der

# The n-th SEQUENCE two levels down in a DER file: in a certificate 1 the
# signature algorithm, 2 the issuer, 3 the validity, 4 the subject.
nth_sequence() {
  local line offset header length
  line=$("$openssl" asn1parse -inform DER -in "$1" | grep -E ':d=2 +hl= *[0-9]+ +l= *[0-9]+ cons: SEQUENCE' | sed -n "$2p")
  offset=$(sed -E 's/^ *([0-9]+):.*/\1/' <<<"$line")
  header=$(sed -E 's/.*hl= *([0-9]+) .*/\1/' <<<"$line")
  length=$(sed -E 's/.*[^h]l= *([0-9]+) cons.*/\1/' <<<"$line")
  tail -c +$((offset + 1)) "$1" | head -c $((header + length))
}

# Names: texts as callers write them (both orders, UTF-8 raw and escaped,
# every escape, multi-valued RDNs, every keyword, and each way of being
# wrong), and DER Names two by two, an issuer with the subject it must
# equal, for the halves that ecpki_name_equal compares.
mkdir -p "$corpus/ext_name"
i=0
while IFS= read -r text; do
  printf '%s' "$text" >"$corpus/ext_name/text_$i"
  i=$((i + 1))
done <<'TEXTS'
C=CN,O=Example,CN=device
CN=device-0001,OU=Devices,O=Example Ltd,L=Hai Dian,ST=Beijing,C=CN
C=CN,O=示例公司,CN=设备 0001
CN=\E8\AE\BE\E5\A4\87,O=\E7\A4\BA\E4\BE\8B
CN=a\,b\+c\=d\\e\"f\<g\>h\;i,O=\#hash
CN=\ leading and trailing\ ,OU=  spaces around  
CN=device+serialNumber=SN 0001+emailAddress=ops@example.com,O=Example,C=CN
DC=com,DC=example,CN=host,title=Engineer,SN=Smith,GN=Ann
cn=lower,o=case keywords,c=CN,EMAILADDRESS=a@b.example
CN=x,CN=y,CN=z
CN=x+CN=y
C=China
emailAddress=not-an-email
foo=bar
CN="quoted"
CN=#04024869
CN=a\0Db
CN=\F0\9F\94\91 key,O=\C0\80
CN=abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklm
O=Ex\, Inc.,CN=dev,
TEXTS
: >"$corpus/ext_name/text_empty"
for c in "$theirs"/ca.der "$theirs"/ext/ext_ca.der "$demo"/sm2-ca.der "$data"/x509/sm2_ca.der; do
  { nth_sequence "$c" 2; nth_sequence "$c" 4; } >"$corpus/ext_name/der_$(basename "$c")"
done
for c in "$theirs"/ext/ext_user.der "$demo"/ecc192-user.der "$data"/x509/sm2_user.der; do
  { nth_sequence "$c" 4; nth_sequence "$c" 2; } >"$corpus/ext_name/der_$(basename "$c")"
done

# Times: texts of the boundaries, leap days and each way of being wrong;
# the Validity of every certificate above, and both string types at the
# 2049/2050 boundary.
mkdir -p "$corpus/ext_time"
i=0
for text in 20240101000000Z 19500101000000Z 99991231235959Z 20000229120000Z 21000228235959Z \
            20491231235959Z 20500101000000Z 19491231235959Z 20230229000000Z 2024010100000Z 20240101000000+0800 \
            20241301000000Z 20240101240000Z; do
  printf '%s' "$text" >"$corpus/ext_time/text_$i"
  i=$((i + 1))
done
for c in "$corpus"/ext_cert/*; do
  nth_sequence "$c" 3 >"$corpus/ext_time/validity_$(basename "$c")"
done
printf '\x30\x1e\x17\x0d491231235959Z\x17\x0d500101000000Z' >"$corpus/ext_time/validity_utc_1950_2049"
printf '\x30\x22\x18\x0f20500101000000Z\x18\x0f99991231235959Z' >"$corpus/ext_time/validity_generalized"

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
# The fixed pairs of ext_cert, made once and kept like those above: the
# demo's on both curves and the openssl pair with every extension.
if [ ! -f "$fixtures/demo_sm2_ca.der" ]; then
  mkdir -p "$fixtures"
  for c in sm2 ecc192; do
    cp "$demo/$c-ca.der" "$fixtures/demo_${c}_ca.der"
    cp "$demo/$c-user.der" "$fixtures/demo_${c}_user.der"
  done
  cp "$theirs/ext/ext_ca.der" "$fixtures/openssl_sm2_ca.der"
  cp "$theirs/ext/ext_user.der" "$fixtures/openssl_sm2_user.der"
fi
for f in demo_sm2_ca demo_sm2_user demo_ecc192_ca demo_ecc192_user openssl_sm2_ca openssl_sm2_user; do
  cp "$fixtures/$f.der" "$corpus/ext_cert/fixture_$f.der"
done

# ext_lines: each extension value of the certificates above and of the
# system's store (when there is one), behind the byte that picks its
# decoder: openssl's names for them, in the target's order. At most four
# seeds of each extension.
mkdir -p "$corpus/ext_lines"
# One more certificate for the extensions none of the above carries.
cat >"$work/lines.cnf" <<'CNF'
[req]
distinguished_name = dn
prompt = no
x509_extensions = v3
[dn]
CN = lines
[v3]
subjectAltName = otherName:1.3.6.1.4.1.311.20.2.3;UTF8:user@example.com,otherName:1.3.6.1.5.5.7.8.4;SEQUENCE:hmn,RID:1.2.3.4,IP:::ffff:192.0.2.1
certificatePolicies = 2.5.29.32.0,@pol
policyMappings = 1.2.3.4:1.2.3.5,1.2.3.6:1.2.3.7
nameConstraints = critical,permitted;DNS:example.com,permitted;IP:192.168.0.0/255.255.0.0,permitted;IP:2001:db8::/ffff:ffff::,excluded;email:bad.example,excluded;dirName:bad
policyConstraints = requireExplicitPolicy:0,inhibitPolicyMapping:1
inhibitAnyPolicy = 2
crlDistributionPoints = crl,rel
freshestCRL = URI:http://delta.example/d.crl
authorityInfoAccess = OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/ca.crt
subjectInfoAccess = caRepository;URI:http://repo.example.com
tlsfeature = status_request
[hmn]
type = OID:1.2.3.4
serial = FORMAT:HEX,OCTETSTRING:0102ABCD
[pol]
policyIdentifier = 1.3.6.1.4.1.99.1
CPS.1 = http://cps.example.com
userNotice.1 = @notice
[notice]
explicitText = "Explicit notice text"
organization = "Example Org"
noticeNumbers = 1,2
[bad]
C = US
O = Bad Org
[crl]
fullname = URI:http://crl.example.com/ca.crl
reasons = keyCompromise,CACompromise
CRLissuer = dirName:bad
[rel]
relativename = rel_name
[rel_name]
CN = crl
CNF
"$openssl" req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$work/lines.key" -days 30 \
  -config "$work/lines.cnf" -outform DER -out "$work/lines.der" 2>/dev/null
declare -A pick=(["X509v3 Basic Constraints"]=0 ["X509v3 Key Usage"]=1 ["X509v3 Extended Key Usage"]=2
  ["X509v3 Subject Key Identifier"]=3 ["X509v3 Authority Key Identifier"]=4 ["X509v3 Subject Alternative Name"]=5
  ["X509v3 Issuer Alternative Name"]=6 ["X509v3 Certificate Policies"]=7 ["X509v3 Policy Mappings"]=8
  ["X509v3 Name Constraints"]=9 ["X509v3 Policy Constraints"]=10 ["X509v3 Inhibit Any Policy"]=11
  ["X509v3 CRL Distribution Points"]=12 ["X509v3 Freshest CRL"]=13 ["X509v3 Subject Directory Attributes"]=14
  ["X509v3 Private Key Usage Period"]=15 ["Authority Information Access"]=16 ["Subject Information Access"]=17
  ["TLS Feature"]=18 ["CT Precertificate SCTs"]=19 ["Netscape Cert Type"]=20 ["Netscape Comment"]=21)
declare -A seeds=()
for c in "$work/lines.der" "${ext_certs[@]}" /etc/ssl/certs/*.pem; do
  [ -f "$c" ] || continue
  form=DER
  case "$c" in *.pem) form=PEM ;; esac
  while IFS=$'\t' read -r name value; do
    [ -n "${pick[$name]+x}" ] || continue
    n=${seeds[$name]:-0}
    [ "$n" -lt 4 ] || continue
    seeds[$name]=$((n + 1))
    { printf "\\x$(printf %02x "${pick[$name]}")"; xxd -r -p <<<"$value"; } \
      >"$corpus/ext_lines/$(printf %02d "${pick[$name]}")_$n"
  done < <("$openssl" asn1parse -inform "$form" -in "$c" |
           awk -F: '/prim: OBJECT/ {name = $NF} /OCTET STRING +\[HEX DUMP\]/ && name != "" {print name "\t" $NF; name = ""}')
done

# --- path: [anchor count] then [2-byte length][certificate] chunks, the
# first the target; the fixed anchor is data/x509/sm2_ca.der ---
chunk() {
  local n
  n=$(stat -c %s "$1")
  printf "\\x$(printf %02x $((n >> 8)))\\x$(printf %02x $((n & 255)))"
  cat "$1"
}
mkdir -p "$corpus/path"
{ printf '\x00'; chunk "$data/x509/sm2_user.der"; } >"$corpus/path/user_under_ca"
{ printf '\x00'; chunk "$data/x509/sm2_user.der"; chunk "$data/x509/sm2_ca.der"; } >"$corpus/path/user_and_ca"
{ printf '\x01'; chunk "$data/x509/sm2_ca.der"; chunk "$data/x509/sm2_ca.der"; chunk "$data/x509/sm2_user.der"; } \
  >"$corpus/path/ca_as_anchor_and_target"

# --- csr: requests of ours (SM2 and ECC-192, asking for the extensions a
# device asks for, one with its own user ID) and of openssl (SM2 with and
# without a user ID, with a challenge password, P-256, RSA), DER and PEM ---
mkdir -p "$corpus/csr"
(
  cd "$work"
  tool=$build/cli/ecpki
  "$tool" key new --out csr-sm2.key >/dev/null
  "$tool" key new --curve ecc192 --out csr-ecc192.key >/dev/null
  "$tool" csr new --key csr-sm2.key --subject "CN=dev-1,O=Example,C=CN" --san DNS:dev-1.example --san IP:192.0.2.1 \
    --ku digitalSignature,keyAgreement --eku clientAuth --ca --der --out "$corpus/csr/ours_sm2.der"
  "$tool" csr new --key csr-sm2.key --subject "CN=dev-2" --sm2-id device-2 --out "$corpus/csr/ours_sm2_id.pem"
  "$tool" csr new --key csr-ecc192.key --subject "CN=dev-3,C=CN" --san email:dev@example.com --der \
    --out "$corpus/csr/ours_ecc192.der"
  "$tool" csr new --key csr-ecc192.key --san DNS:only-a-name.example --der --out "$corpus/csr/ours_empty_subject.der"
  "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:SM2 -out csr-o.key
  "$openssl" req -new -key csr-o.key -sm3 -subj "/CN=peer/O=Example" -outform DER -out "$corpus/csr/openssl_sm2.der"
  "$openssl" req -new -key csr-o.key -sm3 -sigopt distid:1234567812345678 -subj "/CN=peer" \
    -addext "subjectAltName=DNS:peer.example,URI:urn:x,dirName:dir_sect" -addext "basicConstraints=critical,CA:TRUE" \
    -config <(printf '[req]\ndistinguished_name=dn\n[dn]\n[dir_sect]\nCN=inner\n') \
    -outform DER -out "$corpus/csr/openssl_sm2_id.der"
  printf '[req]\nprompt=no\ndistinguished_name=dn\nattributes=attrs\n[dn]\nCN=attrs\n[attrs]\nchallengePassword=secret\nunstructuredName=line 4\n' >csr.cnf
  "$openssl" req -new -key csr-o.key -sm3 -config csr.cnf -out "$corpus/csr/openssl_attributes.pem"
  "$openssl" genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out csr-p256.key
  "$openssl" req -new -key csr-p256.key -subj /CN=p256 -outform DER -out "$corpus/csr/openssl_p256.der"
  "$openssl" genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out csr-rsa.key 2>/dev/null
  "$openssl" req -new -key csr-rsa.key -subj /CN=rsa -outform DER -out "$corpus/csr/openssl_rsa.der"
  rm -f csr-*.key csr.cnf
)

du -sh "$corpus" | sed 's/^/corpus: /'
for d in "$corpus"/*/; do printf '  %-16s %s files\n' "$(basename "$d")" "$(ls "$d" | wc -l)"; done
