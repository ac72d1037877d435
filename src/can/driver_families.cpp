#include "can/driver_families.h"

#include <algorithm>

#include "can/can_driver.h"
#include "can/can_layer.h"
#include "can/can_layer_writable.h"
#include "can/driver_error_text.h"
#include "can/pcan_basic.h"
#include "can/pcan_canapi2.h"
#include "can/pcan_light.h"
#include "can/socketcan.h"
#include "can/socketcand.h"
#include "can/sontheim.h"
#include "can/vector_xl.h"

namespace {

// One line per family; each record names its own interface kind.
constexpr const CAN_Driver& (*kFamilies[])() = {
    Pcan_Usb_Driver,   // 0
    CANAPI2_Driver,    // 1
    Sontheim_Driver,   // 2
    Pcan_Pci_Driver,   // 3
    PCANBasic_Driver,  // 5
    Vector_Driver,     // 8
    SocketCAN_Driver,  // 9
    Socketcand_Driver, // 10
};

// The kind's own family, whatever a test put in its place.
const CAN_Driver* Own_Driver(int16_t kind) {
    for (const auto& driver : kFamilies)
        if (driver().kind == kind) return &driver();
    return nullptr;
}

struct Test_Family {
    int16_t kind = -1;
    const CAN_Driver* driver = nullptr;
};
Test_Family g_test_family;

}  // namespace

void CAN_Driver_Set_Test_Family(int16_t kind, const CAN_Driver* driver) {
    g_test_family = {driver ? kind : int16_t{-1}, driver};
    // The layer chooses its family again at the next operation.
    CAN_Layer_Writable().driver_kind = -1;
}

const CAN_Driver* CAN_Driver_For_Kind(int16_t kind) {
    if (g_test_family.driver && g_test_family.kind == kind) return g_test_family.driver;
    return Own_Driver(kind);
}

void CAN_Drivers_Forget_All() {
    for (const auto& driver : kFamilies) driver().forget();
}

std::string CAN_Library_File(int16_t kind) {
    if (g_test_family.driver && g_test_family.kind == kind) return g_test_family.driver->library_file;
    const CAN_Driver* d = Own_Driver(kind);
    return d ? d->library_file : "";
}

bool CAN_Kind_Bound(int16_t kind) { return CAN_Driver_For_Kind(kind) != nullptr; }

std::string Driver_Error_Text(int32_t code, int16_t slot) {
    const CAN_Driver* d = Own_Driver(CAN_Layer().Interface_Kind);
    return d && d->error_text ? d->error_text(code, slot) : Pcan_Catalogue_Error_Text(code);
}

const char* CAN_Kind_Name(int16_t kind) {
    const CAN_Driver* d = Own_Driver(kind);
    return d ? d->name : "can";
}

std::string CAN_Channel_Lock_Key(int16_t kind, const CAN_Channel_Settings& settings) {
    const CAN_Driver* d = Own_Driver(kind);
    std::string channel;
    if (!d || !d->channel_key || !d->channel_key(settings, channel)) return "";
    std::string key = std::string(d->name) + (channel.empty() ? "" : "-" + channel);
    for (char& c : key) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '.' || c == ':' || c == '_';
        if (!kept) c = '_';
    }
    return key;
}

std::vector<int16_t> CAN_Offered_Kinds() {
    std::vector<int16_t> kinds;
    for (const auto& driver : kFamilies)
        if (driver().offered) kinds.push_back(driver().kind);
    std::sort(kinds.begin(), kinds.end());
    return kinds;
}

