#include "server_watch.h"

#include <chrono>
#include <thread>

#include "deadline_wait.h"
#include "port_capacity.h"

namespace jackclient {

namespace {

// Notification thread: whether a new cycle begins within the deadline.
bool CyclesGoOn(jack_client_t* client)
{
    const jack_nframes_t seen = jack_last_frame_time(client);
    return winmm::WaitUntil([&] { return jack_last_frame_time(client) != seen; }, std::chrono::seconds(2),
                            std::chrono::milliseconds(1));
}

}  // namespace

void WatchServer(ServerWatch& watch)
{
    jack_on_info_shutdown(
        watch.client,
        [](jack_status_t, const char*, void* arg) {
            const auto* watched = static_cast<ServerWatch*>(arg);
            watched->gone(watched->arg);
        },
        &watch);
    jack_on_shutdown(
        watch.client,
        [](void* arg) {
            // jackd calls it only after the one above, once its notification
            // thread finds the connection closed: told already, and the two
            // seconds of the check would hold up the close of the client.
            if (!OnPipeWire()) return;
            const auto* watched = static_cast<ServerWatch*>(arg);
            if (!CyclesGoOn(watched->client)) watched->gone(watched->arg);
        },
        &watch);
}

}  // namespace jackclient
