#include "files.h"

#include "error.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tessera::app {

void writeFileAtomically(const std::string& path, const std::string& text)
{
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        throw posixError(errno, "Cannot write " + temporary);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int err = errno ? errno : EIO;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw posixError(err, "Cannot write " + temporary);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temporary.c_str());
        throw posixError(err, "Cannot write " + path);
    }
}

}  // namespace tessera::app
