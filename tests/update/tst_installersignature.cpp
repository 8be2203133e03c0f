/*
 * Tests the signature check of downloaded installers with real CMS signatures from the test
 * authorities. The certificates and a payload are made once, and verify() then signs the payload
 * as each table row asks, alters it if needed and compares the result code. The other tests cover
 * the check through an open descriptor, the root certificate in the source tree and the search for
 * the default trust store. The rows of verify() share file names in one work folder, so each row
 * first restores what an earlier one may have changed.
 */
#include "common/testenvironment.h"
#include "testpki.h"
#include "update/installersignature.h"

#include <QSslCertificate>

#include <fcntl.h>
#include <unistd.h>

// The result type travels through QVariant in addColumn() and QFETCH, which needs this
// declaration. It must stand at global scope and before its first use.
Q_DECLARE_METATYPE(InstallerSignature::SIGNATURE_RESULT)

namespace {

// An existing file is truncated first. The local QFile closes on return, so openssl and the code
// under test find the bytes on disk.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives an empty array, so a caller cannot tell it from an empty
// file.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString shippedRoot()
{
    return TestEnvironment::sourceDir() + "/resources/" + InstallerSignature::defaultTrustStoreName();
}

} // namespace

class TestInstallerSignature : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void verify_data();
    void verify();
    void verifiesTheDescriptorItIsGiven();
    void shippedRootIsThePublishersOwn();
    void defaultTrustStore();

private:
    // The signers in pki and the payload stay the same after initTestCase(). Tests that need other
    // bytes change a copy or the file on disk.
    TestPki pki;
    QTemporaryDir work;
    QByteArray payload;
};

void TestInstallerSignature::initTestCase()
{
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    // Byte i is i * 7 modulo 256, so byte 37 is 259 - 256 = 3. As 7 is odd, every byte value
    // occurs, including zero and the line ending characters. A signature made or checked in text
    // mode would therefore not match.
    payload.resize(100000);
    for (int i = 0; i < payload.size(); ++i) {
        payload[i] = char(i * 7);
    }
}

