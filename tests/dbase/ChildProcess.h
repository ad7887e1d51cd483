#pragma once
// Runs part of a test in a forked child, for what a test must not do to its own process:
// give up root's rights, or mount file systems in a mount namespace of its own.
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>

namespace dbase::test {

// Runs body in a child process and returns the text body returned there (by convention
// empty when all went well), or a note when the child died before it could answer.
inline std::string inChildProcess(const std::function<std::string()>& body)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return "fork failed";
    }
    if (pid == 0) {
        ::close(fds[0]);
        std::string why;
        try {
            why = body();
        } catch (const std::exception& e) {
            why = std::string("exception: ") + e.what();
        }
        for (std::size_t done = 0; done < why.size();) {
            const ssize_t n = ::write(fds[1], why.data() + done, why.size() - done);
            if (n <= 0)
                ::_exit(2);
            done += std::size_t(n);
        }
        ::_exit(0); // no destructors, no gtest teardown in the child
    }
    ::close(fds[1]);
    std::string why;
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        why.append(buf, std::size_t(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? why : "the child failed: " + why;
}

// In a child: gives up root's right to write any file by becoming nobody (user and group
// 65534, no supplementary groups). Returns why not, empty when it did.
inline std::string becomeNobody()
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
        return "could not become nobody";
    return {};
}

} // namespace dbase::test
