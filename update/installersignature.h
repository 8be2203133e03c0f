#ifndef INSTALLERSIGNATURE_H
#define INSTALLERSIGNATURE_H

#include <QString>

// Checks a downloaded update installer against its detached CMS (PKCS#7) signature.
// A signature is accepted only when it matches the installer byte for byte, every signer
// certificate chains up to an authority of the trust store, may sign code, and names the
// expected publisher as its subject organisation.
class InstallerSignature
{
public:
    enum SIGNATURE_RESULT {
        SR_VALID,
        SR_UNSIGNED,           // no signature file
        SR_UNREADABLE,         // the signature is not a CMS structure, or the installer cannot be read
        SR_MISMATCH,           // the signature does not match the installer (tampered or signed for another file)
        SR_NO_TRUST_STORE,     // the trust store cannot be loaded
        SR_UNTRUSTED,          // the signer does not chain up to a trusted authority
        SR_NOT_CODE_SIGNING,   // the signer certificate is not meant for signing code
        SR_WRONG_PUBLISHER,    // the signer's organisation is not the expected publisher
    };

    // trustStorePath: a PEM bundle of trusted authorities; empty = the system's CA store.
    static SIGNATURE_RESULT verify(const QString &installerPath, const QString &signaturePath,
                                   const QString &trustStorePath, const QString &publisher);
    // What the user is told when an installer is refused for this result.
    static QString resultText(SIGNATURE_RESULT result, const QString &publisher);
};

#endif // INSTALLERSIGNATURE_H