// Most rows differ from a valid one in a single respect, so the expected code can be traced to
// that difference. Rows that break several rules at once would depend on the order of the checks
// inside verify().
void TestInstallerSignature::verify_data()
{
    QTest::addColumn<QString>("signer");     // "none", "garbage" or a certificate of the test authorities
    QTest::addColumn<QString>("digest");     // empty: openssl's default (SHA-256)
    QTest::addColumn<QString>("variant");    // "", "pem", "tampered", "chain" (intermediate included), "link"
    QTest::addColumn<QString>("trustStore"); // "trusted", "untrusted", "missing", "empty", "shipped"
    QTest::addColumn<QString>("publisher");
    QTest::addColumn<InstallerSignature::SIGNATURE_RESULT>("result");

    using IS = InstallerSignature;
    QTest::newRow("right code signer") << "teskra"
                                       << ""
                                       << ""
                                       << "trusted"
                                       << "Teskra" << IS::SR_VALID;
    QTest::newRow("right code signer, PEM") << "teskra"
                                            << ""
                                            << "pem"
                                            << "trusted"
                                            << "Teskra" << IS::SR_VALID;
    // This is the counterpart of the MD5 and SHA-1 rows: the same signer with SHA-256 must pass,
    // so their refusal comes from the digest and not from the key.
    QTest::newRow("right code signer, RSA 2048") << "teskra-rsa"
                                                 << "sha256"
                                                 << ""
                                                 << "trusted"
                                                 << "Teskra" << IS::SR_VALID;
    QTest::newRow("unsigned") << "none"
                              << ""
                              << ""
                              << "trusted"
                              << "Teskra" << IS::SR_UNSIGNED;
    QTest::newRow("not a signature") << "garbage"
                                     << ""
                                     << ""
                                     << "trusted"
                                     << "Teskra" << IS::SR_UNREADABLE;
    // The link leads to the correctly signed payload, so the refusal concerns the link itself and
    // not the bytes behind it.
    QTest::newRow("installer is a link") << "teskra"
                                         << ""
                                         << "link"
                                         << "trusted"
                                         << "Teskra" << IS::SR_UNREADABLE;
    QTest::newRow("tampered") << "teskra"
                              << ""
                              << "tampered"
                              << "trusted"
                              << "Teskra" << IS::SR_MISMATCH;
    // This row and the next three use signers of the accepted authority with the expected
    // organisation. They fail on their allowed use alone: no usage at all, no extended usage,
    // e-mail only, or being an authority.
    QTest::newRow("no key usage") << "teskra-no-usage"
                                  << ""
                                  << ""
                                  << "trusted"
                                  << "Teskra" << IS::SR_NOT_CODE_SIGNING;
    QTest::newRow("key usage only") << "teskra-ku-only"
                                    << ""
                                    << ""
                                    << "trusted"
                                    << "Teskra" << IS::SR_NOT_CODE_SIGNING;
    QTest::newRow("e-mail certificate") << "teskra-email"
                                        << ""
                                        << ""
                                        << "trusted"
                                        << "Teskra" << IS::SR_NOT_CODE_SIGNING;
    QTest::newRow("CA signer") << "teskra-ca"
                               << ""
                               << ""
                               << "trusted"
                               << "Teskra" << IS::SR_NOT_CODE_SIGNING;
    // The intermediate is included in the signature so that the chain can be built. The refusal
    // then comes from its limit to TLS servers and not from a missing certificate.
    QTest::newRow("TLS-only intermediate") << "teskra-under-tls"
                                           << ""
                                           << "chain"
                                           << "trusted"
                                           << "Teskra" << IS::SR_UNTRUSTED;
    QTest::newRow("MD5") << "teskra-rsa"
                         << "md5"
                         << ""
                         << "trusted"
                         << "Teskra" << IS::SR_WEAK_ALGORITHM;
    QTest::newRow("SHA-1") << "teskra-rsa"
                           << "sha1"
                           << ""
                           << "trusted"
                           << "Teskra" << IS::SR_WEAK_ALGORITHM;
    // A 512-bit key signs blocks of 64 bytes. The SHA-256 data takes 51 bytes and its padding at
    // least 11, together 62, so openssl can still make this signature and the check has to refuse
    // it.
    QTest::newRow("RSA 512") << "teskra-rsa512"
                             << ""
                             << ""
                             << "trusted"
                             << "Teskra" << IS::SR_WEAK_ALGORITHM;
    QTest::newRow("expired") << "teskra-expired"
                             << ""
                             << ""
                             << "trusted"
                             << "Teskra" << IS::SR_EXPIRED;
    QTest::newRow("wrong organisation") << "other"
                                        << ""
                                        << ""
                                        << "trusted"
                                        << "Teskra" << IS::SR_WRONG_PUBLISHER;
    // The organisation is compared exactly, including upper and lower case.
    QTest::newRow("publisher differs in case") << "teskra"
                                               << ""
                                               << ""
                                               << "trusted"
                                               << "teskra" << IS::SR_WRONG_PUBLISHER;
    QTest::newRow("no publisher expected") << "teskra"
                                           << ""
                                           << ""
                                           << "trusted"
                                           << "" << IS::SR_WRONG_PUBLISHER;
    // The subject is the same as that of the right signer, so the name in a certificate must not
    // count without the issuing authority.
    QTest::newRow("untrusted") << "rogue-teskra"
                               << ""
                               << ""
                               << "trusted"
                               << "Teskra" << IS::SR_UNTRUSTED;
    QTest::newRow("trusting only another authority") << "teskra"
                                                     << ""
                                                     << ""
                                                     << "untrusted"
                                                     << "Teskra" << IS::SR_UNTRUSTED;
    // The test authority did not issue the root in the source tree, so a signer that is fine with
    // the test store must fail with this one.
    QTest::newRow("shipped root only") << "teskra"
                                       << ""
                                       << ""
                                       << "shipped"
                                       << "Teskra" << IS::SR_UNTRUSTED;
    // The path is set but names a file that nothing creates. This must give a code of its own and
    // not be taken for an untrusted signer.
    QTest::newRow("trust store missing") << "teskra"
                                         << ""
                                         << ""
                                         << "missing"
                                         << "Teskra" << IS::SR_NO_TRUST_STORE;
    QTest::newRow("no trust store is no system store") << "teskra"
                                                       << ""
                                                       << ""
                                                       << "empty"
                                                       << "Teskra" << IS::SR_NO_TRUST_STORE;
}

void TestInstallerSignature::verify()
{
    QFETCH(QString, signer);
    QFETCH(QString, digest);
    QFETCH(QString, variant);
    QFETCH(QString, trustStore);
    QFETCH(QString, publisher);
    QFETCH(InstallerSignature::SIGNATURE_RESULT, result);

    const QString installer = work.filePath("payload.bin");
    const QString signature = work.filePath("payload.bin.p7s");
    // The rows share this path. A signature left by the row before would turn the unsigned case
    // into a signed one.
    QFile::remove(signature);
    // The payload is written again for each row, because the tampered row leaves changed bytes in
    // the file.
    QVERIFY(writeFile(installer, payload));
    if (signer == "garbage") {
        // The text has the frame of a PEM signature, so finding the markers must not be enough for
        // the check to call it readable.
        QVERIFY(writeFile(signature, "-----BEGIN CMS-----\nbm9wZQ==\n-----END CMS-----\n"));
    } else if (signer != "none") {
        const QString chain = variant == "chain" ? pki.certificate("tls-intermediate") : QString();
        QVERIFY2(pki.sign(installer, signer, signature, variant == "pem", digest, chain), qPrintable(pki.error()));
    }
    // This is the path handed to the check. It differs from the signed file only for the link
    // variant.
    QString checked = installer;
    if (variant == "tampered") {
        QByteArray changed = payload;
        // The change comes after signing and flips the lowest bit of one byte. Byte 5000 is 35000
        // modulo 256 = 184 and becomes 185, while the file size stays the same.
        changed[5000] = char(changed[5000] ^ 1);
        QVERIFY(writeFile(installer, changed));
    } else if (variant == "link") {
        checked = work.filePath("link.bin");
        // QFile::link() fails when the name already exists, so an older link is removed first.
        QFile::remove(checked);
        QVERIFY(QFile::link(installer, checked));
    }
    // A name not listed here, such as "empty", gives an empty path.
    const QString store = trustStore == "trusted" ? pki.trustedAuthority()
        : trustStore == "untrusted"               ? pki.untrustedAuthority()
        : trustStore == "missing"                 ? pki.path("absent.pem")
        : trustStore == "shipped"                 ? shippedRoot()
                                                  : QString();
    QCOMPARE(InstallerSignature::verify(checked, signature, store, publisher), result);
    // Each result that occurs in the table must also have a text for the user.
    QVERIFY(!InstallerSignature::resultText(result, publisher).isEmpty());
}

