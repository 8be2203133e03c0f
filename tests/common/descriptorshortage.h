#ifndef DESCRIPTORSHORTAGE_H
#define DESCRIPTORSHORTAGE_H

#include <QDir>
#include <QList>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

// While it lives, this process can open no descriptor more: the soft RLIMIT_NOFILE is
// brought down to the descriptors in use and the free numbers below it are filled, as when
// a desktop session's limit is used up. Starting a process then fails on its pipes.
class DescriptorShortage
{
public:
    DescriptorShortage()
    {
        getrlimit(RLIMIT_NOFILE, &previous);
        int highest = 0;
        for (const QString &fd : QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files)) {
            highest = qMax(highest, fd.toInt());
        }
        rlimit low = previous;
        low.rlim_cur = rlim_t(highest + 1);
        isInPlace = setrlimit(RLIMIT_NOFILE, &low) == 0;
        for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
            fillers << fd;
        }
        isInPlace = isInPlace && errno == EMFILE;
    }
    ~DescriptorShortage()
    {
        for (int fd : fillers) {
            ::close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &previous);
    }
    bool isInPlace = false;

private:
    rlimit previous{};
    QList<int> fillers;
};

#endif // DESCRIPTORSHORTAGE_H
