/* lumacor-bench-c-master: the least a master can do to poll the unit, the floor of the monitor's
 * CPU time. Plain C on termios and poll(), no toolkit, no decoding, no screen.
 *
 *   lumacor-bench-c-master --port DEVICE [--vmin] REQUEST-HEX REPLY-LENGTH [REQUEST-HEX ...]
 *
 * Sends the requests in turn, one a second on an absolute clock, and collects each reply until
 * it holds REPLY-LENGTH bytes or the line has been silent for 500 ms. Without --vmin it waits in
 * poll() for each byte as it arrives and reads what is there (on a line that hands over one byte
 * at a time, one return from poll() and one read() a byte), as a simple master such as mbpoll
 * does. With --vmin, VMIN is set to the bytes still missing before each wait (VTIME 0), so that
 * poll() returns only once they are all there: the kernel still wakes the process's wait at
 * every byte, but the wait goes back to sleep inside the kernel without returning.
 * Runs until it is ended; a failure of the line ends it with status 1. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kMaxRequests = 4, kMaxFrame = 64, kSilenceMs = 500 };

struct Request {
    unsigned char bytes[kMaxFrame];
    size_t length;
    size_t replyLength;
};

static int Fail(const char* what) {
    fprintf(stderr, "lumacor-bench-c-master: %s: %s\n", what, strerror(errno));
    return 1;
}

static int ParseHex(const char* text, struct Request* request) {
    const size_t digits = strlen(text);
    if (digits == 0 || digits % 2 != 0 || digits / 2 > kMaxFrame) {
        return 0;
    }
    for (size_t i = 0; i < digits / 2; ++i) {
        unsigned value = 0;
        if (sscanf(text + 2 * i, "%2x", &value) != 1) {
            return 0;
        }
        request->bytes[i] = (unsigned char)value;
    }
    request->length = digits / 2;
    return 1;
}

/* 1200 bit/s, 8 data bits, mark parity, 1 stop bit, raw. */
static int SetLine(int fd) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) {
        return -1;
    }
    cfmakeraw(&line);
    cfsetispeed(&line, B1200);
    cfsetospeed(&line, B1200);
    line.c_cflag |= CLOCAL | CREAD | PARENB | PARODD | CMSPAR;
    line.c_cflag &= ~(tcflag_t)CSTOPB;
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, &line);
}

static int SetVmin(int fd, size_t bytes) {
    struct termios line;
    if (tcgetattr(fd, &line) != 0) {
        return -1;
    }
    line.c_cc[VMIN] = (cc_t)(bytes > 255 ? 255 : bytes);
    return tcsetattr(fd, TCSANOW, &line);
}

/* Reads one reply of `expected` bytes; returns 0, or -1 when the line failed. */
static int Collect(int fd, size_t expected, int vmin) {
    unsigned char reply[kMaxFrame * 4];
    size_t received = 0;
    while (received < expected) {
        if (vmin && SetVmin(fd, expected - received) != 0) {
            return -1;
        }
        struct pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, kSilenceMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (readable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return -1;
        }
        if (ready == 0) {
            return 0; /* silent: the reply is short or missing */
        }
        const ssize_t count = read(fd, reply + received, sizeof reply - received);
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return -1;
        }
        received += count > 0 ? (size_t)count : 0;
    }
    return 0;
}

static void AddMs(struct timespec* at, long ms) {
    at->tv_nsec += ms * 1000000L;
    at->tv_sec += at->tv_nsec / 1000000000L;
    at->tv_nsec %= 1000000000L;
}

int main(int argc, char** argv) {
    const char* device = NULL;
    int vmin = 0;
    struct Request requests[kMaxRequests];
    size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            device = argv[++i];
        } else if (strcmp(argv[i], "--vmin") == 0) {
            vmin = 1;
        } else if (i + 1 < argc && count < kMaxRequests && ParseHex(argv[i], &requests[count])) {
            requests[count++].replyLength = strtoul(argv[++i], NULL, 10);
        } else {
            fprintf(stderr, "lumacor-bench-c-master: unexpected argument \"%s\"\n", argv[i]);
            return 2;
        }
    }
    if (device == NULL || count == 0) {
        fprintf(stderr,
                "usage: lumacor-bench-c-master --port DEVICE [--vmin] "
                "REQUEST-HEX REPLY-LENGTH ...\n");
        return 2;
    }
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Fail(device);
    }
    if (SetLine(fd) != 0) {
        return Fail("line settings");
    }
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    AddMs(&next, 1000);
    for (size_t turn = 0;; turn = (turn + 1) % count) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
        AddMs(&next, 1000);
        tcflush(fd, TCIFLUSH);
        const struct Request* request = &requests[turn];
        if (write(fd, request->bytes, request->length) != (ssize_t)request->length) {
            return Fail("write");
        }
        if (Collect(fd, request->replyLength, vmin) != 0) {
            return Fail("read");
        }
    }
}
