#include "device_names.h"

#include <map>

namespace winmm {

std::string CapsName(const std::string& name)
{
    constexpr std::size_t kMost = MAXPNAMELEN - 1;
    if (name.size() <= kMost) return name;
    // Never cut a UTF-8 character in two.
    std::size_t end = kMost;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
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
    std::map<std::string, int> seen;
    for (Device& device : devices) {
        const std::string name = CapsName(device.name);
        const int count = ++seen[name];
        device.name = count == 1 ? name : CapsName(std::to_string(count) + "- " + name);
    }
}

}  // namespace winmm
