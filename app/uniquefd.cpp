#include "app/uniquefd.h"

#include <cerrno>
#include <unistd.h>

UniqueFd::UniqueFd(int fd)
    : descriptor(fd < 0 ? -1 : fd)
{ }

UniqueFd::~UniqueFd()
{
    reset();
}

UniqueFd::UniqueFd(UniqueFd &&other) noexcept
    : descriptor(other.release())
{ }

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release()
{
    const int fd = descriptor;
    descriptor = -1;
    return fd;
}

void UniqueFd::reset(int fd)
{
    const int kept = errno;
    // The descriptor is given up whatever close() says: on Linux it is closed even when
    // close() fails, and closing it again could close a number reused meanwhile.
    if (descriptor >= 0 && descriptor != fd) {
        ::close(descriptor);
    }
    descriptor = fd < 0 ? -1 : fd;
    errno = kept;
}

bool UniqueFd::close()
{
    const int fd = release();
    return fd < 0 || ::close(fd) == 0;
}
