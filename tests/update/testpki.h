#ifndef TESTPKI_H
#define TESTPKI_H

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throw-away public-key infrastructure made with the openssl command: a trusted
// authority with a TLS certificate for 127.0.0.1 and code signers, and a second,
// untrusted authority. Every file lies in a temporary folder of its own.
class TestPki
{
public:
    // The certificates, by the name passed to the path functions.
    //   "server"        TLS server 127.0.0.1, trusted authority
    //   "rogue-server"  TLS server 127.0.0.1, untrusted authority
    //   "teskra"        code signer O=Teskra, trusted authority
    //   "other"         code signer O=Other Vendor, trusted authority
    //   "rogue-teskra"  code signer O=Teskra, untrusted authority
    //   "teskra-email"  signer O=Teskra for e-mail only, trusted authority
    // and signers O=Teskra of the trusted authority that a careful check refuses:
    //   "teskra-no-usage"   neither key usage nor extended key usage
    //   "teskra-ku-only"    key usage (digital signature) without extended key usage
    //   "teskra-under-tls"  a code signer under an intermediate "tls-intermediate" limited
    //                       to TLS servers
    //   "teskra-rsa"        RSA 2048 code signer (accepted; used for weak digests)
    //   "teskra-rsa512"     RSA 512 code signer
    //   "teskra-ca"         code signer that is an authority itself
    //   "teskra-expired"    code signer whose validity has ended
    bool create();
    QString error() const { return lastError; }

    QString trustedAuthority() const { return path("ca.pem"); }
    QString untrustedAuthority() const { return path("rogue-ca.pem"); }
    QString certificate(const QString &name) const { return path(name + ".pem"); }
    QString key(const QString &name) const { return path(name + ".key"); }

    // Writes a detached CMS signature of file into out; DER unless pem is true. digest
    // names the message digest (openssl's default when empty); chain is a PEM file of
    // intermediate certificates to include.
    bool sign(const QString &file, const QString &signer, const QString &out, bool pem = false,
              const QString &digest = QString(), const QString &chain = QString());
    QString path(const QString &name) const { return dir.filePath(name); }

private:
    bool openssl(const QStringList &arguments);
    bool authority(const QString &name, const QString &subject);
    // key: "ec" (P-256) or "rsa:BITS".
    bool leaf(const QString &name, const QString &authority, const QString &subject, const QString &extensions,
              const QString &key = "ec", int days = 2);

    QTemporaryDir dir;
    QString lastError;
    int serial = 1;
};

#endif // TESTPKI_H
