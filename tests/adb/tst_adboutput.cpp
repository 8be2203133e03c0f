/*
 * Feeds byte chunks to AdbOutput and checks its two results: the complete text, and the pieces
 * handed out for logging while the output arrives. append() returns what is ready up to the last
 * line break and holds back the rest, which takeUnfinishedLine() hands out at the end. The tests
 * cover reads cut at awkward places, including inside a UTF-8 character, and output beyond a size
 * bound, where the middle is replaced by a marker with the number of bytes left out.
 */
#include "adb/adboutput.h"

#include <QtTest>

// The collection of one output stream, without a process: the reads are given as chunks.
class TestAdbOutput : public QObject
{
    Q_OBJECT
private slots:
    void readsMakeOneText_data();
    void readsMakeOneText();
    void everyCutOfACharacter();
    void endlessOutputIsBounded();
};

// The logged column has one entry for each read plus a last one for takeUnfinishedLine(), empty
// when the output ended in a line break.
void TestAdbOutput::readsMakeOneText_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("logged"); // what append() and then takeUnfinishedLine() hand out

    // Several lines in one read come out as one piece; just the final line break is removed.
    QTest::newRow("one read") << QList<QByteArray>{"a\nb\n"} << "a\nb" << QStringList{"a\nb", ""};
    QTest::newRow("cut at a line break") << QList<QByteArray>{"a\n", "b\n"} << "a\nb" << QStringList{"a", "b", ""};
    QTest::newRow("cut inside a line") << QList<QByteArray>{"a\nb", "c\n"} << "a\nbc" << QStringList{"a", "bc", ""};
    // "b" is held back at the first read and "c" brings no line break, so "bc" appears in the last
    // entry.
    QTest::newRow("last line without a break")
        << QList<QByteArray>{"a\nb", "c"} << "a\nbc" << QStringList{"a", "", "bc"};
    // Trimming applies to text() alone: the logged pieces keep their blanks and inner line breaks.
    QTest::newRow("white space trimmed at the ends only")
        << QList<QByteArray>{"  \n a \n", "\n b\t\n\n"} << "a \n\n b" << QStringList{"  \n a ", "\n b\t\n", ""};
    // The lengths are given because a plain C string would end at the NUL.
    QTest::newRow("NUL kept") << QList<QByteArray>{QByteArray("x\0y\n", 4), "z\n"} << QString::fromUtf8("x\0y\nz", 5)
                              << QStringList{QString::fromUtf8("x\0y", 3), "z", ""};
    // The line break is the "\n" alone, so a "\r" before it stays in the logged piece; at the end
    // of text() it is trimmed as white space.
    QTest::newRow("windows line ends") << QList<QByteArray>{"a\r", "\nb\r\n"} << "a\r\nb"
                                       << QStringList{"", "a\r\nb\r", ""};
    QTest::newRow("empty reads") << QList<QByteArray>{"", "a", ""} << "a" << QStringList{"", "", "", "a"};
}

void TestAdbOutput::readsMakeOneText()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QString, text);
    QFETCH(QStringList, logged);
    AdbOutput output;
    QStringList got;
    for (const QByteArray &read : reads) {
        got << output.append(read);
    }
    // Must follow the last append(), as it takes whatever is still held back.
    got << output.takeUnfinishedLine();
    QCOMPARE(output.text(), text);
    QCOMPARE(got, logged);
    output.clear();
    QCOMPARE(output.text(), QString());
}

