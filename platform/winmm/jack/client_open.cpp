/*
 * Opens a client in at most three attempts, with the status bits, cleared before each one,
 * deciding whether another is worth making.
 */
#include "client_open.h"

namespace jackclient {

jack_client_t* Open(const char* name, jack_options_t options, jack_status_t* status, const char* server)
{
    constexpr int kAttempts = 3;
    const auto withServer = static_cast<jack_options_t>(options | (server != nullptr ? JackServerName : 0));
    jack_client_t* client = nullptr;
    for (int attempt = 0; attempt < kAttempts && client == nullptr; ++attempt) {
        *status = {};
        client = server != nullptr ? jack_client_open(name, withServer, status, server)
                                   : jack_client_open(name, withServer, status);
        // JackInitFailure alone earns a retry; beside JackServerFailed, JackServerError or
        // JackNameNotUnique it ends the loop at once.
        const bool registrationOnly = (*status & JackInitFailure) != 0 &&
                                      (*status & (JackServerFailed | JackServerError | JackNameNotUnique)) == 0;
        if (!registrationOnly) break;
    }
    return client;
}

}  // namespace jackclient