void TestInstallerSignature::verifiesTheDescriptorItIsGiven()
{
    // The bytes behind the descriptor count, not what the path names later.
    const QString installer = work.filePath("held.bin");
    const QString signature = work.filePath("held.bin.p7s");
    QVERIFY(writeFile(installer, payload));
    QVERIFY2(pki.sign(installer, "teskra", signature), qPrintable(pki.error()));
    // The descriptor is opened while the signed file is still in place. On Unix it keeps those
    // bytes reachable after the name is gone.
    const int fd = ::open(QFile::encodeName(installer).constData(), O_RDONLY);
    QVERIFY(fd >= 0);
    // Removing the file first makes writeFile() create a new one. Writing over the old file would
    // truncate it and so change the bytes behind the descriptor as well.
    QVERIFY(QFile::remove(installer));
    QVERIFY(writeFile(installer, "#!/bin/sh\necho replaced\n"));
    char skip[10];
    // Reading 10 bytes moves the position of the descriptor. A check that went on from there would
    // miss the start of the payload and report a mismatch.
    QCOMPARE(::read(fd, skip, sizeof skip), ssize_t(sizeof skip)); // verification starts from the beginning
    QCOMPARE(InstallerSignature::verify(fd, readAll(signature), pki.trustedAuthority(), "Teskra"),
             InstallerSignature::SR_VALID);
    ::close(fd);
    // The same signature checked by path now meets the replacement script, which shows that the
    // file was really exchanged and that the valid result came from the descriptor.
    QCOMPARE(InstallerSignature::verify(installer, signature, pki.trustedAuthority(), "Teskra"),
             InstallerSignature::SR_MISMATCH);
}

void TestInstallerSignature::shippedRootIsThePublishersOwn()
{
    const QList<QSslCertificate> roots = QSslCertificate::fromPath(shippedRoot(), QSsl::Pem);
    // With exactly one certificate no second authority can slip into the store. QCOMPARE leaves
    // the function on failure, so first() below is not called on an empty list.
    QCOMPARE(roots.size(), 1);
    const QSslCertificate &root = roots.first();
    QCOMPARE(root.subjectInfo(QSslCertificate::Organization), QStringList{"Teskra"});
    QVERIFY(root.isSelfSigned());
    // This begins to fail on the day the root expires, so the test depends on the clock of the
    // machine.
    QVERIFY(root.expiryDate() > QDateTime::currentDateTime());
    // No private key travels with the sources.
    for (const QFileInfo &file : QDir(TestEnvironment::sourceDir() + "/resources").entryInfoList(QDir::Files)) {
        QVERIFY2(!readAll(file.filePath()).contains("PRIVATE KEY"), qPrintable(file.filePath()));
    }
    // The build puts it beside the executable.
    const QString beside = InstallerSignature::defaultTrustStore(TestEnvironment::buildDir());
    QCOMPARE(beside, TestEnvironment::buildDir() + "/" + InstallerSignature::defaultTrustStoreName());
    QCOMPARE(readAll(beside), readAll(shippedRoot()));
}

void TestInstallerSignature::defaultTrustStore()
{
    // The folders imitate an installation with bin and share side by side under one prefix. The
    // files are added step by step, so each call to defaultTrustStore() sees one more candidate.
    QTemporaryDir prefix;
    QVERIFY(QDir().mkpath(prefix.filePath("bin")));
    QVERIFY(QDir().mkpath(prefix.filePath("share/teskra-view")));
    const QString bin = prefix.filePath("bin");
    // With no store in either place the result is an empty path, not the name of a file that does
    // not exist.
    QCOMPARE(InstallerSignature::defaultTrustStore(bin), QString());
    const QString installed = prefix.filePath("share/teskra-view/teskra-update-root.pem");
    QVERIFY(writeFile(installed, readAll(shippedRoot())));
    QCOMPARE(InstallerSignature::defaultTrustStore(bin), installed);
    // Now both files exist, and the one beside the executable must win over the one under share.
    const QString beside = prefix.filePath("bin/teskra-update-root.pem");
    QVERIFY(writeFile(beside, readAll(shippedRoot())));
    QCOMPARE(InstallerSignature::defaultTrustStore(bin), beside);
}

// The moc output is included after this line because a class with Q_OBJECT is declared in this
// source file and not in a header.
TESKRA_TEST_MAIN(TestInstallerSignature)
#include "tst_installersignature.moc"
