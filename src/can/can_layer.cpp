#include "can/can_layer.h"

namespace {

CAN_Layer_State g_can;

}  // namespace

const CAN_Layer_State& CAN_Layer() { return g_can; }

CAN_Layer_State& CAN_Layer_Writable() { return g_can; }

void CAN_Select_Interface(int16_t kind) { g_can.Interface_Kind = kind; }

void CAN_Set_Bit_Rate(int16_t bit_timing) { g_can.PeakBaudRate = bit_timing; }

void CAN_Forget_Missing_Library() { g_can.Missing_Library.clear(); }

bool CAN_Frame_Id_Fits(const CAN_Frame& frame) {
    return frame.ID <= ((frame.MSGTYPE & 0x02) ? kCanExtendedIdMax : kCanStandardIdMax);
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
