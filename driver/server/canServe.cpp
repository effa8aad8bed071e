/* canServe.cpp: canServe, canServeStop and canServeStats, and the
 * server's thread: the socketcand protocol on one TCP port, for every bus
 * of the IOC by its name.
 *
 * One thread serves the listening socket and every client with poll(),
 * every socket non-blocking: it never waits on a client, and the frame
 * paths never wait on it (canServeFeed.h). It wakes at least every 10 ms
 * to move what the rings hold to the sockets (the producers never signal
 * it: a signal takes the event's lock).
 *
 * Safe by default: the loopback address unless another is given,
 * read-only unless the mode is rw, at most a few clients, each message at
 * most messageLimit bytes; every refusal, close and drop is counted and
 * printed by canServeStats. canServeStop, and the IOC's exit, close every
 * connection. */
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include <epicsExit.h>

#include "canSay.h"
#include "canServeServer.h"
#include "t810Device.h"
#include "t810Guard.h"

namespace t810 {
namespace serve {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

} // namespace serve
} // namespace t810

namespace {

using namespace t810::serve;

constexpr int defaultPort = 29536;
constexpr unsigned defaultClients = 4;
constexpr unsigned clientsLimit = 16;
constexpr double pollSeconds = 0.01;
constexpr size_t readChunk = 1024;
/* what the kernel keeps for a client that does not read: a few hundred
 * frames, not megabytes */
constexpr int socketBuffer = 16384;
constexpr double stopSeconds = 5.0;
/* how long a connection being closed may take to read its last reply */
constexpr double lingerSeconds = 1.0;

epicsThreadOnceId once = EPICS_THREAD_ONCE_INIT;
epicsMutexId startLock = nullptr;   /* running, and canServeStats' reads */
Server *running = nullptr;

void stopAtExit(void *);

void makeLock(void *)
{
    startLock = epicsMutexCreate();
    if (startLock) epicsAtExit(stopAtExit, nullptr);
}

/* ---- the server's thread ------------------------------------------------ */

void closeClient(Server &s, Client &c)
{
    close(c.fd);
    clientClosed(s, c);
}

void acceptOne(Server &s)
{
    sockaddr_in peer = {};
    socklen_t size = sizeof peer;
    const int fd = accept4(s.listenFd, reinterpret_cast<sockaddr *>(&peer), &size,
                           SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    Client *slot = nullptr;
    for (unsigned i = 0; i < s.maxClients && !slot; ++i)
        if (s.client[i].fd < 0) slot = &s.client[i];
    if (!slot) {
        char text[80];
        const int n = snprintf(text, sizeof text, "< error too many clients: at most %u >", s.maxClients);
        if (n > 0) (void)!send(fd, text, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        close(fd);
        bump(s.tally.refusedFull);
        return;
    }
    const int one = 1, buffer = socketBuffer;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    char name[48], address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    snprintf(name, sizeof name, "%s:%u", address, static_cast<unsigned>(ntohs(peer.sin_port)));
    bump(s.tally.accepted);
    clientOpened(s, *slot, fd, name);
}

/* false once the connection is to be closed */
bool readFrom(Server &s, Client &c, double time)
{
    char bytes[readChunk];
    const ssize_t got = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got == 0) return false;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    clientRead(s, c, bytes, static_cast<size_t>(got), time);
    return true;
}

/* false once the connection is to be closed */
bool flush(Client &c)
{
    size_t done = 0;
    while (done < c.outLength) {
        const ssize_t n = send(c.fd, c.out + done, c.outLength - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    memmove(c.out, c.out + done, c.outLength - done);
    c.outLength -= done;
    return true;
}

/* A connection being closed: once its last reply is out, our side is
 * shut and what the client still sends read and dropped, until it closes
 * too or its time is up; false then. */
bool closing(Client &c, short events, double time)
{
    if (c.closeBy == 0) c.closeBy = time + lingerSeconds;
    if (time > c.closeBy) return false;
    if (!c.lingering) {
        if (c.outLength != 0) return true;
        shutdown(c.fd, SHUT_WR);
        c.lingering = true;
    }
    if (!(events & (POLLIN | POLLHUP))) return true;
    char bytes[readChunk];
    const ssize_t got = recv(c.fd, bytes, sizeof bytes, MSG_DONTWAIT);
    return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR));
}

void serveThread(void *arg)
{
    Server &s = *static_cast<Server *>(arg);
    pollfd fds[1 + clientsLimit];
    Client *of[1 + clientsLimit];
    while (!loadAcquire(s.stop)) {
        double time = now();
        double wait = pollSeconds;
        nfds_t n = 0;
        fds[n] = {s.listenFd, POLLIN, 0};
        of[n++] = nullptr;
        for (unsigned i = 0; i < s.maxClients; ++i) {
            Client &c = s.client[i];
            if (c.fd < 0) continue;
            const double due = clientNextDue(c, time);
            if (due < wait) wait = due;
            /* a closing client's input waits until its reply is out */
            fds[n] = {c.fd, static_cast<short>(c.closing && !c.lingering ? 0 : POLLIN), 0};
            if (c.outLength) fds[n].events |= POLLOUT;
            of[n++] = &c;
        }
        poll(fds, n, static_cast<int>(wait * 1000) + 1);
        time = now();
        if (fds[0].revents & POLLIN) acceptOne(s);
        for (nfds_t i = 1; i < n; ++i) {
            Client &c = *of[i];
            const short events = fds[i].revents;
            bool open = !(events & (POLLERR | POLLNVAL));
            if (open && !c.closing && (events & (POLLIN | POLLHUP))) open = readFrom(s, c, time);
            if (open && !c.lingering) {
                clientService(s, c, time);
                open = flush(c);
            }
            if (open && c.closing) open = closing(c, c.lingering ? events : 0, time);
            if (!open) closeClient(s, c);
        }
    }
    for (unsigned i = 0; i < s.maxClients; ++i)
        if (s.client[i].fd >= 0) closeClient(s, s.client[i]);
    close(s.listenFd);
    feedPublish(nullptr);
    feedQuiesce();
    epicsEventSignal(s.finished);
}

/* ---- start and stop ----------------------------------------------------- */

void destroy(Server *s)
{
    if (s->client) {
        for (unsigned i = 0; i < s->maxClients; ++i) s->client[i].~Client();
        free(s->client);
    }
    if (s->feed.client) {
        for (unsigned i = 0; i < s->feed.clients; ++i) s->feed.client[i].~ClientFeed();
        free(s->feed.client);
    }
    if (s->lock) epicsMutexDestroy(s->lock);
    if (s->finished) epicsEventDestroy(s->finished);
    free(s);
}

Server *make(unsigned maxClients)
{
    Server *s = static_cast<Server *>(calloc(1, sizeof(Server)));
    if (!s) return nullptr;
    s->listenFd = -1;
    s->maxClients = maxClients;
    s->lock = epicsMutexCreate();
    s->finished = epicsEventCreate(epicsEventEmpty);
    s->client = static_cast<Client *>(calloc(maxClients, sizeof(Client)));
    s->feed.client = static_cast<ClientFeed *>(calloc(maxClients, sizeof(ClientFeed)));
    if (!s->lock || !s->finished || !s->client || !s->feed.client) {
        if (s->client) free(s->client);
        if (s->feed.client) free(s->feed.client);
        s->client = nullptr;
        s->feed.client = nullptr;
        destroy(s);
        return nullptr;
    }
    s->feed.clients = maxClients;
    for (unsigned i = 0; i < maxClients; ++i) {
        new (&s->feed.client[i]) ClientFeed();
        new (&s->client[i]) Client();
        s->client[i].fd = -1;
        s->client[i].feed = &s->feed.client[i];
    }
    return s;
}

/* The listening socket; -1 with errno. */
int listenOn(const in_addr &address, int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<epicsUInt16>(port));
    at.sin_addr = address;
    if (bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(fd, 8) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

/* Under startLock; the running server's thread ended and it freed. */
bool stopRunning()
{
    Server *s = running;
    storeRelease(s->stop, 1);
    if (epicsEventWaitWithTimeout(s->finished, stopSeconds) != epicsEventWaitOK) return false;
    running = nullptr;
    destroy(s);
    return true;
}

void stopAtExit(void *)
{
    MutexGuard guard(startLock);
    if (running) stopRunning();
}

bool haveLock()
{
    epicsThreadOnce(&once, makeLock, nullptr);
    return startLock != nullptr;
}

void listBuses()
{
    const char *separator = "";
    for (t810Device *bus = t810::pt810First; bus; bus = bus->next) {
        printf("%s%s", separator, bus->busName);
        separator = ", ";
    }
    if (!*separator) printf("(no bus yet)");
}

const char usage[] = "the form: canServe port [address] [ro|rw] [clients]";

} // namespace

extern "C" epicsInt32 canServe(int port, const char *address, const char *mode, int clients)
{
    if (port == 0) port = defaultPort;
    if (port < 1 || port > 65535) {
        t810::sayStatus("canServe", EINVAL, "port %d is not 1 to 65535 (0: %d); %s", port,
                        defaultPort, usage);
        return EINVAL;
    }
    if (!address || !*address) address = "127.0.0.1";
    in_addr at;
    if (inet_pton(AF_INET, address, &at) != 1) {
        t810::sayStatus("canServe", EINVAL,
                        "address '%s' is not an IPv4 address such as 127.0.0.1 (names are not "
                        "looked up); %s", address, usage);
        return EINVAL;
    }
    bool readWrite = false;
    if (mode && *mode && strcmp(mode, "ro") != 0) {
        if (strcmp(mode, "rw") != 0) {
            t810::sayStatus("canServe", EINVAL,
                            "mode '%s' is not ro (read-only, the default) or rw (clients may "
                            "send); %s", mode, usage);
            return EINVAL;
        }
        readWrite = true;
    }
    if (clients == 0) clients = defaultClients;
    if (clients < 1 || clients > static_cast<int>(clientsLimit)) {
        t810::sayStatus("canServe", EINVAL, "clients %d is not 1 to %u (0: %u); %s", clients,
                        clientsLimit, defaultClients, usage);
        return EINVAL;
    }
    if (!haveLock()) {
        t810::sayStatus("canServe", ENOMEM, "no lock for the server");
        return ENOMEM;
    }
    MutexGuard guard(startLock);
    if (running) {
        t810::sayStatus("canServe", EBUSY, "a server runs on %s:%d; canServeStop ends it",
                        running->address, running->port);
        return EBUSY;
    }
    Server *s = make(static_cast<unsigned>(clients));
    if (!s) {
        t810::sayStatus("canServe", ENOMEM, "no memory for %d clients", clients);
        return ENOMEM;
    }
    s->listenFd = listenOn(at, port);
    if (s->listenFd < 0) {
        const epicsInt32 status = errno;
        t810::sayStatus("canServe", status, "cannot listen on %s:%d: %s", address, port,
                        strerror(status));
        destroy(s);
        return status;
    }
    snprintf(s->address, sizeof s->address, "%s", address);
    s->port = port;
    s->readWrite = readWrite;
    feedPublish(&s->feed);
    if (!epicsThreadCreate("canServe", epicsThreadPriorityLow,
                           epicsThreadGetStackSize(epicsThreadStackMedium), serveThread, s)) {
        feedPublish(nullptr);
        feedQuiesce();
        close(s->listenFd);
        destroy(s);
        t810::sayStatus("canServe", ENOMEM, "no thread for the server");
        return ENOMEM;
    }
    running = s;
    printf("canServe: serving ");
    listBuses();
    printf(" on %s:%d, %s, at most %d clients\n", address, port,
           readWrite ? "read-write" : "read-only", clients);
    if ((ntohl(at.s_addr) >> 24) != 127)
        printf("canServe: warning: %s is reachable from other hosts; whoever reaches port %d can "
               "%s the buses\n", address, port, readWrite ? "watch and drive" : "watch");
    fflush(stdout);
    return 0;
}

extern "C" epicsInt32 canServeStop(void)
{
    if (!haveLock()) return ENOMEM;
    MutexGuard guard(startLock);
    if (!running) {
        printf("canServeStop: no server runs\n");
        fflush(stdout);
        return 0;
    }
    const int port = running->port;
    if (!stopRunning()) {
        t810::sayStatus("canServeStop", ETIMEDOUT, "the server's thread did not end within %.0f s",
                        stopSeconds);
        return ETIMEDOUT;
    }
    printf("canServeStop: port %d closed, every connection with it\n", port);
    fflush(stdout);
    return 0;
}

extern "C" epicsInt32 canServeStats(void)
{
    if (!haveLock()) return ENOMEM;
    MutexGuard guard(startLock);
    Server *s = running;
    if (!s) {
        printf("canServeStats: no server runs (%s)\n", usage);
        fflush(stdout);
        return 0;
    }
    const Tally &t = s->tally;
    unsigned connected = 0;
    {
        MutexGuard clients(s->lock);
        for (unsigned i = 0; i < s->maxClients; ++i) connected += s->client[i].fd >= 0;
    }
    printf("canServe on %s:%d, %s: %u of %u clients connected\n", s->address, s->port,
           s->readWrite ? "read-write" : "read-only", connected, s->maxClients);
    printf("  connections: %u accepted, %u refused (all %u clients connected)\n", seen(t.accepted),
           seen(t.refusedFull), s->maxClients);
    printf("  closed: %u message too long, %u not the protocol, %u not reading its replies, "
           "%u unknown bus\n", seen(t.closedOverlong), seen(t.closedNotProtocol),
           seen(t.closedNotReading), seen(t.closedUnknownBus));
    printf("  commands refused: %u (%u sends read-only, %u frames the bus did not take)\n",
           seen(t.commandsRefused), seen(t.sendsReadOnly), seen(t.sendsNotTaken));
    printf("  frames: %u to clients, %u dropped (a client's queue full)\n", seen(t.framesOut),
           seen(t.framesDropped));
    MutexGuard clients(s->lock);
    for (unsigned i = 0; i < s->maxClients; ++i) {
        const Client &c = s->client[i];
        if (c.fd < 0) continue;
        printf("  client %s: %s%s%s mode, %u frames to it, %u dropped, %u commands refused\n",
               c.peer, c.bus ? c.bus->busName : "", c.bus ? " " : "", modeName(c.mode),
               seen(c.tally.framesOut), seen(c.tally.dropped), seen(c.tally.refused));
    }
    fflush(stdout);
    return 0;
}
