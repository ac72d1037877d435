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