// A text with characters of two, three and four bytes, cut in two reads at every offset.
void TestAdbOutput::everyCutOfACharacter()
{
    const QString expected = QString::fromUtf8("model:Caf\u00E9 \u20AC \U0001F600 end");
    const QByteArray bytes = expected.toUtf8();
    // The text is 24 bytes long, so the cuts run from 1 to 23. A cut at 10, for example, separates
    // the two bytes of the "é".
    for (int at = 1; at < bytes.size(); ++at) {
        AdbOutput output;
        QString lines = output.append(bytes.left(at));
        lines += output.append(bytes.mid(at));
        // The text has no line break, so neither read may hand anything out yet.
        QVERIFY2(lines.isEmpty(), qPrintable(QString("cut at %1 logged \"%2\" before the end").arg(at).arg(lines)));
        QVERIFY2(output.text() == expected, qPrintable(QString("cut at %1 gave \"%2\"").arg(at).arg(output.text())));
        QCOMPARE(output.takeUnfinishedLine(), expected);

        // With a small bound the first and the latest bytes are kept; neither part may end
        // or begin inside a character.
        for (int kept = 4; kept < 10; ++kept) {
            AdbOutput small(kept);
            small.append(bytes.left(at));
            small.append(bytes.mid(at));
            // When nothing was left out there is no marker to split at, and the text must be
            // whole.
            if (small.leftOutBytes() == 0) {
                QCOMPARE(small.text(), expected);
                continue;
            }
            // Built from leftOutBytes(), so the split below finds it only if the text states the
            // same number.
            const QString marker = QString("\n[%1 bytes left out]\n").arg(small.leftOutBytes());
            const QStringList parts = small.text().split(marker);
            // The parts and the gap must add up to the 24 bytes: with 4 bytes at the front and 4
            // at the end, the count has to be 16.
            QVERIFY2(parts.size() == 2 && expected.startsWith(parts.at(0)) && expected.endsWith(parts.at(1)) &&
                         parts.at(0).toUtf8().size() + small.leftOutBytes() + parts.at(1).toUtf8().size() ==
                             bytes.size(),
                     qPrintable(QString("cut at %1, %2 bytes kept, gave \"%3\"").arg(at).arg(kept).arg(small.text())));
        }
    }
}

// A command that never stops printing keeps its first and its latest bytes, and says how
// many lie between.
void TestAdbOutput::endlessOutputIsBounded()
{
    const int kept = 1000;
    AdbOutput output(kept);
    const QByteArray line = QString::fromUtf8("line \u20AC of the server's shell\n").toUtf8();
    qint64 written = 0;
    int lines = 0;
    for (int i = 0; i < 20000; ++i) {
        const QString logged = output.append(line);
        // Each read is one whole line and must be logged, even long after the stored text has
        // reached its bound.
        lines += logged.isEmpty() ? 0 : 1;
        written += line.size();
    }
    QCOMPARE(lines, 20000);
    const QString text = output.text();
    // The 64 bytes on top leave room for the marker between the two parts.
    QVERIFY2(text.toUtf8().size() <= 3 * kept + 64, qPrintable(QString("%1 bytes kept").arg(text.toUtf8().size())));
    QVERIFY2(text.startsWith(QString::fromUtf8(line).trimmed()), qPrintable(text.left(100)));
    QVERIFY2(text.endsWith(QString::fromUtf8(line).trimmed()), qPrintable(text.right(100)));
    // Decoding half a character would put the replacement character into the text.
    QVERIFY2(!text.contains(QChar::ReplacementCharacter), "a character was cut where bytes were left out");
    const QString marker = QString("[%1 bytes left out]").arg(output.leftOutBytes());
    QVERIFY2(text.contains(marker), qPrintable(text.left(2000)));
    // The line is 31 bytes, so 620000 are written and more than 617000 must be counted as left
    // out.
    QVERIFY(output.leftOutBytes() > written - 3 * kept);

    // A line without end is logged in pieces of at most the bound.
    AdbOutput endless(kept);
    QString pieces;
    for (int i = 0; i < 100; ++i) {
        const QString piece = endless.append(QByteArray(97, 'x'));
        QVERIFY(piece.size() <= kept);
        pieces += piece;
    }
    pieces += endless.takeUnfinishedLine();
    // 100 reads of 97 bytes make 9700, so cutting the line into pieces has neither lost nor
    // repeated a byte.
    QCOMPARE(pieces.size(), 9700);
}

QTEST_GUILESS_MAIN(TestAdbOutput)
#include "tst_adboutput.moc"
