// Opening a JACK client of ours, on jackd and PipeWire alike.
#pragma once

#include <jack/jack.h>

namespace jackclient {

// jack_client_open (with the server's name when `server` is not null), tried
// again a few times when the server answered and only the client's
// registration failed: PipeWire's libjack fails an open when another client
// leaves while this one registers (it binds the leaving client's objects
// and takes their error for its own). Refusals and a server that does not
// answer fail at once. `status` is the last attempt's.
jack_client_t* Open(const char* name, jack_options_t options, jack_status_t* status, const char* server = nullptr);

}  // namespace jackclient
