#include "app/app.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/pcan_basic.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"

int16_t CAN_Start_Phase(std::string& detail, std::string& index_list) {
    (void)index_list;
    CmdLineSettings& s = Settings();
    CAN_Layer_State& can = CAN_Layer();
    can.Interface_Kind = s.Interface;
    can.PeakBaudRate = static_cast<int16_t>(s.BaudRate);
    can.Sontheim_Net_Number = s.ShNetNumber;
    PCANBasic_Family().slots[0].handle = static_cast<uint8_t>(s.NetHandle);
    can.Vector_Channel_Index = s.ChannelIndex;
    detail.clear();
    if (CAN_Interface_Init(s.BaudRate, 0, detail) != 0) return 21;
    if (!detail.empty()) PrintLine(GetLngText(273) + detail + "\r\n", true);
    PrintLine(GetLngText(258) + Baud_Name(s.BaudRate) + GetLngText(259), true);
    return 0;
}

void CAN_Close_Phase() { CAN_Interface_Close(0); }
