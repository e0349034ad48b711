#!/usr/bin/env bash
# Regenerates the test certificates: a CA, two server certificates for localhost (the second
# stands in for a rotated one), clients signed by the CA with an allowed and a foreign name, and a
# self-signed client the CA does not know. EC P-256, valid for a century; the CA key is dropped.
set -euo pipefail
cd "$(dirname "$0")"
days=36500
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
key ca.key
openssl req -x509 -new -key ca.key -days $days -subj "/CN=Tallisk Test CA" -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
sign() {  # name subject extensions
  key "$1.key"
  openssl req -new -key "$1.key" -subj "$2" -out "$1.csr"
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days $days \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm "$1.csr" "$1.ext"
}
server_ext="subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1
extendedKeyUsage=serverAuth"
sign server "/CN=localhost" "$server_ext"
sign server2 "/CN=localhost rotated" "$server_ext"
sign client "/CN=scraper" "subjectAltName=DNS:scraper.example
extendedKeyUsage=clientAuth"
sign intruder "/CN=intruder" "subjectAltName=DNS:intruder.example
extendedKeyUsage=clientAuth"
key stranger.key
openssl req -x509 -new -key stranger.key -days $days -subj "/CN=stranger" -out stranger.pem \
  -addext "subjectAltName=DNS:scraper.example" -addext "extendedKeyUsage=clientAuth"
rm -f ca.key ca.srl
# An RSA server certificate (self-signed): static-RSA key exchange needs one to be offered at all.
openssl req -x509 -newkey rsa:2048 -nodes -keyout rsa-server.key -out rsa-server.pem -days $days \
  -subj "/CN=localhost rsa" -addext "subjectAltName=DNS:localhost,IP:127.0.0.1" \
  -addext "extendedKeyUsage=serverAuth" 2>/dev/null
