#include "device_names.h"

#include <set>

namespace winmm {

std::string CapsName(const std::string& name, std::size_t most)
{
    if (name.size() <= most) return name;
    // Never cut a UTF-8 character in two.
    std::size_t end = most;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string TrimmedName(const std::string& name)
{
    return name.substr(0, name.find_last_not_of(' ') + 1);
}

std::string ShownName(std::string_view name)
{
    const std::size_t colon = name.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::string(name);
    const std::string_view client = name.substr(0, colon);
    const std::string_view port = name.substr(colon + 1);
    if (port.size() > client.size() && port.substr(0, client.size()) == client) return std::string(port);
    return std::string(name);
}

void NumberRepeatedNames(std::vector<Device>& devices)
{
    std::set<std::string> shown;
    for (Device& device : devices) {
        std::string name = TrimmedName(CapsName(device.name));
        // Cut names may meet again, and "2- Name" may be another device's name.
        for (int number = 2; shown.count(name) != 0; ++number)
            name = TrimmedName(CapsName(std::to_string(number) + "- " + device.name));
        shown.insert(name);
        device.name = name;
    }
}

}  // namespace winmm
