#!/bin/sh
# Signs copies of the Build Tools bootstrapper stand-in as Microsoft's is signed, for the installer's
# signature check: a test root, a code-signing certificate named "Microsoft Corporation" and one of
# another name, both issued by that root. Run on the host (openssl, osslsigncode).
#   make_signed_installers.sh <bootstrapper stand-in> <output folder>
# Writes: root.cer (the root, DER, for the tests to trust), signed.exe, tampered.exe (signed.exe with
# one byte of its code changed afterwards) and other_signer.exe.
set -eu
standin=$1
out=$2
rm -rf "$out"
mkdir -p "$out/keys"
keys="$out/keys"

openssl req -x509 -newkey rsa:2048 -nodes -keyout "$keys/root.key" -out "$keys/root.pem" -days 3650 \
  -subj "/O=KVRSetup Testbed/CN=KVRSetup Test Root" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl x509 -in "$keys/root.pem" -outform der -out "$out/root.cer"

printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' > "$keys/leaf.ext"
sign() {  # <certificate name> <output file>
  openssl req -newkey rsa:2048 -nodes -keyout "$keys/$1.key" -out "$keys/$1.csr" \
    -subj "/C=US/ST=Washington/L=Redmond/O=$1/CN=$1" 2>/dev/null
  openssl x509 -req -in "$keys/$1.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" -CAcreateserial \
    -days 3650 -extfile "$keys/leaf.ext" -out "$keys/$1.pem" 2>/dev/null
  osslsigncode sign -certs "$keys/$1.pem" -key "$keys/$1.key" -h sha256 -n "Visual Studio Installer" \
    -in "$standin" -out "$2" >/dev/null
}
sign "Microsoft Corporation" "$out/signed.exe"
sign "Other Corporation" "$out/other_signer.exe"

# One byte in the middle of the image, well before the signature at its end.
cp "$out/signed.exe" "$out/tampered.exe"
size=$(stat -c %s "$out/tampered.exe")
middle=$((size / 2))
byte=$(od -An -tu1 -j "$middle" -N1 "$out/tampered.exe" | tr -d ' ')
printf "$(printf '\\%03o' $(( (byte + 1) % 256 )))" | dd of="$out/tampered.exe" bs=1 seek="$middle" conv=notrunc status=none
cmp -s "$out/signed.exe" "$out/tampered.exe" && { echo "tampering changed nothing"; exit 1; }
osslsigncode verify -CAfile "$keys/root.pem" -in "$out/signed.exe" >/dev/null
echo "signed installers in $out"
