// Runs a check in a child process as the user "nobody" when the test runs as
// root, who reads and writes anything regardless of permission bits.
#pragma once

#include <functional>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace obrelle::testing {

constexpr int kNobodyUnavailable = 125;

// The child's exit status: what `check` returned (0..124), or
// kNobodyUnavailable when root could not become "nobody"; -1 if it died.
inline int asOrdinaryUser(const std::function<int()>& check)
{
    const pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            _exit(kNobodyUnavailable);
        _exit(check());
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace obrelle::testing
