#include "app/uniquefd.h"
#include "common/testenvironment.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

bool isOpen(int fd)
{
    return fcntl(fd, F_GETFD) != -1;
}

// Both ends of a fresh pipe.
bool makePipe(int ends[2])
{
    return ::pipe2(ends, O_CLOEXEC) == 0;
}

} // namespace

class TestUniqueFd : public QObject
{
    Q_OBJECT
private slots:
    void closesExactlyOnce();
};

// Each descriptor is closed by its one owner and by nobody else: a second close could
// close whatever file got the number meanwhile.
void TestUniqueFd::closesExactlyOnce()
{
    int ends[2];
    QVERIFY(makePipe(ends));
    {
        UniqueFd first(ends[0]);
        UniqueFd second(ends[1]);
        {
            UniqueFd moved(std::move(first));
            QCOMPARE(first.get(), -1); // NOLINT(bugprone-use-after-move): the moved-from owner is empty
            QCOMPARE(moved.get(), ends[0]);
            // Assigned over: the descriptor it held is closed, the one it takes is not.
            moved = std::move(second);
            QVERIFY(!isOpen(ends[0]));
            QVERIFY(isOpen(ends[1]));
            // Reset to the descriptor it already holds: kept.
            moved.reset(ends[1]);
            QVERIFY(isOpen(ends[1]));
        }
        QVERIFY(!isOpen(ends[1]));
        // The moved-from owners have nothing left to close.
    }

    QVERIFY(makePipe(ends));
    {
        UniqueFd given(ends[0]);
        QCOMPARE(given.release(), ends[0]);
        UniqueFd closed(ends[1]);
        QVERIFY(closed.close());
        QVERIFY(!closed.isValid());
        QVERIFY(!isOpen(ends[1]));
        // A cause read after an owner went away is still the failure's.
        UniqueFd last(::dup(ends[0]));
        QVERIFY(last.isValid());
        errno = ENOSPC;
        last.reset();
        QCOMPARE(errno, ENOSPC);
    }
    QVERIFY2(isOpen(ends[0]), "a released descriptor was closed");
    ::close(ends[0]);
}

TESKRA_TEST_MAIN(TestUniqueFd)
#include "tst_uniquefd.moc"
