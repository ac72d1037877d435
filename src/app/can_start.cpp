#include "app/app.h"
#include "can/baud_rates.h"
#include "can/can_interface.h"
#include "can/can_driver.h"
#include "can/can_trace.h"
#include "can/driver_families.h"
#include "cli/cmdline.h"
#include "common/result_codes.h"
#include "console/console.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

// One run per channel: a second run on a channel in use would take the
// first one's answers and send into its download. False, with the text
// naming the run that has it, when another process holds the channel. A
// lock that cannot be made (no folder for it) lets the run go on as before.
bool Take_Channel(const std::string& key, std::string& detail) {
    if (key.empty()) return true;
    uint32_t holder = 0;
    std::string reason;
    if (Platform_Channel_Lock(key, holder, reason) != kChannelLockHeld) return true;
    detail = GetLngText(1190) + key +
             (holder != 0 ? GetLngText(1191) + std::to_string(holder) : GetLngText(1192)) + GetLngText(1193);
    return false;
}

// Where a missing vendor library comes from, on a line of its own after
// the text that says it is missing; and on a system with SocketCAN, that
// adapters with a kernel driver need none.
std::string Missing_Library_Hint(int16_t kind) {
    const std::string& file = CAN_Layer().Missing_Library;
    const CAN_Driver* d = CAN_Driver_For_Kind(kind);
    if (file.empty() || !d) return "";
    std::string hint = "\r\n" + file +
                       (*d->library_package ? GetLngText(1186) + d->library_package + "." : GetLngText(1194));
    const CAN_Driver* socketcan = CAN_Driver_For_Kind(9);
    if (socketcan && socketcan->offered) hint += "\r\n" + GetLngText(1187);
    return hint;
}

}  // namespace

int16_t CAN_Start_Phase(std::string& detail, std::string& index_list) {
    const CmdLineSettings& s = Settings();
    CAN_Select_Interface(s.Interface);
    CAN_Set_Bit_Rate(static_cast<int16_t>(s.BaudRate));
    const CAN_Channel_Settings& channel = s.Channel;
    CAN_Forget_Missing_Library();
    std::string listing;
    const int16_t configured = CAN_Interface_Configure(channel, detail, listing, index_list);
    if (!listing.empty()) PrintLine(listing, false);
    if (configured != kResultOk) {
        detail += Missing_Library_Hint(s.Interface);
        return configured;
    }
    detail.clear();
    // A missing library is told as such, whoever has the channel; the lock
    // comes before anything opens it.
    if (CAN_Interface_Check_Library(detail) != 0) {
        detail += Missing_Library_Hint(s.Interface);
        return kResultCanInit;
    }
    if (!Take_Channel(CAN_Channel_Lock_Key(s.Interface, channel), detail)) return kResultCanInit;
    if (CAN_Interface_Init(s.BaudRate, 0, detail) != 0) {
        detail += Missing_Library_Hint(s.Interface);
        return kResultCanInit;
    }
    if (!detail.empty()) PrintLine(GetLngText(273) + detail + "\r\n", true);
    PrintLine(GetLngText(258) + Baud_Name(s.BaudRate) + GetLngText(259), true);
    return kResultOk;
}

int16_t Trace_Start_Phase(std::string& detail) {
    const std::string& path = Settings().TraceFile;
    if (path.empty()) return kResultOk;
    return CAN_Trace_Start(path, detail) ? kResultOk : kResultTraceFile;
}

void CAN_Close_Phase() {
    CAN_Interface_Close(0);
    CAN_Trace_Stop();
    Platform_Channel_Unlock();
}
