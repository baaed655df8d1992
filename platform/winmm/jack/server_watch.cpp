#include "server_watch.h"

#include <chrono>
#include <thread>

namespace jackclient {

namespace {

// Notification thread: whether a new cycle begins within the deadline.
bool CyclesGoOn(jack_client_t* client)
{
    const jack_nframes_t seen = jack_last_frame_time(client);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
        if (jack_last_frame_time(client) != seen) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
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
            const auto* watched = static_cast<ServerWatch*>(arg);
            if (!CyclesGoOn(watched->client)) watched->gone(watched->arg);
        },
        &watch);
}

}  // namespace jackclient
