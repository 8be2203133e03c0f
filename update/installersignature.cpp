/*
 * Judges an installer against a detached CMS signature and answers with one result code. The path
 * overload opens both files, reads a size-limited signature and hands a descriptor to the other
 * overload, which runs check() and then empties the OpenSSL error queue. check() stops at the
 * first failure: structure, trust store, match with the bytes, then each signer's purpose,
 * strength, chain and organisation. The helpers keep no state between calls, and owning pointers
 * free the OpenSSL objects on early returns.
 */
#include "installersignature.h"

#include "app/cptr.h"
#include "app/uniquefd.h"
#include "update/downloader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// pem.h first: cms.h declares its PEM functions with pem.h's macros.
#include <openssl/pem.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

namespace {

// sk_X509_free, sk_X509_pop_free and OPENSSL_free are macros: functions stand in for them.
void freeSigners(STACK_OF(X509) * signers)
{
    // CMS_get0_signers hands over a new stack whose certificates still belong to the CMS
    // structure, so only the stack is freed; freeing the certificates as well would release them
    // twice.
    sk_X509_free(signers);
}
void freeCertificates(STACK_OF(X509) * certificates)
{
    // CMS_get1_certs adds a reference to each certificate it returns, so the elements must be
    // released along with the stack.
    sk_X509_pop_free(certificates, X509_free);
}
void freeText(unsigned char *text)
{
    OPENSSL_free(text);
}
using BioPtr = CPtr<BIO, BIO_free>;
using CmsPtr = CPtr<CMS_ContentInfo, CMS_ContentInfo_free>;
using StorePtr = CPtr<X509_STORE, X509_STORE_free>;
using StoreContextPtr = CPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using SignersPtr = CPtr<STACK_OF(X509), freeSigners>;
using CertificatesPtr = CPtr<STACK_OF(X509), freeCertificates>;
using TextPtr = CPtr<unsigned char, freeText>;

using Result = InstallerSignature::SIGNATURE_RESULT;

// Signatures are published in DER; PEM is accepted as well.
CmsPtr readSignature(const QByteArray &bytes)
{
    BioPtr der(BIO_new_mem_buf(bytes.constData(), bytes.size()));
    CmsPtr cms(d2i_CMS_bio(der.get(), nullptr));
    if (!cms) {
        // The DER attempt has consumed the first buffer, so PEM starts on a new one over the same
        // bytes.
        BioPtr pem(BIO_new_mem_buf(bytes.constData(), bytes.size()));
        cms.reset(PEM_read_bio_CMS(pem.get(), nullptr, nullptr, nullptr));
    }
    return cms;
}

StorePtr loadTrustStore(const QString &path)
{
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return nullptr;
    }
    // The new store starts empty and takes only this file's certificates; the system's default
    // authorities are not added.
    StorePtr store(X509_STORE_new());
    const QByteArray file = QFile::encodeName(path);
    if (!store || X509_STORE_load_file(store.get(), file.constData()) != 1) {
        return nullptr;
    }
    return store;
}

bool isWeakDigest(int nid)
{
    // NID_undef counts as weak, so a digest OpenSSL cannot identify is refused.
    return nid == NID_md5 || nid == NID_sha1 || nid == NID_md4 || nid == NID_md2 || nid == NID_md5_sha1 ||
        nid == NID_undef;
}

bool hasStrongKey(X509 *certificate)
{
    EVP_PKEY *key = X509_get0_pubkey(certificate);
    if (!key) {
        return false;
    }
    const int bits = EVP_PKEY_get_bits(key);
    // Bit counts of different key types do not compare: a 256-bit EC key passes while a 1024-bit
    // RSA key fails.
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
    case EVP_PKEY_RSA_PSS:
    case EVP_PKEY_DSA:
        return bits >= 2048;
    case EVP_PKEY_EC:
        return bits >= 256;
    default:
        return true; // Ed25519 and Ed448 have one size each, both strong
    }
}

bool isSignedWithWeakDigest(X509 *certificate)
{
    int digest = NID_undef;
    if (X509_get_signature_info(certificate, &digest, nullptr, nullptr, nullptr) != 1) {
        return true;
    }
    // Ed25519 and Ed448 hash inside the signature and report no separate digest.
    const int algorithm = X509_get_signature_nid(certificate);
    // This must come before the digest test: with no digest reported, isWeakDigest would see
    // NID_undef and refuse these certificates.
    if (algorithm == NID_ED25519 || algorithm == NID_ED448) {
        return false;
    }
    return isWeakDigest(digest);
}

