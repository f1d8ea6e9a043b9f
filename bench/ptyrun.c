/* Runs a program on a pseudo terminal of 80 columns and 25 rows, as on a user's terminal,
 * and reads everything it writes there as fast as it comes (a terminal that keeps up with
 * any output), answering its question for the cursor position (ESC [ 6 n) with the first
 * column of the bottom row, as a terminal at a fresh prompt does; prints the seconds the run took, and with -b the bytes the terminal received.
 *
 *   ptyrun [-b] PROGRAM [ARGUMENT...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
    int showBytes = 0, first = 1;
    if (argc > 1 && strcmp(argv[1], "-b") == 0) showBytes = 1, first = 2;
    if (first >= argc) {
        fprintf(stderr, "usage: ptyrun [-b] PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    struct winsize size = {25, 80, 0, 0};
    int master = -1;
    double start = Now();
    pid_t pid = forkpty(&master, NULL, NULL, &size);
    if (pid < 0) {
        perror("forkpty");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[first], argv + first);
        _exit(127);
    }
    static const char Query[] = "\x1b[6n", Answer[] = "\x1b[25;1R";
    char buffer[65536];
    long long bytes = 0;
    size_t matched = 0; /* bytes of the query seen at the end of the output so far */
    for (;;) {
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            bytes += n;
            for (ssize_t i = 0; i < n; ++i) {
                if (buffer[i] == Query[matched])
                    ++matched;
                else
                    matched = buffer[i] == Query[0] ? 1 : 0;
                if (matched == sizeof Query - 1) {
                    matched = 0;
                    if (write(master, Answer, sizeof Answer - 1) < 0) {}
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; /* EIO: the program and its children have closed the terminal */
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = Now() - start;
    close(master);
    if (showBytes)
        printf("%.3f %lld\n", seconds, bytes);
    else
        printf("%.3f\n", seconds);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
