// freePort.h: ports for the test IOCs' Channel Access servers.
#ifndef INC_support_freePort_H
#define INC_support_freePort_H

namespace cantest {

// A port free for TCP and UDP (the CA server takes both), picked at random
// below the kernel's ephemeral range: the kernel never gives one of those
// to a client's socket (another test's CA clients), so it stays free until
// the IOC binds it unless another test picks the same. Where the range
// leaves no room below it, one the kernel picks. 0: none.
int freePort();

// EPICS_CA_SERVER_PORT (and the repeater's) for an IOC in this process,
// unless the environment names them: test IOCs running at once would all
// take the default port, and the framework's server falls back to a port
// of the kernel's, whose listen can then fail (the server suspends itself
// and iocInit waits for good).
void useOwnCaPorts();

}  // namespace cantest

#endif
