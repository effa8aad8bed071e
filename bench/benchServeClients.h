/* benchServeClients.h: raw-mode clients of the network server (canServe)
 * for the benchmarks that measure what a client attached costs: one
 * client a bus, and a thread that reads them all and counts the frames. */
#ifndef INC_benchServeClients_H
#define INC_benchServeClients_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace benchserve {

struct Clients {
    std::vector<int> fds;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> frames{0};

    /* the server's greeting or reply, read whole: nothing else comes
     * before the client's next command */
    static bool expect(int fd, const char *reply)
    {
        char text[64] = {};
        const ssize_t n = recv(fd, text, sizeof text - 1, 0);
        return n > 0 && std::strcmp(text, reply) == 0;
    }

    bool attach(int port, const std::vector<const char *> &buses)
    {
        for (const char *bus : buses) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(static_cast<std::uint16_t>(port));
            at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) return false;
            fds.push_back(fd);
            const std::string open = std::string("< open ") + bus + " >";
            if (!expect(fd, "< hi >") || send(fd, open.data(), open.size(), 0) < 0 || !expect(fd, "< ok >") ||
                send(fd, "< rawmode >", 11, 0) < 0 || !expect(fd, "< ok >"))
                return false;
        }
        reader = std::thread([this] { read(); });
        return true;
    }

    void read()
    {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN, 0});
        std::vector<char> text(1 << 16);
        while (!stop.load(std::memory_order_relaxed)) {
            if (poll(polled.data(), polled.size(), 50) <= 0) continue;
            for (pollfd &p : polled) {
                if (!(p.revents & POLLIN)) continue;
                const ssize_t n = recv(p.fd, text.data(), text.size(), MSG_DONTWAIT);
                /* every message ends in '>'; in raw mode on a quiet
                 * controller they are all frames */
                if (n > 0) frames.fetch_add(static_cast<std::uint32_t>(std::count(text.data(), text.data() + n, '>')));
            }
        }
    }

    ~Clients()
    {
        stop = true;
        if (reader.joinable()) reader.join();
        for (int fd : fds) close(fd);
    }
};

/* A loopback port free when asked. */
inline int freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    const bool bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) == 0 &&
                       getsockname(fd, reinterpret_cast<sockaddr *>(&at), &size) == 0;
    if (fd >= 0) close(fd);
    return bound ? ntohs(at.sin_port) : 0;
}

} // namespace benchserve

#endif /* INC_benchServeClients_H */
