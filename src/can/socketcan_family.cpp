// The SocketCAN family (interface kind 9): every slot is a raw CAN socket on
// the device /CANDEVICE names. The device's bit rate belongs to the system;
// opening and a bit-timing change only check that it is the one asked for.

#include "can/can_driver.h"
#include "can/socket_family.h"
#include "can/socketcan.h"
#include "messages/messages.h"

namespace {

SocketCAN_Family_State g_family;

int16_t Check_Rate(int16_t, uint32_t bitrate, std::string& error_text) {
    return SocketCAN_Check_Rate(g_family.device, bitrate, error_text) == 0 ? 0 : 2;
}

using Common = Socket_Family<g_family, SocketCAN_Read, SocketCAN_Wait, SocketCAN_Write,
                            SocketCAN_Close, Check_Rate>;

int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
    if (SocketCAN_Open(Common::Slot(slot), g_family.device, Common::Bitrate_Of(bit_timing),
                       CAN_Layer().Receive_Ids, error_text) != 0)
        return 2;
    return CAN_Slot_Opened(slot, bit_timing);
}

uint32_t Status(int16_t slot) { return SocketCAN_Status(Common::Slot(slot)); }

// Frames the device has not sent yet hold the socket's send memory.
int32_t Transmit_Pending(int16_t slot) {
    const SocketCAN_Channel& ch = Common::Slot(slot);
    if (ch.handle == kNetNone) return 0;
    return Net_Unsent_Bytes(ch.handle);
}

void Receive_Ids_Changed(int16_t slot) {
    std::string ignored;
    // A socket that takes no filters lets everything through, which costs
    // reading time but loses nothing.
    SocketCAN_Set_Filters(Common::Slot(slot), CAN_Layer().Receive_Ids, ignored);
}

int16_t Configure(const CAN_Channel_Settings& settings, std::string&) {
    g_family.device = CAN_Setting(settings, "/CANDEVICE");
    return 0;
}

// Checked when the channel opens, where the reason can be told. socketcand
// names its bus by the same keyword.
constexpr CAN_Family_Keyword kKeywords[] = {
    {.word = "/CANDEVICE", .default_value = "can0", .help = {.left_text = 1021, .text = 1022}},
};

std::string Error_Text(int32_t code, int16_t) { return SocketCAN_Error_Text(static_cast<uint32_t>(code)); }

}  // namespace

SocketCAN_Family_State& SocketCAN_Family() { return g_family; }

const CAN_Driver& SocketCAN_Driver() {
    static const CAN_Driver kDriver = [] {
        CAN_Driver d = Common::Driver(9, Open, Status, Receive_Ids_Changed, nullptr, Transmit_Pending);
        d.name = "socketcan";
        d.keywords = kKeywords;
        d.kind_help = {.left = "/interface 9|10", .text = 1020};
        d.help_block = 1;
        d.channel_text = [](const CAN_Channel_Settings& s) { return CAN_Setting(s, "/CANDEVICE"); };
        d.channel_key = [](const CAN_Channel_Settings& s, std::string& key) {
            key = CAN_Setting(s, "/CANDEVICE");
            return true;
        };
        d.configure = Configure;
        d.error_text = Error_Text;
#if defined(_WIN32)
        // Built everywhere (its records and filters are shared with qorsim),
        // but only a Linux kernel has SocketCAN.
        d.offered = false;
#endif
        return d;
    }();
    return kDriver;
}
