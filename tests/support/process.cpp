/*
 * Spawns a program with its standard streams on pipes, then feeds the input and drains both
 * outputs from a single poll loop. The loop normally ends when both outputs reach end of file;
 * only then is the child waited for and its status turned into an exit code. Failing to create a
 * pipe or to spawn throws, while a program that runs and fails is reported through the result.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

extern char **environ;

namespace lyrotest {

ProcessResult runProcess(const std::string &program, const std::vector<std::string> &args,
                         const std::string &input, const std::string &stdoutPath) {
    int in[2], out[2], err[2];
    // Close-on-exec: a process another thread starts meanwhile must not keep a
    // write end open, or the reads below would wait for it to exit too.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    // The file is opened without O_CREAT, so `stdoutPath` must name something that exists.
    if (stdoutPath.empty())
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&fa, fd);

    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("spawn failed: " + program);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its copies of the child's ends. While it held a write end itself, the reads
    // below would never see end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);

    // Writing to a child that has closed its input would otherwise kill the test process. Ignored,
    // the signal becomes a failed write, which ends the feeding. The setting is process-wide and
    // stays after the return.
    std::signal(SIGPIPE, SIG_IGN);
    ProcessResult result;
    std::size_t fed = 0;
    int infd = in[1];
    if (input.empty()) {
        close(infd);
        infd = -1;
    }
    bool outOpen = stdoutPath.empty(), errOpen = true;
    char buf[65536];
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (infd >= 0) fds[n++] = {infd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == infd) {
                ssize_t w = write(infd, input.data() + fed, input.size() - fed);
                if (w > 0) fed += static_cast<std::size_t>(w);
                if (w < 0 || fed == input.size()) {
                    close(infd);
                    infd = -1;
                }
                continue;
            }
            ssize_t r = read(fds[i].fd, buf, sizeof buf);
            std::string &target = fds[i].fd == out[0] ? result.out : result.err;
            if (r > 0) {
                target.append(buf, static_cast<std::size_t>(r));
            } else {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (infd >= 0) close(infd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal maps to 128 plus its number, as shells report it: SIGKILL (9) gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

} // namespace lyrotest
