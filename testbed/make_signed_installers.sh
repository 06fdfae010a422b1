#!/bin/sh
# Signs copies of the Build Tools bootstrapper stand-in as Microsoft's is signed, for the installer's
# signature check: a test root, a code-signing certificate named "Microsoft Corporation" and one of
# another name, both issued by that root, and a second root that issues one more "Microsoft
# Corporation". Run on the host (openssl, osslsigncode).
#   make_signed_installers.sh <bootstrapper stand-in> <output folder>
# Writes: root.cer and other_root.cer (the roots, DER, for the tests to trust), signed.exe,
# tampered.exe (signed.exe with one byte of its code changed afterwards), other_signer.exe and
# other_root.exe (signed by the second root's "Microsoft Corporation").
set -eu
standin=$1
out=$2
rm -rf "$out"
mkdir -p "$out/keys"
keys="$out/keys"

make_root() {  # <file name> <common name>
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/$1.key" -out "$keys/$1.pem" -days 3650 \
    -subj "/O=KVRSetup Testbed/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl x509 -in "$keys/$1.pem" -outform der -out "$out/$1.cer"
}
make_root root "KVRSetup Test Root"
make_root other_root "KVRSetup Other Root"

printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$keys/leaf.ext"
sign() {  # <certificate name> <issuing root> <output file>
  leaf="$keys/$1 by $2"
  openssl req -newkey rsa:2048 -nodes -keyout "$leaf.key" -out "$leaf.csr" \
    -subj "/C=US/ST=Washington/L=Redmond/O=$1/CN=$1" 2>/dev/null
  openssl x509 -req -in "$leaf.csr" -CA "$keys/$2.pem" -CAkey "$keys/$2.key" -CAcreateserial \
    -days 3650 -extfile "$keys/leaf.ext" -out "$leaf.pem" 2>/dev/null
  osslsigncode sign -certs "$leaf.pem" -key "$leaf.key" -h sha256 -n "Visual Studio Installer" \
    -in "$standin" -out "$3" >/dev/null
}
sign "Microsoft Corporation" root "$out/signed.exe"
sign "Other Corporation" root "$out/other_signer.exe"
sign "Microsoft Corporation" other_root "$out/other_root.exe"

# One byte in the middle of the image, well before the signature at its end.
cp "$out/signed.exe" "$out/tampered.exe"
size=$(stat -c %s "$out/tampered.exe")
middle=$((size / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$out/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$out/tampered.exe" bs=1 seek="$middle" conv=notrunc status=none
cmp -s "$out/signed.exe" "$out/tampered.exe" && { echo "tampering changed nothing"; exit 1; }
osslsigncode verify -CAfile "$keys/root.pem" -in "$out/signed.exe" >/dev/null
osslsigncode verify -CAfile "$keys/other_root.pem" -in "$out/other_root.exe" >/dev/null
echo "signed installers in $out"
