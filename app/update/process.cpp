#include "process.h"

#include "error.h"
#include "text.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessera::app {
namespace {

std::vector<char*> argv(const std::string& path, const std::vector<std::string>& arguments)
{
    std::vector<char*> out;
    out.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : arguments)
        out.push_back(const_cast<char*>(a.c_str()));
    out.push_back(nullptr);
    return out;
}

}  // namespace

void runTool(const std::string& path, const std::vector<std::string>& arguments, const char* domain)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw posixError(errno, "Cannot start " + path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    pid_t pid = 0;
    auto args = argv(path, arguments);
    const int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (err != 0) {
        ::close(pipeFds[0]);
        throw posixError(err, "Cannot start " + path);
    }
    std::string errors;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        errors.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw posixError(errno, "Cannot wait for " + path);
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    if (WIFEXITED(status) && code == 0)
        return;
    std::string message = isValidUtf8(errors) ? trimWhitespace(errors) : std::string();
    if (message.empty())
        message = path + " failed with exit code " + std::to_string(code) + ".";
    throw UpdateError(domain, 1, message);
}

pid_t startDetached(const std::string& path, const std::vector<std::string>& arguments)
{
    pid_t pid = 0;
    auto args = argv(path, arguments);
    const int err = ::posix_spawn(&pid, path.c_str(), nullptr, nullptr, args.data(), environ);
    if (err != 0)
        throw posixError(err, "Cannot start " + path);
    return pid;
}

}  // namespace tessera::app
