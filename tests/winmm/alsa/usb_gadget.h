// A USB MIDI device that the tests can unplug while it is in use: the
// kernel's USB gadget support presents a MIDI function to the guest's own
// USB stack (dummy host controller), through configfs. The host side then
// has a USB audio card with a sequencer client named after the product; the
// gadget side has a raw MIDI card of its own, the far end of the cable.
#pragma once

#include <string>

namespace testalsa {

class UsbMidiGadget {
public:
    // Describes the device in configfs; false when configfs or the gadget
    // modules are not there.
    bool Create(const std::string& product);
    ~UsbMidiGadget() { Remove(); }

    bool Plug();
    // Plugs it and waits until the gadget side's card is there.
    bool PlugAndWaitForCard();
    bool Unplug();
    void Remove();

    const std::string& Product() const { return product_; }
    // The name of the host side's port in the device lists.
    std::string PortName() const { return product_ + " MIDI 1"; }
    // "hw:N,0" of the gadget side's raw MIDI card; empty while unplugged.
    std::string GadgetDevice() const;

private:
    std::string root_;
    std::string product_;
};

}  // namespace testalsa
