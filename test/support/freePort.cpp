// freePort.cpp: ports for the test IOCs' Channel Access servers.
#include "support/freePort.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace cantest {

namespace {

// A port nothing listens on at the moment, as the kernel picks one: for a
// machine whose ephemeral range leaves no room below it.
int kernelPort()
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Whether the port can be bound on every interface for that kind of socket.
bool portFree(int type, int port)
{
    int fd = socket(AF_INET, type, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool free = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

}  // namespace

int freePort()
{
    int low = 0;
    if (std::FILE *range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d", &low) != 1)
            low = 0;
        std::fclose(range);
    }
    if (low <= 11000)
        return kernelPort();
    static std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> port(10000, low - 1);
    for (int tries = 0; tries < 200; ++tries) {
        const int p = port(pick);
        if (portFree(SOCK_STREAM, p) && portFree(SOCK_DGRAM, p))
            return p;
    }
    return 0;
}

void useOwnCaPorts()
{
    if (!std::getenv("EPICS_CA_SERVER_PORT"))
        if (const int server = freePort())
            setenv("EPICS_CA_SERVER_PORT", std::to_string(server).c_str(), 1);
    if (!std::getenv("EPICS_CA_REPEATER_PORT")) {
        const char *server = std::getenv("EPICS_CA_SERVER_PORT");
        int repeater = freePort();
        if (server && repeater == std::atoi(server))
            repeater = freePort();
        if (repeater)
            setenv("EPICS_CA_REPEATER_PORT", std::to_string(repeater).c_str(), 1);
    }
}

}  // namespace cantest
