// Telling a JACK client that its server went away, on jackd and PipeWire
// alike.
#pragma once

#include <jack/jack.h>

namespace jackclient {

// Who to tell: `gone(arg)` runs once the server of `client` went away.
struct ServerWatch {
    jack_client_t* client = nullptr;
    void (*gone)(void* arg) = nullptr;
    void* arg = nullptr;
};

// Registers the shutdown callbacks of watch.client (not active yet). The
// watch must stay in place as long as the client is open.
//
// jackd calls only the callback with a reason when both are set (and the
// plain one after it, once the connection is closed). PipeWire
// 0.3 calls only the plain one, and calls it for every error on its
// connection, also for one that leaves the connection standing (a port of
// another client that went away while this client looked at it). There
// the report counts only once no cycle has begun for two seconds after it:
// a server that still runs still runs cycles.
void WatchServer(ServerWatch& watch);

}  // namespace jackclient
