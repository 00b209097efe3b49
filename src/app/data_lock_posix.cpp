#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "afk/app/data_lock.hpp"

namespace afk::app {

Result<DataDirLock> DataDirLock::take(const std::filesystem::path& dir, DataDirUser user) {
    const std::filesystem::path file = dir / kDataLockFile;
    // Released by the kernel when the process ends, however it ends; not
    // handed to the programs it starts.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return fail(file.string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        char holder[64];
        const ssize_t n = ::pread(fd, holder, sizeof holder, 0);
        ::close(fd);
        if (err != EWOULDBLOCK) return fail(file.string() + ": " + std::strerror(err));
        return fail(data_lock_refusal(
            dir, std::string_view(holder, n > 0 ? static_cast<std::size_t>(n) : 0)));
    }
    // Only for the next one's message: a failure here leaves the lock held.
    const std::string line = data_lock_holder(user, static_cast<std::uint64_t>(::getpid()));
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, line.data(), line.size(), 0);
    return DataDirLock(fd);
}

DataDirLock::~DataDirLock() {
    if (handle_ != kNone) ::close(static_cast<int>(handle_));
}

}  // namespace afk::app
