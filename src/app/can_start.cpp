#include "app/app.h"
#include "app/vector_listing.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/can_trace.h"
#include "can/pcan_basic.h"
#include "can/pcan_canapi2.h"
#include "can/socketcan.h"
#include "can/socketcand.h"
#include "cli/cmdline.h"
#include "console/console.h"
#include "messages/messages.h"

int16_t CAN_Start_Phase(std::string& detail, std::string& index_list) {
    CmdLineSettings& s = Settings();
    CAN_Layer_State& can = CAN_Layer();
    can.Interface_Kind = s.Interface;
    can.PeakBaudRate = static_cast<int16_t>(s.BaudRate);
    if (can.Interface_Kind == 1) {
        CANAPI2_Slot& slot = CANAPI2_Family().slots[0];
        slot.device_name = s.DeviceName;
        slot.net_name = s.NetName;
        // Checked before any driver call: the run ends with the net's name.
        if (CANAPI2_Find_Net(slot.device_name, slot.net_name) != 0) {
            detail = slot.net_name;
            return kResultNetName;
        }
        if (CANAPI2_Init(0, slot.device_name, slot.net_name, detail, s.BaudRate) != 0) return kResultCanInit;
        PrintLine(GetLngText(258) + Baud_Name(s.BaudRate) + GetLngText(259), true);
        return 0;
    }
    can.Sontheim_Net_Number = s.ShNetNumber;
    PCANBasic_Family().slots[0].handle = static_cast<uint8_t>(s.NetHandle);
    can.Vector_Channel_Index = s.ChannelIndex;
    SocketCAN_Family().device = s.CanDevice;
    Socketcand_Family().server = s.CanServer;
    Socketcand_Family().bus = s.CanDevice;
    if (can.Interface_Kind == 8) {
        int16_t listed = Vector_List_Channels(can.Vector_Channel_Index, detail, index_list);
        if (listed != 0) return listed;
    }
    detail.clear();
    if (CAN_Interface_Init(s.BaudRate, 0, detail) != 0) return kResultCanInit;
    if (!detail.empty()) PrintLine(GetLngText(273) + detail + "\r\n", true);
    PrintLine(GetLngText(258) + Baud_Name(s.BaudRate) + GetLngText(259), true);
    return 0;
}

int16_t Trace_Start_Phase(std::string& detail) {
    const std::string& path = Settings().TraceFile;
    if (path.empty()) return 0;
    return CAN_Trace_Start(path, detail) ? 0 : kResultTraceFile;
}

void CAN_Close_Phase() {
    CAN_Interface_Close(0);
    CAN_Trace_Stop();
}
