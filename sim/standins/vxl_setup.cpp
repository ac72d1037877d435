/*
 * Builds a Vxl_Setup from parsed INI sections: first the [vxl] fault statuses and no_channels,
 * then one channel per "vxl channel" section, in order, each starting from defaults. A key that is
 * absent keeps the value already passed in, so each helper is called with its default preloaded.
 * The first bad value stops the parse and leaves "[section] key: value" in error.
 */
#include "vxl_setup.h"

#include <cstdlib>

namespace {

// An absent key succeeds and leaves v as it was. Text that does not parse, or a value above max,
// fails; for example bitrate = 0x100000000 exceeds 0xFFFFFFFF.
bool Number(const Ini_Section& s, const char* key, unsigned long long max, unsigned long long& v,
            std::string& error) {
    if (!s.Has(key)) return true;
    if (!Ini_Number(s.Get(key), v) || v > max) {
        error = "[" + s.name + "] " + key + ": " + s.Get(key);
        return false;
    }
    return true;
}

bool Status(const Ini_Section& s, const char* key, int16_t& out, std::string& error) {
    unsigned long long v = static_cast<unsigned long long>(out);
    // The ceiling of 32767 keeps the later cast to int16_t in range.
    if (!Number(s, key, 32767, v, error)) return false;
    out = static_cast<int16_t>(v);
    return true;
}

bool Flag(const Ini_Section& s, const char* key, bool& out, std::string& error) {
    unsigned long long v = out ? 1 : 0;
    // Only 0 and 1 are accepted.
    if (!Number(s, key, 1, v, error)) return false;
    out = v != 0;
    return true;
}

Vxl_Channel Default_Channel(uint8_t index) {
    Vxl_Channel c;
    c.index = index;
    // Indexes of 64 and above get mask 0, because the shift would overflow. Index 2 gives mask 0x4
    // and the name "Virtual Channel 3".
    c.mask = index < 64 ? 1ull << index : 0;
    c.name = "Virtual Channel " + std::to_string(index + 1);
    c.cable = "Virtual CAN";
    return c;
}

}  // namespace

bool Vxl_Setup_From_Config(const Ini_File& config, Vxl_Setup& out, std::string& error) {
    // Reset first, so values from an earlier setup never carry over.
    out = Vxl_Setup{};
    bool no_channels = false;
    if (const Ini_Section* s = config.Find("vxl")) {
        if (!Status(*s, "open_driver", out.open_driver, error) ||
            !Status(*s, "driver_config", out.driver_config, error) ||
            !Status(*s, "open_port", out.open_port, error) ||
            !Status(*s, "set_bitrate", out.set_bitrate, error) ||
            !Status(*s, "activate", out.activate, error) ||
            !Status(*s, "transmit", out.transmit, error) ||
            !Status(*s, "receive", out.receive, error) ||
            !Flag(*s, "no_channels", no_channels, error))
            return false;
    }
    const auto sections = config.With_Prefix("vxl channel");
    // With no_channels = 1 the list stays empty even when channel sections exist.
    if (sections.empty() && !no_channels) out.channels.push_back(Default_Channel(0));
    for (size_t place = 0; place < sections.size() && !no_channels; ++place) {
        const Ini_Section& s = *sections[place];
        // The index defaults to the section's place, so the third section gets index 2.
        unsigned long long index = place;
        if (!Number(s, "index", 255, index, error)) return false;
        Vxl_Channel c = Default_Channel(static_cast<uint8_t>(index));
        unsigned long long mask = c.mask, bitrate = c.bitrate;
        if (!Number(s, "mask", ~0ull, mask, error) || !Number(s, "bitrate", 0xFFFFFFFFull, bitrate, error) ||
            !Flag(s, "can", c.can, error) || !Flag(s, "on_bus", c.on_bus, error))
            return false;
        c.mask = mask;
        c.bitrate = static_cast<uint32_t>(bitrate);
        c.name = s.Get("name", c.name);
        c.cable = s.Get("cable", c.cable);
        // This default is taken only after on_bus is read, so on_bus = 1 means no init access
        // unless init_access says otherwise.
        c.init_access = !c.on_bus;
        if (!Flag(s, "init_access", c.init_access, error)) return false;
        out.channels.push_back(c);
    }
    return true;
}

bool Vxl_Setup_Load(Vxl_Setup& out, std::string& error) {
    const char* path = std::getenv("QORSIM_VXL");
    Ini_File config;
    // When the variable is unset or empty, config stays empty, and that yields the default setup.
    if (path && *path && !Ini_Load(path, config, error)) return false;
    return Vxl_Setup_From_Config(config, out, error);
}
