#include "can/pcan_light.h"

#include "can/can_driver.h"
#include "can/can_layer.h"
#include "can/can_layer_writable.h"
#include "can/driver_error_text.h"
#include "can/driver_library.h"
#include "can/driver_result.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

// The steps of both light drivers; Family<0> and Family<3> each keep their
// own library.
template <int Kind>
struct Family {
    static inline Pcan_Light_Api api;
    // The event the driver sets while the channel is initialised; waits
    // sleep on it. kPlatformNoWaitHandle: the driver has none (1 ms steps).
    static inline Platform_Wait_Handle receive_event = kPlatformNoWaitHandle;

    static const char* File() { return Kind == 0 ? kPcanUsbLibraryFile : kPcanPciLibraryFile; }
    static const char* Name() { return Kind == 0 ? "pcanusb" : "pcanpci"; }
    static bool Loaded() { return api.library != nullptr; }

    // After every successful initialisation: a new one forgets the event.
    static void Attach_Receive_Event() {
        Detach_Receive_Event();
        if (!api.CAN_SetRcvEvent) return;
        const Platform_Wait_Handle event = Platform_Event_Create();
        if (event == kPlatformNoWaitHandle) return;
        if (api.CAN_SetRcvEvent(reinterpret_cast<void*>(event)) != 0) {
            Platform_Event_Close(event);
            return;
        }
        receive_event = event;
    }

    // Before the channel is closed: the driver lets go of the event first.
    static void Detach_Receive_Event() {
        if (receive_event == kPlatformNoWaitHandle) return;
        if (Loaded() && api.CAN_SetRcvEvent) api.CAN_SetRcvEvent(nullptr);
        Platform_Event_Close(receive_event);
        receive_event = kPlatformNoWaitHandle;
    }

    static int16_t Open(int32_t bit_timing, int16_t slot, std::string& error_text) {
        if (!Loaded() && !Pcan_Light_Load(File(), api, error_text)) return 2;
        // CAN_Init's answer is not what decides: the status afterwards does.
        api.CAN_Init(static_cast<uint16_t>(bit_timing), kPcanLightStandardAndExtended);
        if (api.CAN_Status() == kPcanLightBusyOrMissing) {
            api.CAN_Close();
            error_text = GetLngText(29);
            return 2;
        }
        Attach_Receive_Event();
        return CAN_Slot_Opened(slot, bit_timing);
    }

    static uint32_t Close(int16_t) {
        Detach_Receive_Event();
        return Loaded() ? api.CAN_Close() : 0;
    }

    static uint32_t Read(int16_t, CAN_Frame& frame) {
        return Loaded() ? api.CAN_Read(&frame) : kStatusNotOpen;
    }

    static uint32_t Read_Wait(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) {
        return CAN_Event_Read_Wait(Read, receive_event, slot, frame, timeout_ms);
    }

    static uint32_t Write(int16_t, const CAN_Frame& frame, uint32_t, uint16_t) {
        if (!Loaded()) return kStatusNotOpen;
        CAN_Frame copy = frame;  // the library takes a non-const record
        return api.CAN_Write(&copy);
    }

    static int16_t Reset(int16_t, std::string&) {
        return Loaded() && api.CAN_ResetClient() == 0 ? 0 : 1;
    }

    static uint32_t Status(int16_t) { return Loaded() ? api.CAN_Status() : 0; }

    static int16_t Change_Bit_Timing(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                     std::string& error_text) {
        CAN_Layer_State& can = CAN_Layer_Writable();
        if (!can.Channel_Open[slot] || !Loaded()) {
            error_text = GetLngText(83) + std::to_string(slot) + GetLngText(104);
            return 6;
        }
        if (only_if_different == 1 && bit_timing == can.Current_Bit_Timing) return 0;
        Detach_Receive_Event();
        api.CAN_Close();
        const uint32_t r =
            api.CAN_Init(static_cast<uint16_t>(bit_timing), kPcanLightStandardAndExtended);
        Attach_Receive_Event();
        can.Current_Bit_Timing = bit_timing;
        if (r == 0) can.Channel_Table[slot].bit_timing = bit_timing;
        return Driver_Status_To_Result(r);
    }

    static void Unload() {
        Detach_Receive_Event();
        Pcan_Light_Unload(api);
    }

    static void Forget() { Unload(); }

    // The light drivers carry no texts: the message catalogue's.
    static std::string Error_Text(int32_t code, int16_t) { return Pcan_Catalogue_Error_Text(code); }

    static const CAN_Driver& Driver() {
        static const CAN_Driver kDriver{
            .kind = Kind, .library_file = File(), .name = Name(),
            .library_package = "PEAK-System's PCAN-Light driver package",
            .rounded_kind = true, .kind_help = {.left_text = 458, .text = 459},
            // The light driver serves one adapter.
            .channel_key = [](const CAN_Channel_Settings&, std::string& key) {
                key.clear();
                return true;
            },
            .open = Open, .close = Close, .read = Read, .read_wait = Read_Wait, .write = Write,
            .reset = Reset, .status = Status, .error_text = Error_Text,
            .change_bit_timing = Change_Bit_Timing, .unload = Unload, .forget = Forget};
        return kDriver;
    }
};

}  // namespace

bool Pcan_Light_Load(const std::string& file, Pcan_Light_Api& api, std::string& error_text) {
    return Driver_Library_Load(file, api, error_text);
}

void Pcan_Light_Unload(Pcan_Light_Api& api) { Driver_Library_Unload(api); }

const CAN_Driver& Pcan_Usb_Driver() { return Family<0>::Driver(); }
const CAN_Driver& Pcan_Pci_Driver() { return Family<3>::Driver(); }