// An end certificate made for signing code. Without the extensions OpenSSL grants every
// use, so the extended key usage must be present and name code signing.
bool isCodeSigner(X509 *certificate)
{
    // X509_check_ca gives several nonzero values for different kinds of authority, so anything but
    // 0 is refused.
    if (X509_check_ca(certificate) != 0) {
        return false;
    }
    const uint32_t flags = X509_get_extension_flags(certificate);
    // Without an extended key usage X509_get_extended_key_usage returns all bits set, which would
    // look like code signing; the flag has to be tested as well.
    if (!(flags & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN)) {
        return false;
    }
    return !(flags & EXFLAG_KUSAGE) || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE);
}

// An authority whose extended key usage (when it has one) leaves out code signing may not
// vouch for a code signer.
bool mayIssueCodeSigners(X509 *authority)
{
    if (!(X509_get_extension_flags(authority) & EXFLAG_XKUSAGE)) {
        return true;
    }
    // The any-purpose usage is enough for an authority, though not for the signer in isCodeSigner.
    return X509_get_extended_key_usage(authority) & (XKU_CODE_SIGN | XKU_ANYEKU);
}

bool organisationIs(X509 *certificate, const QString &publisher)
{
    X509_NAME *subject = X509_get_subject_name(certificate);
    // -1 starts the search at the first entry; the second search continues after the index found.
    // O=A gives one hit and goes on, while O=A, O=B gives a second hit and is refused, as is a
    // subject without an organisation.
    const int index = X509_NAME_get_index_by_NID(subject, NID_organizationName, -1);
    // Exactly one organisation entry: a second one could hide behind the first.
    if (index < 0 || X509_NAME_get_index_by_NID(subject, NID_organizationName, index) >= 0) {
        return false;
    }
    unsigned char *utf8 = nullptr;
    const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
    const TextPtr text(utf8);
    if (length < 0) {
        return false;
    }
    // Passing the length keeps a zero byte inside the name part of the comparison, so a name that
    // continues after one does not equal its shorter beginning. The match is exact, case included.
    return QString::fromUtf8(reinterpret_cast<const char *>(text.get()), length) == publisher;
}

Result checkChain(X509 *signer, X509_STORE *store, STACK_OF(X509) * intermediates)
{
    StoreContextPtr context(X509_STORE_CTX_new());
    // The init comes before the parameters are touched, since it creates them. The signature's own
    // certificates are passed as untrusted: they can fill gaps in the chain but do not become its
    // anchor.
    if (!context || X509_STORE_CTX_init(context.get(), store, signer, intermediates) != 1) {
        return InstallerSignature::SR_UNTRUSTED;
    }
    // Level 2: at least 112 bits of security for every key and certificate signature of
    // the chain (no RSA under 2048 bits, no SHA-1).
    X509_VERIFY_PARAM_set_auth_level(X509_STORE_CTX_get0_param(context.get()), 2);
    if (X509_verify_cert(context.get()) != 1) {
        const int error = X509_STORE_CTX_get_error(context.get());
        return error == X509_V_ERR_CERT_HAS_EXPIRED || error == X509_V_ERR_CERT_NOT_YET_VALID
            ? InstallerSignature::SR_EXPIRED
            : InstallerSignature::SR_UNTRUSTED;
    }
    STACK_OF(X509) *chain = X509_STORE_CTX_get0_chain(context.get());
    // Index 0 is the signer, already judged by isCodeSigner. For signer, intermediate and root the
    // loop tests 1 and 2, so the root's own extended key usage counts as well.
    for (int i = 1; i < sk_X509_num(chain); ++i) {
        if (!mayIssueCodeSigners(sk_X509_value(chain, i))) {
            return InstallerSignature::SR_UNTRUSTED;
        }
    }
    return InstallerSignature::SR_VALID;
}

