/* lumacor-bench-c-master: the leanest master that does the monitor's work on the line, the floor
 * of the monitor's CPU time. Plain C on termios and poll(), no toolkit, no screen.
 *
 *   lumacor-bench-c-master --port DEVICE [--vmin] REQUEST-HEX REPLY-LENGTH [REQUEST-HEX ...]
 *
 * Sends the requests in turn, one a second on an absolute clock, and collects each reply until
 * it holds REPLY-LENGTH bytes or the line has been silent for 500 ms; then checks its CRC and
 * decodes it as the monitor does: a reply of 16-bit values into one text per value, a reply of
 * state bits into the list of the bits set.
 *
 * Without --vmin it waits in poll() for each byte as it arrives and reads what is there (on a
 * line that hands over one byte at a time, one return from poll() and one read() a byte), as
 * the monitor's reader does. With --vmin, VMIN is set to the reply length once a request
 * (VTIME 0), so that poll() returns only once the reply is all there: the kernel still wakes
 * the waiting task at every byte, but the wait goes back to sleep inside the kernel. That is
 * the least any master can cost on such a line.
 *
 * Nothing else wakes it: no timer but the one that starts the next request, no signal handler,
 * no flush of the line (a stale byte fails the CRC like any other fault). On SIGTERM it writes
 * its own CPU clock (utime + stime, to the microsecond) and the replies it took to standard
 * error and ends with status 0; a failure of the line ends it with status 1. */

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

enum { kMaxRequests = 4, kMaxFrame = 64, kSilenceMs = 500, kDataOffset = 3 };

struct Request {
    unsigned char bytes[kMaxFrame];
    size_t length;
    size_t replyLength;
};

/* What the replies decoded to, kept so that the decoding cannot be left out by the compiler. */
static char texts[kMaxFrame / 2][16];
static unsigned statesSet;
static unsigned long goodReplies;
static unsigned long badReplies;
static volatile sig_atomic_t ending;

static int Fail(const char* what) {
    fprintf(stderr, "lumacor-bench-c-master: %s: %s\n", what, strerror(errno));
    return 1;
}

static void OnTerminate(int signal) {
    (void)signal;
    ending = 1;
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

/* CRC-16 of Modbus (polynomial 0xA001 reflected, start 0xFFFF), one table look-up a byte. */
static uint16_t crcTable[256];

static void MakeCrcTable(void) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = (uint16_t)byte;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) ? (uint16_t)((crc >> 1) ^ 0xA001) : (uint16_t)(crc >> 1);
        }
        crcTable[byte] = crc;
    }
}

static int CrcHolds(const unsigned char* frame, size_t length) {
    if (length < 4) {
        return 0;
    }
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i + 2 < length; ++i) {
        crc = (uint16_t)((crc >> 8) ^ crcTable[(crc ^ frame[i]) & 0xFF]);
    }
    return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

/* A reply of values (function 3): each byte pair a number, high byte first, shown in tenths. A
 * reply of states (function 2): every bit set is an entry of the list. */
static void Decode(const unsigned char* frame, size_t length) {
    const unsigned char* data = frame + kDataOffset;
    const size_t dataLength = length - kDataOffset - 2;
    if (frame[1] == 0x03) {
        for (size_t i = 0; i + 1 < dataLength && i / 2 < kMaxFrame / 2; i += 2) {
            const int value = (int16_t)((data[i] << 8) | data[i + 1]);
            snprintf(texts[i / 2], sizeof texts[0], "%d.%d", value / 10, abs(value % 10));
        }
    } else {
        unsigned set = 0;
        for (size_t i = 0; i < dataLength; ++i) {
            for (unsigned bits = data[i]; bits != 0; bits &= bits - 1) {
                ++set;
            }
        }
        statesSet = set;
    }
}

/* 1200 bit/s, 8 data bits, mark parity, 1 stop bit, raw. */
static int SetLine(int fd, struct termios* line) {
    if (tcgetattr(fd, line) != 0) {
        return -1;
    }
    cfmakeraw(line);
    cfsetispeed(line, B1200);
    cfsetospeed(line, B1200);
    line->c_cflag |= CLOCAL | CREAD | PARENB | PARODD | CMSPAR;
    line->c_cflag &= ~(tcflag_t)CSTOPB;
    line->c_cc[VMIN] = 1;
    line->c_cc[VTIME] = 0;
    return tcsetattr(fd, TCSANOW, line);
}

static void AddMs(struct timespec* at, long ms) {
    at->tv_nsec += ms * 1000000L;
    at->tv_sec += at->tv_nsec / 1000000000L;
    at->tv_nsec %= 1000000000L;
}

/* Reads one reply of `expected` bytes, checks and decodes it; returns 0, or -1 when the line
 * failed. The silence is counted from the last byte, as the monitor counts it. */
static int Collect(int fd, size_t expected) {
    unsigned char reply[kMaxFrame * 4];
    size_t received = 0;
    while (received < expected && !ending) {
        struct pollfd readable = {fd, POLLIN, 0};
        const int ready = poll(&readable, 1, kSilenceMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (readable.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return -1;
        }
        if (ready == 0) {
            break; /* silent: the reply is short or missing */
        }
        const ssize_t count = read(fd, reply + received, sizeof reply - received);
        if (count < 0 && errno != EAGAIN && errno != EINTR) {
            return -1;
        }
        received += count > 0 ? (size_t)count : 0;
    }
    if (received == expected && CrcHolds(reply, received)) {
        Decode(reply, received);
        ++goodReplies;
    } else if (!ending) {
        ++badReplies;
    }
    return 0;
}

static void ReportOwnClock(void) {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    const long long us = (long long)usage.ru_utime.tv_sec * 1000000LL + usage.ru_utime.tv_usec +
                         (long long)usage.ru_stime.tv_sec * 1000000LL + usage.ru_stime.tv_usec;
    fprintf(stderr,
            "lumacor-bench-c-master: utime + stime %lld us, %lu good replies, %lu bad "
            "(last values %s, %u states set)\n",
            us, goodReplies, badReplies, texts[0], statesSet);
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
            requests[count].replyLength = strtoul(argv[++i], NULL, 10);
            if (requests[count].replyLength < 5 || requests[count].replyLength > kMaxFrame * 2) {
                fprintf(stderr, "lumacor-bench-c-master: reply length \"%s\" out of range\n",
                        argv[i]);
                return 2;
            }
            ++count;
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
    MakeCrcTable();
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = OnTerminate;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Fail(device);
    }
    struct termios line;
    /* A pseudo-terminal keeps no parity: the settings it holds, read back, are what the VMIN
     * changes start from (asking again for what it dropped fails). */
    if (SetLine(fd, &line) != 0 || tcgetattr(fd, &line) != 0) {
        return Fail("line settings");
    }
    struct timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    AddMs(&next, 1000);
    for (size_t turn = 0; !ending; turn = (turn + 1) % count) {
        while (!ending && clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL) == EINTR) {
        }
        if (ending) {
            break;
        }
        AddMs(&next, 1000);
        const struct Request* request = &requests[turn];
        if (vmin) {
            line.c_cc[VMIN] = (cc_t)request->replyLength;
            if (tcsetattr(fd, TCSANOW, &line) != 0) {
                return Fail("line settings");
            }
        }
        if (write(fd, request->bytes, request->length) != (ssize_t)request->length) {
            return Fail("write");
        }
        if (Collect(fd, request->replyLength) != 0) {
            return Fail("read");
        }
    }
    ReportOwnClock();
    return 0;
}
