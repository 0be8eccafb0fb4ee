/* The C floor of the side-by-side benchmark: the least a program can do to
 * poll the instrument as Orvalle does. A timerfd every 30 ms writes the
 * request "t" to the line, epoll wakes on the reply and reads it, and two
 * more timerfds tick at 125 ms and 1 s (the sampling and readout periods)
 * doing next to nothing. Runs until killed.
 *
 *   floor_poller DEVICE
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <unistd.h>

static volatile sig_atomic_t stop;
static void onSignal(int sig)
{
    (void)sig;
    stop = 1;
}

static int periodic(long ms)
{
    int fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    struct itimerspec its = {{ms / 1000, (ms % 1000) * 1000000L}, {ms / 1000, (ms % 1000) * 1000000L}};
    if (fd < 0 || timerfd_settime(fd, 0, &its, NULL) < 0) {
        perror("floor_poller: timerfd");
        exit(1);
    }
    return fd;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: floor_poller DEVICE\n");
        return 2;
    }
    int line = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (line < 0) {
        fprintf(stderr, "floor_poller: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    struct termios tio;
    if (tcgetattr(line, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B9600);
        tcsetattr(line, TCSANOW, &tio);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onSignal;
    sigaction(SIGTERM, &sa, NULL);
    sigaction(SIGINT, &sa, NULL);

    int ep = epoll_create1(EPOLL_CLOEXEC);
    int poll30 = periodic(30), tick125 = periodic(125), tick1s = periodic(1000);
    int fds[] = {line, poll30, tick125, tick1s};
    for (int i = 0; i < 4; ++i) {
        struct epoll_event ev = {.events = EPOLLIN, .data.fd = fds[i]};
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
    }
    unsigned long replies = 0, ticks = 0;
    double mean = 0;
    while (!stop) {
        struct epoll_event evs[4];
        int n = epoll_wait(ep, evs, 4, -1);
        for (int i = 0; i < n; ++i) {
            int fd = evs[i].data.fd;
            if (fd == line) {
                char buf[256];
                ssize_t got = read(line, buf, sizeof buf);
                if (got > 0) {
                    ++replies;
                    mean = mean * 0.9 + 0.1 * (buf[0] - '0');
                }
                continue;
            }
            uint64_t expirations;
            if (read(fd, &expirations, sizeof expirations) != sizeof expirations)
                continue;
            if (fd == poll30) {
                if (write(line, "t", 1) < 0 && errno != EAGAIN)
                    stop = 1;
            } else {
                ++ticks;
            }
        }
    }
    printf("floor_poller: %lu replies, %lu ticks (%.1f)\n", replies, ticks, mean);
    return 0;
}
