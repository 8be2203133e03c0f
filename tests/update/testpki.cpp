/*
 * Builds the certificates, keys and signatures of the update tests by running the openssl command.
 * create() makes two self-signed authorities and then has leaf() issue the remaining certificates,
 * each through a signing request and an x509 call. The steps hand their results on as files in one
 * temporary folder, so an issuer must be written before the certificates below it. sign() comes
 * last and uses a certificate and key from that folder. When a step fails, the functions return
 * false and lastError holds the reason.
 */
#include "testpki.h"

#include <QFile>
#include <QProcess>

// The process runs inside the temporary folder, so relative names such as "ca.pem" in the
// arguments lead there.
bool TestPki::openssl(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir.path());
    process.start("openssl", arguments);
    // A start failure, a timeout after 30 seconds, a crash and a nonzero exit code all count as
    // failure.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        lastError = "openssl " + arguments.join(' ') + ": " + QString::fromLocal8Bit(process.readAllStandardError());
        // After a timeout the process is still running. It is killed and waited for, because a
        // QProcess should not be destroyed while its program runs.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
        return false;
    }
    return true;
}

bool TestPki::authority(const QString &name, const QString &subject)
{
    // With -nodes the key is written without a passphrase, so openssl has nothing to ask for and
    // cannot hang on a prompt.
    return openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    name + ".key", "-out", name + ".pem", "-days", "2", "-subj", subject, "-addext",
                    "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

// The extension text alone decides what the certificate may do, so this also makes intermediate
// authorities, not just end certificates.
bool TestPki::leaf(const QString &name, const QString &authority, const QString &subject, const QString &extensions,
                   const QString &key, int days)
{
    QFile ext(path(name + ".ext"));
    if (!ext.open(QIODevice::WriteOnly) || ext.write(extensions.toUtf8()) < 0) {
        lastError = "cannot write " + ext.fileName();
        return false;
    }
    // Closing flushes the text to disk before openssl reads it through -extfile.
    ext.close();
    const QStringList newKey = key == "ec" ? QStringList{"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1"}
                                           : QStringList{"-newkey", key};
    // A negative number of days makes a certificate whose validity ended before now.
    return openssl(QStringList{"req", "-new"} + newKey +
                   QStringList{"-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject}) &&
        openssl({"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
                 "-set_serial", QString::number(serial++), "-days", QString::number(days), "-extfile", name + ".ext",
                 "-out", name + ".pem"});
}

bool TestPki::create()
{
    if (!dir.isValid()) {
        lastError = "no temporary folder";
        return false;
    }
    // The address is listed as an IP entry too, because TLS clients match a numeric host against
    // IP entries.
    const QString server = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                           "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:127.0.0.1,IP:127.0.0.1\n";
    const QString codeSigner = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=codeSigning\n";
    const QString mailSigner = "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                               "extendedKeyUsage=emailProtection\n";
    // The && chain stops at the first failure and so keeps its message in lastError. The order
    // matters: tls-intermediate has to exist before the signer issued under it.
    return authority("ca", "/O=Teskra Test Authority/CN=Test Root") &&
        authority("rogue-ca", "/O=Rogue Authority/CN=Rogue Root") &&
        leaf("server", "ca", "/O=Teskra/CN=127.0.0.1", server) &&
        leaf("rogue-server", "rogue-ca", "/O=Teskra/CN=127.0.0.1", server) &&
        leaf("teskra", "ca", "/O=Teskra/CN=Teskra Release Signing", codeSigner) &&
        leaf("other", "ca", "/O=Other Vendor/CN=Other Release Signing", codeSigner) &&
        leaf("rogue-teskra", "rogue-ca", "/O=Teskra/CN=Teskra Release Signing", codeSigner) &&
        leaf("teskra-email", "ca", "/O=Teskra/CN=Teskra Mail", mailSigner) &&
        leaf("teskra-no-usage", "ca", "/O=Teskra/CN=Teskra No Usage", "basicConstraints=CA:FALSE\n") &&
        leaf("teskra-ku-only", "ca", "/O=Teskra/CN=Teskra Key Usage Only",
             "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n") &&
        leaf("tls-intermediate", "ca", "/O=Teskra Test Authority/CN=TLS Only Intermediate",
             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
             "extendedKeyUsage=serverAuth\n") &&
        leaf("teskra-under-tls", "tls-intermediate", "/O=Teskra/CN=Teskra Under TLS", codeSigner) &&
        leaf("teskra-rsa", "ca", "/O=Teskra/CN=Teskra RSA Signing", codeSigner, "rsa:2048") &&
        leaf("teskra-rsa512", "ca", "/O=Teskra/CN=Teskra Short Key", codeSigner, "rsa:512") &&
        leaf("teskra-ca", "ca", "/O=Teskra/CN=Teskra Signing Authority",
             "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature,keyCertSign\n"
             "extendedKeyUsage=codeSigning\n") &&
        leaf("teskra-expired", "ca", "/O=Teskra/CN=Teskra Expired", codeSigner, "ec", -1);
}

bool TestPki::sign(const QString &file, const QString &signer, const QString &out, bool pem, const QString &digest,
                   const QString &chain)
{
    // Relative paths in file, out and chain would be resolved in the temporary folder, not in the
    // caller's. The -binary option keeps openssl from converting line endings, so the signature
    // covers the exact bytes of the file.
    QStringList arguments{
        "cms",       "-sign",    "-binary",           "-in",  file, "-signer", certificate(signer), "-inkey",
        key(signer), "-outform", pem ? "PEM" : "DER", "-out", out};
    if (!digest.isEmpty()) {
        arguments << "-md" << digest;
    }
    if (!chain.isEmpty()) {
        arguments << "-certfile" << chain;
    }
    return openssl(arguments);
}
