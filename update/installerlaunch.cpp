/*
 * Takes a downloaded installer through copying, signature checking and starting, in the fixed
 * order copy(), check(), start(). Each step returns false on failure, and the first reason is kept
 * in failure, which makes check() and start() refuse from then on. The steps share copyPath and
 * the descriptor checkedCopy, so the check and the start concern the private copy and not the
 * download. Unless the installer was started, the destructor removes the copy.
 */
#include "update/installerlaunch.h"

#include "update/downloader.h"
#include "update/installersignature.h"
#include "update/updatefolder.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads errno, so call it straight after the failed call, before anything else can change it.
QString systemError()
{
    return QString::fromLocal8Bit(strerror(errno));
}

bool writeAll(int fd, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        if (n > 0) {
            data += n;
            size -= n;
        }
    }
    return true;
}

// A symbolic link as the last part of the path makes the open fail, and the descriptor is not
// passed on to a started program. The result may be invalid; callers check it.
UniqueFd openForReading(const QString &path)
{
    return UniqueFd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

} // namespace

InstallerLaunch::InstallerLaunch(const QString &path)
    : installerPath(path)
{ }

// A started installer runs from the copy, so the copy then has to outlive this object.
InstallerLaunch::~InstallerLaunch()
{
    if (!isStarted) {
        removeCopy();
    }
}

bool InstallerLaunch::copy()
{
    if (!copyPath.isEmpty()) {
        return fail("The installer has been copied already.");
    }
    const UniqueFd source = openForReading(installerPath);
    struct stat info;
    // The tests use the open descriptor, not the path, so the file examined is the very one read
    // below. It must be a regular file owned by the effective user.
    if (!source.isValid() || fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        return fail("The downloaded installer cannot be read: " +
                    (!source.isValid() ? systemError() : QString("it is not a file of this user")));
    }
    QString error;
    const QString folder = UpdateFolder::createRunFolder(&error);
    if (folder.isEmpty()) {
        return fail(error);
    }
    const QString target = folder + "/" + QFileInfo(installerPath).fileName();
    // O_EXCL demands a new file, and the mode gives no right to execute; check() adds that.
    UniqueFd written(::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            S_IRUSR | S_IWUSR));
    bool copied = written.isValid();
    QString cause = copied ? QString() : systemError();
    qint64 total = 0;
    char buffer[64 * 1024];
    while (copied) {
        const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
        if (n == 0) {
            break;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        total += n;
        if (n < 0 || !writeAll(written.get(), buffer, n)) {
            cause = systemError();
            copied = false;
        } else if (total > Downloader::installerLimit) {
            // The test follows the write, so a last piece may go over the limit before the copy is
            // removed. Exactly 1073741824 bytes pass, one more does not.
            cause = "it is larger than the size limit";
            copied = false;
        }
    }
    // Closed before the start, whatever happened: a file open for writing cannot run. A late
    // write error shows here.
    if (!written.close() && copied) {
        cause = systemError();
        copied = false;
    }
    // From here on removeCopy() knows what to remove.
    copyPath = target;
    if (!copied) {
        removeCopy();
        return fail("The installer could not be copied for starting: " + cause);
    }
    return true;
}

// Runs once, after a successful copy(). If the signature file cannot be read, the signature stays
// empty and verify() decides on that.
bool InstallerLaunch::check(const QString &signaturePath, const QString &trustStorePath, const QString &publisher)
{
    if (!failure.isEmpty() || copyPath.isEmpty() || isChecked) {
        return fail("The installer has not been copied for checking.");
    }
    QByteArray signature;
    if (UniqueFd signatureFd = openForReading(signaturePath); signatureFd.isValid()) {
        QFile signatureFile;
        // The file takes the descriptor over and closes it.
        if (signatureFile.open(signatureFd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            signatureFd.release();
            signature = signatureFile.read(Downloader::signatureLimit);
        }
    }
    // Verification and fchmod() both use this descriptor, so the file that gets the execute right
    // is the one that was verified.
    checkedCopy = openForReading(copyPath);
    InstallerSignature::SIGNATURE_RESULT result = InstallerSignature::SR_UNREADABLE;
    if (checkedCopy.isValid()) {
        result = InstallerSignature::verify(checkedCopy.get(), signature, trustStorePath, publisher);
    }
    if (result != InstallerSignature::SR_VALID) {
        return fail(InstallerSignature::resultText(result, publisher));
    }
    // Only a verified installer becomes executable.
    if (fchmod(checkedCopy.get(), S_IRWXU) != 0) {
        return fail("The installer cannot be made executable: " + systemError());
    }
    isChecked = true;
    return true;
}

// Success means the process was launched, not that the installation worked; it runs on
// independently of this object. After a failed launch isStarted stays false, so the destructor
// still cleans up.
bool InstallerLaunch::start()
{
    if (!failure.isEmpty() || !isChecked || isStarted) {
        return fail("The installer could not be started.");
    }
    QProcess installer;
    installer.setProgram(copyPath);
    installer.setArguments({});
    if (!installer.startDetached()) {
        return fail("The installer could not be started.");
    }
    isStarted = true;
    return true;
}

// Returns false so that a step can end with it directly. After a failed copy, for instance,
// check() also calls it, but the copy's reason remains.
bool InstallerLaunch::fail(const QString &reason)
{
    // The first failure ends the launch; what a later step would say follows from it.
    if (failure.isEmpty()) {
        failure = reason;
    }
    return false;
}

// May be called repeatedly, as an empty copyPath ends it early. rmdir() refuses a folder that
// still holds something, so other files there stay.
void InstallerLaunch::removeCopy()
{
    checkedCopy.reset();
    if (copyPath.isEmpty()) {
        return;
    }
    // An emptied run folder goes with its file.
    UpdateFolder::removeLeftover(copyPath);
    ::rmdir(QFile::encodeName(QFileInfo(copyPath).absolutePath()).constData());
    copyPath.clear();
}
