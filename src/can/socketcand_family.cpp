// The socketcand family (interface kind 10): every slot is a connection to
// the socketcand server /CANSERVER names, on the server's bus /CANDEVICE.

#include "can/can_driver.h"
#include "can/can_layer_writable.h"
#include "can/socket_family.h"
#include "can/socketcand.h"
#include "messages/messages.h"

namespace {

Socketcand_Family_State g_family;

// The server runs the bus; the client joins it again at the new rate, which
// a server that sets rates (qorsim) takes and a plain daemon ignores.
int16_t Rejoin(int16_t slot, uint32_t bitrate, std::string& error_text) {
    std::string notice;
    if (Socketcand_Open(g_family.slots[slot], g_family.server, g_family.bus, bitrate, notice) != 0) {
        CAN_Layer_Writable().Channel_Open[slot] = 0;
        error_text = notice;
        return 2;
    }
    return 0;
}

using Common = Socket_Family<g_family, Socketcand_Read, Socketcand_Wait, Socketcand_Write,
                            Socketcand_Close, Rejoin>;

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    if (g_family.server.empty()) {
        error_text = GetLngText(1123);
        return 2;
    }
    if (Socketcand_Open(Common::Slot(slot), g_family.server, g_family.bus,
                        Common::Bitrate_Of(bit_timing), error_text) != 0)
        return 2;
    return CAN_Slot_Opened(slot, bit_timing);
}

uint32_t Status(int16_t slot) { return Common::Slot(slot).fault; }

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_family.server = CAN_Setting(settings, "/CANSERVER");
    g_family.bus = CAN_Setting(settings, "/CANDEVICE");
    return 0;
}

// Checked when the channel opens, where the reason can be told. The bus
// has SocketCAN's keyword for its device.
constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/CANDEVICE", .default_value = "can0", .help = {.left_text = 1021, .text = 1022}},
    {.word = "/CANSERVER", .default_value = "", .help = {.left_text = 1023, .text = 1024}},
};

// Every fault of the connection closes it: the server is gone until the
// slot is opened again.
bool Lost(int16_t slot, std::string& reason) {
    const Socketcand_Connection& c = Common::Slot(slot);
    if (c.fault == 0 || c.fault == kStatusQueueEmpty) return false;
    reason = GetLngText(1108) + " " + g_family.server + ": " + Socketcand_Error_Text(c.fault) +
             (c.fault_text.empty() ? "" : " (" + c.fault_text + ")");
    return true;
}

// Bytes the server has not taken yet; -1 when the system cannot tell.
int32_t Transmit_Pending(int16_t slot) {
    const Socketcand_Connection& c = Common::Slot(slot);
    if (c.handle == kNetNone) return 0;
    return Net_Unsent_Bytes(c.handle);
}

}  // namespace

Socketcand_Family_State& Socketcand_Family() { return g_family; }

const CAN_Driver& Socketcand_Driver() {
    static const CAN_Driver kDriver = [] {
        CAN_Driver d = Common::Driver(10, Open, Status, nullptr, Lost, Transmit_Pending);
        d.name = "socketcand";
        // The server as it is reached (the port it defaults to written out)
        // and its bus.
        d.keywords = kKeywords;
        d.kind_help = {.left = "/interface 9|10", .text = 1020};
        d.help_block = 1;
        d.channel_text = [](const CAN_Channel_Settings& s) {
            return CAN_Setting(s, "/CANSERVER") + " " + CAN_Setting(s, "/CANDEVICE");
        };
        d.channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            const std::string server = CAN_Setting(s, "/CANSERVER");
            Socketcand_Address address;
            std::string error;
            key = Socketcand_Parse_Address(server, address, error)
                      ? address.host + ":" + std::to_string(address.port)
                      : server;
            key += "-" + CAN_Setting(s, "/CANDEVICE");
            return true;
        };
        d.configure = Configure;
        d.error_text = [](int32_t code, int16_t) { return Socketcand_Error_Text(static_cast<uint32_t>(code)); };
        return d;
    }();
    return kDriver;
}
