#include "app/app.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/can_trace.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "console/console.h"
#include "messages/messages.h"

int16_t CAN_Start_Phase(std::string& detail, std::string& index_list) {
    const CmdLineSettings& s = Settings();
    CAN_Select_Interface(s.Interface);
    CAN_Set_Bit_Rate(static_cast<int16_t>(s.BaudRate));
    CAN_Channel_Settings channel;
    channel.net_handle = static_cast<uint8_t>(s.NetHandle);
    channel.device_name = s.DeviceName;
    channel.net_name = s.NetName;
    channel.sontheim_net = s.ShNetNumber;
    channel.vector_channel_index = s.ChannelIndex;
    channel.can_device = s.CanDevice;
    channel.can_server = s.CanServer;
    std::string listing;
    const int16_t configured = CAN_Interface_Configure(channel, detail, listing, index_list);
    if (!listing.empty()) PrintLine(listing, false);
    if (configured != kResultOk) return configured;
    detail.clear();
    if (CAN_Interface_Init(s.BaudRate, 0, detail) != 0) return kResultCanInit;
    if (!detail.empty()) PrintLine(GetLngText(273) + detail + "\r\n", true);
    PrintLine(GetLngText(258) + Baud_Name(s.BaudRate) + GetLngText(259), true);
    return kResultOk;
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
