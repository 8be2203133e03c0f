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
    bool create();
    QString error() const { return lastError; }

    QString trustedAuthority() const { return path("ca.pem"); }
    QString untrustedAuthority() const { return path("rogue-ca.pem"); }
    QString certificate(const QString &name) const { return path(name + ".pem"); }
    QString key(const QString &name) const { return path(name + ".key"); }

    // Writes a detached CMS signature of file into out; DER unless pem is true.
    bool sign(const QString &file, const QString &signer, const QString &out, bool pem = false);
    QString path(const QString &name) const { return dir.filePath(name); }

private:
    bool openssl(const QStringList &arguments);
    bool authority(const QString &name, const QString &subject);
    bool leaf(const QString &name, const QString &authority, const QString &subject, const QString &extensions);

    QTemporaryDir dir;
    QString lastError;
    int serial = 1;
};

#endif // TESTPKI_H
