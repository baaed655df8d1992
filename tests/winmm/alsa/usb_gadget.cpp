/*
 * Builds a USB MIDI device as a configfs directory tree and binds it to the dummy controller, so a
 * test can make the device appear and vanish. Create must come first: it sets root_, the path the
 * other steps write under. Plug and Unplug then only rewrite the UDC attribute, and the tree stays
 * in place between them. Remove unbinds and takes the tree down, after a failed Create as well as
 * from the destructor.
 */
#include "usb_gadget.h"

#include <alsa/asoundlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "wait_until.h"

namespace testalsa {

namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kCardId = "RouterGadget";  // the gadget side's card
constexpr const char* kController = "dummy_udc.0";

bool Put(const std::string& path, const std::string& value)
{
    std::ofstream file(path);
    file << value << '\n';
    // A stream buffers, so a value the kernel refuses shows up only when it is written out;
    // without the flush the state tested below could still be good.
    file.flush();
    return static_cast<bool>(file);
}

}  // namespace

bool UsbMidiGadget::Create(const std::string& product)
{
    product_ = product;
    root_ = std::string(kGadgets) + "/router-test";
    const std::string function = root_ + "/functions/midi.usb0";
    const std::string config = root_ + "/configs/c.1";
    bool ok = mkdir(root_.c_str(), 0755) == 0;
    ok = ok && Put(root_ + "/idVendor", "0x1d6b") && Put(root_ + "/idProduct", "0x0104") &&
         Put(root_ + "/bcdDevice", "0x0100") && Put(root_ + "/bcdUSB", "0x0200");
    ok = ok && mkdir((root_ + "/strings/0x409").c_str(), 0755) == 0 &&
         Put(root_ + "/strings/0x409/serialnumber", "1") && Put(root_ + "/strings/0x409/manufacturer", "Router tests") &&
         Put(root_ + "/strings/0x409/product", product);
    ok = ok && mkdir(config.c_str(), 0755) == 0 && mkdir((config + "/strings/0x409").c_str(), 0755) == 0 &&
         Put(config + "/strings/0x409/configuration", "MIDI") && Put(config + "/MaxPower", "100");
    ok = ok && mkdir(function.c_str(), 0755) == 0 && Put(function + "/in_ports", "1") &&
         Put(function + "/out_ports", "1") && Put(function + "/id", kCardId);
    // The link puts the function into the configuration. It comes last because the function's
    // attributes can no longer be changed once it is linked.
    ok = ok && symlink(function.c_str(), (config + "/midi.usb0").c_str()) == 0;
    if (!ok) Remove();
    return ok;
}

bool UsbMidiGadget::Plug()
{
    return Put(root_ + "/UDC", kController);
}

bool UsbMidiGadget::PlugAndWaitForCard()
{
    return Plug() && testwait::WaitUntil([this] { return !GadgetDevice().empty(); });
}

bool UsbMidiGadget::Unplug()
{
    return Put(root_ + "/UDC", "");
}

void UsbMidiGadget::Remove()
{
    if (root_.empty()) return;
    Unplug();
    const std::string config = root_ + "/configs/c.1";
    // Reverse order of Create: configfs refuses to remove a directory that is still linked or
    // still holds directories made by the user. Results are ignored, as a half-built tree lacks
    // some of these.
    unlink((config + "/midi.usb0").c_str());
    rmdir((config + "/strings/0x409").c_str());
    rmdir(config.c_str());
    rmdir((root_ + "/functions/midi.usb0").c_str());
    rmdir((root_ + "/strings/0x409").c_str());
    rmdir(root_.c_str());
    // An empty root_ marks that nothing is left, so the destructor does nothing after an explicit
    // Remove.
    root_.clear();
}

std::string UsbMidiGadget::GadgetDevice() const
{
    const int card = snd_card_get_index(kCardId);
    return card < 0 ? std::string() : "hw:" + std::to_string(card) + ",0";
}

}  // namespace testalsa
