#include "platform/ShellOpen.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace zel {

bool ShellOpen(const std::string& target)
{
    // Everything the children need is prepared before the fork: after it, only calls that
    // are safe in a copy of a threaded process are made.
    std::string program = SHELL_OPENER;
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};

    // The opener reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return false;

    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child starts the opener and ends at once, so the opener is
        // adopted by init and never becomes our zombie.
        close(report[0]);
        const pid_t opener = fork();
        if (opener == 0) {
            execvp(argv[0], argv);
            const int error = errno;
            [[maybe_unused]] const ssize_t written = write(report[1], &error, sizeof error);
            _exit(127);
        }
        _exit(opener < 0 ? 1 : 0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

}  // namespace zel
