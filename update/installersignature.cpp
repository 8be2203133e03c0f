#include "installersignature.h"

#include <QFile>
#include <QFileInfo>

// pem.h first: cms.h declares its PEM functions with pem.h's macros.
#include <openssl/pem.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

struct BioFree { void operator()(BIO *bio) const { BIO_free(bio); } };
struct CmsFree { void operator()(CMS_ContentInfo *cms) const { CMS_ContentInfo_free(cms); } };
struct StoreFree { void operator()(X509_STORE *store) const { X509_STORE_free(store); } };
struct SignersFree { void operator()(STACK_OF(X509) *signers) const { sk_X509_free(signers); } };
using BioPtr = std::unique_ptr<BIO, BioFree>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, CmsFree>;
using StorePtr = std::unique_ptr<X509_STORE, StoreFree>;
using SignersPtr = std::unique_ptr<STACK_OF(X509), SignersFree>;

// Signatures are published in DER; PEM is accepted as well.
CmsPtr readSignature(const QByteArray &bytes)
{
    BioPtr der(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    CmsPtr cms(d2i_CMS_bio(der.get(), nullptr));
    if (!cms) {
        BioPtr pem(BIO_new_mem_buf(bytes.constData(), bytes.size()));
        cms.reset(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
    }
    return cms;
}

StorePtr loadTrustStore(const QString &path)
{
    StorePtr store(X509_STORE_new());
    if (!store) {
        return nullptr;
    }
    if (path.isEmpty()) {
        if (X509_STORE_set_default_paths(store.get()) != 1) {
            return nullptr;
        }
    } else {
        const QByteArray file = QFile::encodeName(path);
        if (!QFileInfo(path).isFile() || X509_STORE_load_file(store.get(), file.constData()) != 1) {
            return nullptr;
        }
    }
    // The S/MIME purpose that CMS verification would apply rejects code-signing
    // certificates; the chain is checked for any purpose and the signer's use below.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    return store;
}

bool verifyContent(CMS_ContentInfo *cms, X509_STORE *store, const QString &installerPath, unsigned int flags)
{
    const QByteArray file = QFile::encodeName(installerPath);
    BioPtr content(BIO_new_file(file.constData(), "rb"));
    if (!content) {
        return false;
    }
    return CMS_verify(cms, nullptr, store, content.get(), nullptr, flags | CMS_BINARY) == 1;
}

bool maySignCode(X509 *certificate)
{
    // Without the extension a certificate may be used for anything; with it, the
    // certificate must be one for signing code and allow digital signatures.
    const uint32_t extendedUsage = X509_get_extended_key_usage(certificate);
    const uint32_t usage = X509_get_key_usage(certificate);
    return (extendedUsage & XKU_CODE_SIGN) && (usage & KU_DIGITAL_SIGNATURE);
}

bool organisationIs(X509 *certificate, const QString &publisher)
{
    X509_NAME *subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
    // Exactly one organisation entry: a second one could hide behind the first.
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationName, index) >= 0) {
        return false;
    }
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    if (length < 0) {
        return false;
    }
    const QString organisation = QString::fromUtf8(reinterpret_cast<const char *>(utf8), length);
    OPENSSL_free(utf8);
    return organisation == publisher;
}

InstallerSignature::SIGNATURE_RESULT check(const QString &installerPath, const QString &signaturePath,
                                           const QString &trustStorePath, const QString &publisher)
{
    if (signaturePath.isEmpty() || !QFileInfo(signaturePath).isFile()) {
        return InstallerSignature::SR_UNSIGNED;
    }
    QFile signatureFile(signaturePath);
    if (!signatureFile.open(QIODevice::ReadOnly) || !QFileInfo(installerPath).isFile()) {
        return InstallerSignature::SR_UNREADABLE;
    }
    CmsPtr cms = readSignature(signatureFile.readAll());
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
        return InstallerSignature::SR_UNREADABLE;
    }
    StorePtr store = loadTrustStore(trustStorePath);
    if (!store) {
        return InstallerSignature::SR_NO_TRUST_STORE;
    }
    if (!verifyContent(cms.get(), store.get(), installerPath, CMS_NO_SIGNER_CERT_VERIFY)) {
        return InstallerSignature::SR_MISMATCH;
    }
    if (!verifyContent(cms.get(), store.get(), installerPath, 0)) {
        return InstallerSignature::SR_UNTRUSTED;
    }
    SignersPtr signers(CMS_get0_signers(cms.get()));
    const int count = signers ? sk_X509_num(signers.get()) : 0;
    if (count == 0) {
        return InstallerSignature::SR_UNTRUSTED;
    }
    for (int i = 0; i < count; ++i) {
        X509 *signer = sk_X509_value(signers.get(), i);
        if (!maySignCode(signer)) {
            return InstallerSignature::SR_NOT_CODE_SIGNING;
        }
        if (publisher.isEmpty() || !organisationIs(signer, publisher)) {
            return InstallerSignature::SR_WRONG_PUBLISHER;
        }
    }
    return InstallerSignature::SR_VALID;
}

} // namespace

InstallerSignature::SIGNATURE_RESULT InstallerSignature::verify(const QString &installerPath, const QString &signaturePath,
                                                                const QString &trustStorePath, const QString &publisher)
{
    const SIGNATURE_RESULT result = check(installerPath, signaturePath, trustStorePath, publisher);
    // Leave nothing of this check in the thread's OpenSSL error queue (Qt's TLS reads it).
    ERR_clear_error();
    return result;
}

QString InstallerSignature::resultText(SIGNATURE_RESULT result, const QString &publisher)
{
    switch (result) {
    case SR_VALID:
        return "The installer's signature is valid.";
    case SR_UNSIGNED:
        return "The installer is not signed.";
    case SR_UNREADABLE:
        return "The installer's signature cannot be read.";
    case SR_MISMATCH:
        return "The installer does not match its signature.";
    case SR_NO_TRUST_STORE:
        return "The trusted certificates cannot be loaded.";
    case SR_UNTRUSTED:
        return "The installer's signature is not from a trusted certificate.";
    case SR_NOT_CODE_SIGNING:
        return "The installer is not signed with a code-signing certificate.";
    case SR_WRONG_PUBLISHER:
        return QString("The installer is not signed by %1.").arg(publisher);
    }
    return QString();
}
