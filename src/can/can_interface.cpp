#include "can/can_interface.h"

#include "messages/messages.h"
#include "platform/platform.h"

namespace {

CAN_Layer_State g_can;

// The library file each interface kind needs.
std::string Library_File(int16_t kind) {
    switch (kind) {
        case 0: return "Pcan_usb.dll";
        case 1: return "CanApi2.dll";
        case 2: return "sieca132.dll";
        case 3: return "Pcan_pci.dll";
        case 5: return "libpcanbasic.so";
        case 8: return "vxlapi.dll";
        default: return "";
    }
}

std::string Missing_Library_Text(const std::string& file) {
    return GetLngText(39) + file + GetLngText(40) + GetLngText(28);
}

}  // namespace

CAN_Layer_State& CAN_Layer() { return g_can; }

void CAN_Layer_Reset() {
    for (int16_t i = 0; i < kChannelSlots; ++i)
        if (g_can.Channel_Open[i]) CAN_Interface_Close(i);
    g_can = CAN_Layer_State{};
}

bool Library_Available(const std::string& file) {
    void* h = Platform_Library_Load(file, nullptr);
    if (!h) return false;
    Platform_Library_Unload(h);
    return true;
}

int16_t CAN_Interface_Init(int32_t bit_timing, int16_t channel, std::string& error_text) {
    (void)channel;
    g_can.Current_Bit_Timing = bit_timing;
    // No driver family is bound yet: every kind reports its library missing.
    error_text = Missing_Library_Text(Library_File(g_can.Interface_Kind));
    return 2;
}

uint32_t CAN_Interface_Close(int16_t channel) {
    if (channel >= 0 && channel < kChannelSlots) g_can.Channel_Open[channel] = 0;
    return 0;
}

std::string Trim_Blanks(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
    return text.substr(b, e - b);
}

std::string Cut_At_Nul(const std::string& text) {
    size_t p = text.find('\0');
    return p == std::string::npos ? text : text.substr(0, p);
}

std::string Zero_Pad(const std::string& text, int16_t n) {
    std::string s = "00000000" + text;
    if (n <= 0) return "";
    if (static_cast<size_t>(n) >= s.size()) return s;
    return s.substr(s.size() - static_cast<size_t>(n));
}
