#ifndef INSTALLERSIGNATURE_H
#define INSTALLERSIGNATURE_H

#include <QByteArray>
#include <QString>

// Checks a downloaded update installer against its detached CMS (PKCS#7) signature.
// A signature is accepted only when it matches the installer byte for byte and every
// signer certificate
//   - is an end certificate (not an authority) with the code-signing extended key usage
//     (and, when it has a key usage, digital signatures among them),
//   - has an RSA key of at least 2048 bits or an EC key of at least 256 bits, and neither
//     the signature nor the certificate uses MD5 or SHA-1,
//   - chains up to an authority of the trust store through authorities that are not
//     limited to other uses than code signing, all of them valid now,
//   - names the expected publisher as its only subject organisation.
class InstallerSignature
{
public:
    enum SIGNATURE_RESULT {
        SR_VALID,
        SR_UNSIGNED,         // no signature file
        SR_UNREADABLE,       // the signature is not a CMS structure, or the installer cannot be read
        SR_MISMATCH,         // the signature does not match the installer (tampered or signed for another file)
        SR_NO_TRUST_STORE,   // the trust store cannot be loaded
        SR_UNTRUSTED,        // the signer does not chain up to an authority trusted for code
        SR_EXPIRED,          // a certificate of the chain has expired or is not valid yet
        SR_NOT_CODE_SIGNING, // the signer certificate is not an end certificate meant for signing code
        SR_WEAK_ALGORITHM,   // MD5 or SHA-1, or a key too short
        SR_WRONG_PUBLISHER,  // the signer's organisation is not the expected publisher
    };

    // Checks the installer read from an open descriptor (from its start) against the
    // signature's bytes (DER or PEM). trustStorePath: a PEM bundle of trusted
    // authorities; an empty path trusts nothing.
    static SIGNATURE_RESULT verify(int installerFd, const QByteArray &signature, const QString &trustStorePath,
                                   const QString &publisher);
    // The same for files named by path; neither is read through a link.
    static SIGNATURE_RESULT verify(const QString &installerPath, const QString &signaturePath,
                                   const QString &trustStorePath, const QString &publisher);
    // What the user is told when an installer is refused for this result.
    static QString resultText(SIGNATURE_RESULT result, const QString &publisher);

    // The trust store for installers when the setting names none: the publisher's own
    // root, the file "teskra-update-root.pem" beside the executable or, once installed,
    // in share/teskra-view beside its bin folder. Empty when neither exists.
    static QString defaultTrustStore(const QString &applicationDir);
    static const char *defaultTrustStoreName() { return "teskra-update-root.pem"; }
};

#endif // INSTALLERSIGNATURE_H
