#ifndef UNIQUEFD_H
#define UNIQUEFD_H

// Owns one file descriptor and closes it once: when it is destroyed, reset or assigned
// over. Move-only, so that exactly one owner can close it. The closing done by the
// destructor and reset() keeps errno, so a cause read after an owner went out of scope is
// still the failure's; close() is for the owner that needs to know whether the close
// itself failed (a written file can report a late write error there).
class UniqueFd
{
public:
    UniqueFd() = default;
    // Takes fd; a negative value is an empty owner.
    explicit UniqueFd(int fd);
    ~UniqueFd();
    UniqueFd(UniqueFd &&other) noexcept;
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    // The descriptor, or -1 when empty. It stays owned here.
    int get() const { return descriptor; }
    bool isValid() const { return descriptor >= 0; }
    // Gives the descriptor up without closing it: the caller closes it now.
    int release();
    // Closes the descriptor held, if any, and takes fd (-1: stays empty).
    void reset(int fd = -1);
    // Closes now; false (errno set) when close() failed. Empty afterwards either way, and
    // true when there was nothing to close.
    bool close();

private:
    int descriptor = -1;
};

#endif // UNIQUEFD_H