Result check(int installerFd, const QByteArray &signature, const QString &trustStorePath, const QString &publisher)
{
    if (signature.isEmpty()) {
        return InstallerSignature::SR_UNSIGNED;
    }
    CmsPtr cms = readSignature(signature);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed || !CMS_is_detached(cms.get())) {
        return InstallerSignature::SR_UNREADABLE;
    }
    StorePtr store = loadTrustStore(trustStorePath);
    if (!store) {
        return InstallerSignature::SR_NO_TRUST_STORE;
    }
    // BIO reads start at the current offset, which earlier reads of the descriptor may have moved;
    // without the rewind only the rest would be hashed. A descriptor that cannot seek, such as a
    // pipe, is refused here.
    if (installerFd < 0 || lseek(installerFd, 0, SEEK_SET) != 0) {
        return InstallerSignature::SR_UNREADABLE;
    }
    // BIO_NOCLOSE leaves the descriptor open for the caller, who still owns it.
    BioPtr content(BIO_new_fd(installerFd, BIO_NOCLOSE));
    // The signature itself against the bytes; the signers are judged below.
    if (!content ||
        CMS_verify(cms.get(), nullptr, store.get(), content.get(), nullptr, CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) !=
            1) {
        return InstallerSignature::SR_MISMATCH;
    }
    STACK_OF(CMS_SignerInfo) *infos = CMS_get0_SignerInfos(cms.get());
    for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
        X509_ALGOR *digest = nullptr;
        CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, nullptr, &digest, nullptr);
        if (!digest || isWeakDigest(OBJ_obj2nid(digest->algorithm))) {
            return InstallerSignature::SR_WEAK_ALGORITHM;
        }
    }
    // The signers are known only after CMS_verify has matched them to certificates, so this cannot
    // move above it.
    SignersPtr signers(CMS_get0_signers(cms.get()));
    const int count = signers ? sk_X509_num(signers.get()) : 0;
    // Without this test a signature with no signers would skip the loop below and end as SR_VALID.
    if (count == 0) {
        return InstallerSignature::SR_UNTRUSTED;
    }
    CertificatesPtr certificates(CMS_get1_certs(cms.get()));
    // All signers must pass, and the first that fails decides the result: an accepted signer next
    // to an expired one still gives SR_EXPIRED.
    for (int i = 0; i < count; ++i) {
        X509 *signer = sk_X509_value(signers.get(), i);
        if (!isCodeSigner(signer)) {
            return InstallerSignature::SR_NOT_CODE_SIGNING;
        }
        if (!hasStrongKey(signer) || isSignedWithWeakDigest(signer)) {
            return InstallerSignature::SR_WEAK_ALGORITHM;
        }
        const Result chain = checkChain(signer, store.get(), certificates.get());
        if (chain != InstallerSignature::SR_VALID) {
            return chain;
        }
        // An empty expected publisher matches nobody, so a missing setting refuses the installer.
        if (publisher.isEmpty() || !organisationIs(signer, publisher)) {
            return InstallerSignature::SR_WRONG_PUBLISHER;
        }
    }
    return InstallerSignature::SR_VALID;
}

} // namespace

InstallerSignature::SIGNATURE_RESULT InstallerSignature::verify(int installerFd, const QByteArray &signature,
                                                                const QString &trustStorePath, const QString &publisher)
{
    const SIGNATURE_RESULT result = check(installerFd, signature, trustStorePath, publisher);
    // Leave nothing of this check in the thread's OpenSSL error queue (Qt's TLS reads it).
    ERR_clear_error();
    return result;
}

InstallerSignature::SIGNATURE_RESULT InstallerSignature::verify(const QString &installerPath,
                                                                const QString &signaturePath,
                                                                const QString &trustStorePath, const QString &publisher)
{
    if (signaturePath.isEmpty()) {
        return SR_UNSIGNED;
    }
    UniqueFd signatureFd(::open(QFile::encodeName(signaturePath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!signatureFd.isValid()) {
        // A missing file means unsigned. A link fails with ELOOP because of O_NOFOLLOW and ends,
        // like a permission error, as SR_UNREADABLE.
        return errno == ENOENT ? SR_UNSIGNED : SR_UNREADABLE;
    }
    QFile signatureFile;
    QByteArray signature;
    // The file takes the descriptor over and closes it.
    if (signatureFile.open(signatureFd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        signatureFd.release();
        // One byte over the limit is requested so that the size test below can tell a signature of
        // exactly the limit, which is accepted, from a longer one.
        signature = signatureFile.read(Downloader::signatureLimit + 1);
    }
    signatureFile.close();
    if (signature.size() > Downloader::signatureLimit) {
        return SR_UNREADABLE;
    }
    const UniqueFd installer(::open(QFile::encodeName(installerPath).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    return installer.isValid() ? verify(installer.get(), signature, trustStorePath, publisher) : SR_UNREADABLE;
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
    case SR_EXPIRED:
        return "The installer's signing certificate has expired or is not valid yet.";
    case SR_NOT_CODE_SIGNING:
        return "The installer is not signed with a code-signing certificate.";
    case SR_WEAK_ALGORITHM:
        return "The installer's signature uses a weak algorithm (MD5, SHA-1 or a short key).";
    case SR_WRONG_PUBLISHER:
        return QString("The installer is not signed by %1.").arg(publisher);
    }
    return QString();
}

QString InstallerSignature::defaultTrustStore(const QString &applicationDir)
{
    const QDir dir(applicationDir);
    // The file beside the executable wins. For /opt/view/bin the second candidate is
    // /opt/view/bin/../share/teskra-view/teskra-update-root.pem, which cleanPath turns into
    // /opt/view/share/teskra-view/teskra-update-root.pem.
    for (const QString &candidate : {dir.filePath(defaultTrustStoreName()),
                                     dir.filePath(QString("../share/teskra-view/") + defaultTrustStoreName())}) {
        if (QFileInfo(candidate).isFile()) {
            return QDir::cleanPath(candidate);
        }
    }
    // With an empty path loadTrustStore returns null and the check ends in SR_NO_TRUST_STORE.
    return QString();
}
