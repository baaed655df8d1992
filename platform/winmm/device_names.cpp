#include "device_names.h"

#include <algorithm>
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

namespace {

std::string BaseName(const Device& device)
{
    return TrimmedName(CapsName(device.name));
}

std::string NumberedName(const Device& device, int number)
{
    if (number == 1) return BaseName(device);
    return TrimmedName(CapsName(std::to_string(number) + "- " + device.name));
}

const std::string& UnitOf(const Device& device)
{
    return device.unit.empty() ? device.id : device.unit;
}

// The most departed units remembered under one name: enough for any rig,
// and bounded however many strangers come and go.
constexpr std::size_t kMostRemembered = 64;

}  // namespace

void TwinNumbers::Number(std::vector<Device>& devices)
{
    // Each device's number, decided per name: first the units present last
    // time keep theirs, then returning units take theirs back where no
    // present twin holds it, then the rest take the lowest free, in list order.
    std::vector<int> numbers(devices.size(), 0);
    std::map<std::string, std::vector<std::size_t>> byName;
    for (std::size_t n = 0; n < devices.size(); ++n) byName[BaseName(devices[n])].push_back(n);

    for (auto& [name, members] : byName) {
        std::vector<Known>& known = known_[name];
        std::set<int> taken;
        // Takes for each device still without a number the number of the
        // first remembered unit that `same` accepts and no twin holds yet.
        auto claim = [&](auto same) {
            for (std::size_t n : members) {
                if (numbers[n] != 0) continue;
                for (const Known& unit : known)
                    if (same(unit, devices[n]) && !taken.count(unit.number)) {
                        numbers[n] = unit.number;
                        taken.insert(unit.number);
                        break;
                    }
            }
        };
        // The very port that was there (twins may share every name, and
        // only their port tells them apart; what is known of its unit may
        // grow, as a card's place shows a moment after its port), then the
        // same unit, then a unit that was away.
        claim([](const Known& unit, const Device& device) { return unit.present && unit.id == device.id; });
        claim([](const Known& unit, const Device& device) { return unit.present && unit.unit == UnitOf(device); });
        claim([](const Known& unit, const Device& device) { return !unit.present && unit.unit == UnitOf(device); });
        for (std::size_t n : members) {
            if (numbers[n] != 0) continue;
            int number = 1;
            while (taken.count(number)) ++number;
            numbers[n] = number;
            taken.insert(number);
        }
    }

    // The shown names, in list order. A numbered name may meet another
    // device's own name ("2- Name" is a name too), or cut names may meet:
    // the later entry then takes the next number free under its name.
    std::set<std::string> shown;
    for (std::size_t n = 0; n < devices.size(); ++n) {
        const std::string name = BaseName(devices[n]);
        std::string text = NumberedName(devices[n], numbers[n]);
        while (shown.count(text)) {
            const std::vector<std::size_t>& members = byName[name];
            int number = numbers[n] + 1;
            while (std::any_of(members.begin(), members.end(), [&](std::size_t m) { return numbers[m] == number; }))
                ++number;
            numbers[n] = number;
            text = NumberedName(devices[n], number);
        }
        shown.insert(text);
    }

    // Remember: present units with their numbers; a departed unit as long as
    // no present twin holds its number, the most recent ones first.
    for (auto& [name, known] : known_) {
        std::vector<Known> next;
        const auto found = byName.find(name);
        if (found != byName.end())
            for (std::size_t n : found->second) next.push_back({UnitOf(devices[n]), devices[n].id, numbers[n], true});
        for (const Known& unit : known) {
            // A present entry with the same unit and number is this one;
            // another unit of the same key that is away is remembered too.
            const bool stillHere = std::any_of(next.begin(), next.end(), [&](const Known& present) {
                return present.present ? present.number == unit.number
                                       : present.unit == unit.unit && present.number == unit.number;
            });
            if (!stillHere && next.size() < kMostRemembered) next.push_back({unit.unit, unit.id, unit.number, false});
        }
        known = std::move(next);
    }
    std::erase_if(known_, [](const auto& entry) { return entry.second.empty(); });

    for (std::size_t n = 0; n < devices.size(); ++n) devices[n].name = NumberedName(devices[n], numbers[n]);
}

}  // namespace winmm
