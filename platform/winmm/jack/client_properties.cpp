#include "client_properties.h"

#include <cstdlib>
#include <mutex>

namespace jackclient {

namespace {

std::string_view Trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

}  // namespace

std::string MergedProperties(const char* user, std::string_view ours)
{
    std::string_view given = Trimmed(user != nullptr ? user : "");
    // PipeWire reads either one object or bare key = value pairs; inside an
    // object it reads nothing after the closing brace, so ours go inside.
    if (given.size() >= 2 && given.front() == '{' && given.back() == '}')
        given = Trimmed(given.substr(1, given.size() - 2));
    std::string merged = "{ ";
    merged += given;
    if (!given.empty()) merged += ' ';
    merged += ours;
    merged += " }";
    return merged;
}

void AskForVerbatimMidi()
{
    // PIPEWIRE_PROPS is the one way a program gives its own client
    // properties to PipeWire's libjack (jack.conf is the user's file). It is
    // set once, before any client of ours opens, and left in place: each
    // change of the environment races with other threads reading it, so
    // setting it once is the least global change that works.
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string merged = MergedProperties(std::getenv("PIPEWIRE_PROPS"), kClientProperties);
        setenv("PIPEWIRE_PROPS", merged.c_str(), 1);
    });
}

}  // namespace jackclient
