#!/bin/sh
# Makes the upgrade test packages in OUT: a test root CA (ca.crt), code-signing certificates it
# issued, a small Windows Installer package built with wixl, and from it publisher.msi and
# other.msi (signed by "Orbex Test Publisher" and "Other Test Publisher"), unsigned.msi,
# altered.msi (signed by the publisher, then its summary changed), and packages signed by
# certificates that only look like the publisher's: ou-trick.msi (an organisational unit reading
# "CN=Orbex Test Publisher"), two-cn.msi (the publisher's name, then another, as common names),
# no-cn.msi (the publisher's name as organisation and unit, no common name) and prefix.msi
# ("Orbex Test Publisher Ltd"); and, signed in the publisher's name, wrong-purpose.msi (a
# certificate for server authentication only), forged.msi (a code-signing certificate that signed
# itself, from no trusted root) and, when a second argument gives a URL, stalled-crl.msi (a
# certificate whose revocation list is to be fetched from that URL).
set -eu
out=$1
crl_url=${2:-}
mkdir -p "$out"
cd "$out"
cat > signing.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[signer]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[server]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
if [ -n "$crl_url" ]; then
    cat >> signing.cnf <<CNF
[stalled-crl]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
crlDistributionPoints = URI:$crl_url
CNF
fi
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 3650 \
    -subj "/CN=Orbex Test Root CA" -config signing.cnf -extensions ca 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout forged.key -out forged.crt -days 3650 \
    -subj "/CN=Orbex Test Publisher" -config signing.cnf -extensions signer 2>/dev/null
for who in publisher:"/CN=Orbex Test Publisher" other:"/CN=Other Test Publisher" \
    ou-trick:"/OU=CN=Orbex Test Publisher/CN=Mallory" \
    two-cn:"/CN=Orbex Test Publisher/CN=Trent" \
    no-cn:"/O=Orbex Test Publisher/OU=Orbex Test Publisher" \
    prefix:"/CN=Orbex Test Publisher Ltd" wrong-purpose:"/CN=Orbex Test Publisher" \
    ${crl_url:+stalled-crl:"/CN=Orbex Test Publisher"}; do
    name=${who%%:*}
    case $name in
    wrong-purpose) extensions=server ;;
    stalled-crl) extensions=stalled-crl ;;
    *) extensions=signer ;;
    esac
    openssl req -newkey rsa:2048 -nodes -keyout "$name.key" -out "$name.csr" \
        -subj "${who#*:}" -config signing.cnf 2>/dev/null
    openssl x509 -req -in "$name.csr" -CA ca.crt -CAkey ca.key -CAcreateserial -days 3650 \
        -out "$name.crt" -extfile signing.cnf -extensions "$extensions" 2>/dev/null
done
printf 'orbex upgrade test payload\n' > payload.txt
cat > package.wxs <<'WXS'
<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Orbex Upgrade Test" Language="1033" Version="1.0.0"
           Manufacturer="Orbex Test" UpgradeCode="6f1d2b1e-3c4d-4e5f-8a9b-0c1d2e3f4a5b">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine"/>
    <Media Id="1" Cabinet="payload.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFilesFolder">
        <Directory Id="INSTALLDIR" Name="OrbexUpgradeTest">
          <Component Id="Payload" Guid="1a2b3c4d-5e6f-4a8b-9c0d-1e2f3a4b5c6d">
            <File Id="PayloadFile" Source="payload.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Payload"/></Feature>
  </Product>
</Wix>
WXS
wixl -o unsigned.msi package.wxs
for name in publisher other ou-trick two-cn no-cn prefix wrong-purpose forged \
    ${crl_url:+stalled-crl}; do
    osslsigncode sign -certs "$name.crt" -key "$name.key" -in unsigned.msi -out "$name.msi" \
        >/dev/null
done
cp publisher.msi altered.msi
msibuild altered.msi -s "Altered after signing" >/dev/null
