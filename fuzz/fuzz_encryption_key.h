// The encryption key of the fuzz targets that read encrypted streams: a throw-away RSA key and its
// self-signed certificate, made for fuzzing only, so that seeds encrypted for the certificate (with
// `openssl cms -encrypt`, after writing the certificate part to a file) reach decryption.
#pragma once

#include <vector>

#include "crypto/bio_wrappers.h"
#include "crypto/certificates.h"
#include "crypto/openssl_startup.h"
#include "crypto/private_keys.h"

inline constexpr char kFuzzKeyAndCertificate[] = R"(-----BEGIN PRIVATE KEY-----
MIICdgIBADANBgkqhkiG9w0BAQEFAASCAmAwggJcAgEAAoGBANUIeOxZBlwf6fLr
36lSO/Nc7jMtWmYMICnrv4eDx00J3w88zvVM+k1Qiix7L0VD3gtGTBbMM4v179xd
+ozxFClH+YIGTC32ZFhwBYr4esB9TwqdDLy/R4WJi9w0vAItqcXKUPHeuFeLOcS+
4jOKIyav1LdD1jD/E8Ba0izOeON7AgMBAAECgYBdc2sAWwk0LnfFLX2e3EkaN8Dy
SEnojBcr7JPHUaKDA/qKx6UN7Ge8tMD4RE13OA9WqM7GDWvrUMaYx80aOMMbj0NB
6cnHYBwCLAxFL3xxWHCy+5enJ6BkxI+j1bxNs87FPQaTKqqZkNyOZ+HOvtf5d5u3
AXBT3HhZAanjSOIeEQJBAPzYQuJE1UBchyYVgDXbpnYYp9SuYtiEUQm6rzOEipQA
z3ZP6x5d08MXZvpmlA2JsUuZd6K+USowmLrY9IiudykCQQDXsQdRKQXBmmmTZauk
klMydkOdIXsvPdYlXCWzGEm/yRlFlsrGv8tV4usQDglklglRxT0SgACzUuUkgum6
B04DAkB5MF6+fSeJddABXQTay7D5oc+vjPYruR/ufeBD3R9e2RSXLK8RGv/I3oqp
Mkl8Q6cLCT/ibT4R7sEFrb9nU9ghAkEAsZmPx9E6bybA5eBii7j8jmF43Qozjzug
d9S/Kg/GsgdZKsa2Ix7Lw+V73hVgwJUWCWGaHwCNExsfmIe/AjF/lwJAJkz+3y+T
xmjTXn38F47TBQUXzSA3T9hCum6hSooNyn7GYxAAYVeCCZiN+OgJv9abQ917N3ZQ
wjvYtja0dF6dQQ==
-----END PRIVATE KEY-----
-----BEGIN CERTIFICATE-----
MIIB/DCCAWWgAwIBAgIULjqhX4aWqQamAwrI4X5jXduM56IwDQYJKoZIhvcNAQEL
BQAwDzENMAsGA1UEAwwEZnV6ejAgFw0yNjEyMTEwMTM0MzJaGA8yMTI2MTExNzAx
MzQzMlowDzENMAsGA1UEAwwEZnV6ejCBnzANBgkqhkiG9w0BAQEFAAOBjQAwgYkC
gYEA1Qh47FkGXB/p8uvfqVI781zuMy1aZgwgKeu/h4PHTQnfDzzO9Uz6TVCKLHsv
RUPeC0ZMFswzi/Xv3F36jPEUKUf5ggZMLfZkWHAFivh6wH1PCp0MvL9HhYmL3DS8
Ai2pxcpQ8d64V4s5xL7iM4ojJq/Ut0PWMP8TwFrSLM5443sCAwEAAaNTMFEwHQYD
VR0OBBYEFAIPnsuln/X7C9ZR+l9JhFAraT4IMB8GA1UdIwQYMBaAFAIPnsuln/X7
C9ZR+l9JhFAraT4IMA8GA1UdEwEB/wQFMAMBAf8wDQYJKoZIhvcNAQELBQADgYEA
FfSpoDByWqOPez2AuPvZKA78CZz1T/FGvlaIbZNzqAFASUVzV9eeou4ZYWQTeUEh
uF1wwGkvUU9DvfQTVFmWKvRNGWAD/6RI4nhT+RVpgfB+AMO7gOYdt35cLQEDdnNy
A2NemZizI/excKzc3e9bYPHvqs2GCRkq9+9j/hN/ZkY=
-----END CERTIFICATE-----
)";

// The pair above, loaded once, with the crypto library started.
inline const std::vector<CertificateAndKey>& FuzzEncryptionKeys() {
    static const std::vector<CertificateAndKey> keys = [] {
        InitializeOpenSSL(false);
        BIOHolder source = NewMemoryBIO(ConstData(std::string_view(kFuzzKeyAndCertificate)));
        PrivateKeyHolder key = ReadPrivateKey(source.Get(), ConstData());
        X509Holder certificate = PEMReadX509(source.Get());
        std::vector<CertificateAndKey> loaded;
        loaded.emplace_back(std::move(certificate), std::move(key));
        return loaded;
    }();
    return keys;
}
