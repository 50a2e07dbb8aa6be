#!/bin/sh
# Makes the certificates of the TLS tests in directory $1, all EC P-256:
#   ca           root the tests trust (ca.pem)
#   inter        intermediate under ca, named "Intermediate" (no host name)
#   name         leaf for DNS tls.test                 chain: name-chain.pem
#   ip           leaf for IP 127.0.0.1                 chain: ip-chain.pem
#   dnsip        leaf for DNS "127.0.0.1" (not an IP)  chain: dnsip-chain.pem
#   other        leaf for DNS other.test               chain: other-chain.pem
#   expired      leaf for tls.test, expired            chain: expired-chain.pem
#   agree        leaf for tls.test, key agreement only  chain: agree-chain.pem
#   sign         leaf for tls.test, digital signature   chain: sign-chain.pem
#   self         self-signed for tls.test              chain: self-chain.pem
#   ca2, foreign second root and a leaf for tls.test   chain: foreign-chain.pem
# Each leaf's key is <leaf>.key, its certificate alone <leaf>.pem.
set -eu
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1.key" 2>/dev/null; }
root() {
  key "$1"
  openssl req -x509 -new -key "$1.key" -subj "/CN=$2" -days 30 -out "$1.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
# leaf NAME ISSUER SUBJECT EXTENSIONS DAYS
signed() {
  key "$1"
  openssl req -new -key "$1.key" -subj "$3" -out "$1.csr"
  printf '%s\n' "$4" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial \
    -days "$5" -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
leaf() { signed "$1" "$2" "$3" "basicConstraints=CA:FALSE
subjectAltName=$4" "$5"; }

root ca "Test Root"
signed inter ca "/CN=Intermediate" "basicConstraints=critical,CA:TRUE
keyUsage=critical,keyCertSign,cRLSign" 30
leaf name inter "/C=DE/O=Zorvan Test/CN=tls.test" "DNS:tls.test" 30
leaf ip inter "/CN=127.0.0.1" "IP:127.0.0.1" 30
leaf dnsip inter "/CN=127.0.0.1" "DNS:127.0.0.1" 30
leaf other inter "/O=Zorvan Test/CN=other.test" "DNS:other.test" 30
leaf expired inter "/CN=tls.test" "DNS:tls.test" -1
signed agree inter "/CN=tls.test" "basicConstraints=CA:FALSE
keyUsage=critical,keyAgreement
subjectAltName=DNS:tls.test" 30
signed sign inter "/CN=tls.test" "basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature
subjectAltName=DNS:tls.test" 30
root ca2 "Foreign Root"
leaf foreign ca2 "/CN=tls.test" "DNS:tls.test" 30
key self
openssl req -x509 -new -key self.key -subj "/CN=tls.test" -days 30 -out self.pem \
  -addext subjectAltName=DNS:tls.test
for l in name ip dnsip other expired agree sign; do cat "$l.pem" inter.pem > "$l-chain.pem"; done
cp foreign.pem foreign-chain.pem
cp self.pem self-chain.pem
