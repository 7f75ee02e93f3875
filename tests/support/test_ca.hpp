/*
 * Builds a two-level certificate chain in memory and writes it out as PEM. The constructor does
 * the whole job in a fixed order: keys, the self-signed authority, the server certificate that
 * takes its issuer name and signature from that authority, then the files. A failing step returns
 * early and leaves ok() false, so a caller checks it before using the paths, which are set either
 * way.
 */
#pragma once
// A certificate authority made at test time (OpenSSL 3, EC P-256) and one
// server certificate it signs for a host name: PEM files in a folder, for a
// TLS stand-in and the client that trusts that authority alone.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace korvanta::test {

class TestCertificateAuthority {
public:
    // Writes ca.pem, server.pem and server-key.pem under `dir`; ok() tells.
    TestCertificateAuthority(const std::filesystem::path& dir, const std::string& host)
        : TestCertificateAuthority(dir, std::vector<std::string>{host}) {}

    // One server certificate for several host names (the first is its CN).
    TestCertificateAuthority(const std::filesystem::path& dir, const std::vector<std::string>& hosts)
        : ca_file_(dir / "ca.pem"), cert_file_(dir / "server.pem"), key_file_(dir / "server-key.pem") {
        // Also guards front() below, which needs at least one host.
        if (hosts.empty()) return;
        const std::string& host = hosts.front();
        Key ca_key(EVP_EC_gen("P-256"));
        Key server_key(EVP_EC_gen("P-256"));
        if (!ca_key || !server_key) return;
        Cert ca = make_cert(ca_key.get(), ca_key.get(), nullptr, "Korvanta Test CA", 1);
        // Extensions go in before signing, because the signature covers them. The authority is its
        // own issuer here.
        if (!ca || !extend(ca.get(), ca.get(), "critical,CA:TRUE", "critical,keyCertSign,cRLSign", nullptr)) return;
        if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) return;
        // Serial 2, since the authority's own certificate, under the same issuer name, has 1.
        Cert server = make_cert(server_key.get(), ca_key.get(), ca.get(), host, 2);
        std::string san;
        // Clients match the host against these names rather than the CN: hosts a.test and b.test
        // give "DNS:a.test,DNS:b.test".
        for (const std::string& name : hosts) san += (san.empty() ? "DNS:" : ",DNS:") + name;
        if (!server || !extend(server.get(), ca.get(), "critical,CA:FALSE", "critical,digitalSignature",
                               san.c_str()))
            return;
        if (X509_sign(server.get(), ca_key.get(), EVP_sha256()) == 0) return;
        // Stops at the first failed write, so files written before it stay in the folder.
        ok_ = write_cert(ca_file_, ca.get()) && write_cert(cert_file_, server.get()) &&
              write_key(key_file_, server_key.get());
    }

    bool ok() const { return ok_; }
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::filesystem::path& cert_file() const { return cert_file_; }
    const std::filesystem::path& key_file() const { return key_file_; }

private:
    // These deleters let the constructor return at any step without leaking a key or certificate.
    struct KeyFree {
        void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    };
    struct CertFree {
        void operator()(X509* c) const { X509_free(c); }
    };
    using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
    using Cert = std::unique_ptr<X509, CertFree>;

    static Cert make_cert(EVP_PKEY* subject_key, EVP_PKEY*, X509* issuer, const std::string& name, long serial) {
        Cert cert(X509_new());
        if (!cert) return cert;
        // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
        // Valid from an hour ago, so a slightly slow clock still accepts it, until seven days from
        // now.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
        X509_set_pubkey(cert.get(), subject_key);
        X509_NAME* subject = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(name.c_str()),
                                   -1, -1, 0);
        // The name is copied, so the subject must be complete by now. Without an issuer the
        // certificate names itself, as a self-signed one does.
        X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : subject);
        return cert;
    }

    static bool add_ext(X509* cert, X509V3_CTX* ctx, int nid, const char* value) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value);
        if (ext == nullptr) return false;
        // X509_add_ext appends a copy, so the extension is freed here whether or not it was added.
        const bool added = X509_add_ext(cert, ext, -1) == 1;
        X509_EXTENSION_free(ext);
        return added;
    }

    // Sets the issuer and subject that the extension texts are read against, with no configuration
    // database. A null `san` leaves out the alternative names, as for the authority.
    static bool extend(X509* cert, X509* issuer, const char* basic, const char* usage, const char* san) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
        return add_ext(cert, &ctx, NID_basic_constraints, basic) && add_ext(cert, &ctx, NID_key_usage, usage) &&
               (san == nullptr || add_ext(cert, &ctx, NID_subject_alt_name, san));
    }

    static bool write_cert(const std::filesystem::path& path, X509* cert) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        const bool done = PEM_write_X509(f, cert) == 1;
        // Closing flushes the buffered text, so its result counts too; it comes first in the test
        // so that the file is closed even after a failed write.
        return std::fclose(f) == 0 && done;
    }

    static bool write_key(const std::filesystem::path& path, EVP_PKEY* key) {
        FILE* f = std::fopen(path.c_str(), "w");
        if (f == nullptr) return false;
        // No cipher and no passphrase: the key is written unencrypted, so a server can load it
        // without a prompt.
        const bool done = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        return std::fclose(f) == 0 && done;
    }

    std::filesystem::path ca_file_, cert_file_, key_file_;
    bool ok_ = false;
};

}  // namespace korvanta::test
