#include "can/driver_families.h"

#include <algorithm>

#include "can/can_driver.h"
#include "can/can_layer.h"
#include "can/can_layer_writable.h"
#include "can/driver_error_text.h"

// Each family's file defines its record; the table names them here, so a
// new family needs no header of its own.
const CAN_Driver& Pcan_Usb_Driver();
const CAN_Driver& CANAPI2_Driver();
const CAN_Driver& Sontheim_Driver();
const CAN_Driver& Pcan_Pci_Driver();
const CAN_Driver& PCANBasic_Driver();
const CAN_Driver& Vector_Driver();
const CAN_Driver& SocketCAN_Driver();
const CAN_Driver& Socketcand_Driver();

namespace {

// One line per family; each record names its own interface kind. The
// order is the help text's.
constexpr CAN_Family kFamilies[] = {
    Pcan_Usb_Driver,   // 0
    CANAPI2_Driver,    // 1
    Sontheim_Driver,   // 2
    Pcan_Pci_Driver,   // 3
    PCANBasic_Driver,  // 5
    Vector_Driver,     // 8
    SocketCAN_Driver,  // 9
    Socketcand_Driver, // 10
};

// Families a test program adds after the table's.
std::span<const CAN_Family> g_added;

template <typename F>
void For_Each_Family(F f) {
    for (const CAN_Family family : kFamilies) f(family());
    for (const CAN_Family family : g_added) f(family());
}

// The kind's own family, whatever a test put in its place.
const CAN_Driver* Own_Driver(int16_t kind) {
    const CAN_Driver* found = nullptr;
    For_Each_Family([&](const CAN_Driver& d) {
        if (!found && d.kind == kind) found = &d;
    });
    return found;
}

struct Test_Family {
    int16_t kind = -1;
    const CAN_Driver* driver = nullptr;
};
Test_Family g_test_family;

}  // namespace

void CAN_Add_Families(std::span<const CAN_Family> families) {
    g_added = families;
    CAN_Layer_Writable().driver_kind = -1;
}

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
    For_Each_Family([](const CAN_Driver& d) {
        if (d.forget) d.forget();
    });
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

std::string CAN_Channel_Text(int16_t kind, const CAN_Channel_Settings& settings) {
    const CAN_Driver* d = Own_Driver(kind);
    return d && d->channel_text ? d->channel_text(settings) : "";
}

std::vector<CAN_Offered_Kind> CAN_Offered_Kinds() {
    std::vector<CAN_Offered_Kind> kinds;
    For_Each_Family([&](const CAN_Driver& d) {
        if (d.offered) kinds.push_back({d.kind, d.rounded_kind});
    });
    std::sort(kinds.begin(), kinds.end(),
              [](const CAN_Offered_Kind& a, const CAN_Offered_Kind& b) { return a.kind < b.kind; });
    return kinds;
}

const CAN_Family_Keyword* CAN_Family_Keyword_Of(const std::string& word) {
    const CAN_Family_Keyword* found = nullptr;
    For_Each_Family([&](const CAN_Driver& d) {
        for (const CAN_Family_Keyword& k : d.keywords)
            if (!found && word == k.word) found = &k;
    });
    return found;
}

// Declared with the record (can_driver.h), which the families include; the
// defaults are the table's.
std::string CAN_Setting(const CAN_Channel_Settings& settings, const char* word) {
    const std::string w = word;
    for (const CAN_Channel_Setting& s : settings)
        if (s.word == w && !s.value.empty()) return s.value;
    const CAN_Family_Keyword* k = CAN_Family_Keyword_Of(w);
    return k ? k->default_value : "";
}

std::vector<CAN_Help_Line> CAN_Family_Help_Lines() {
    std::vector<CAN_Help_Line> lines;
    auto add = [&](const CAN_Help_Line& line) {
        const bool empty = line.left_text == 0 && *line.left == '\0';
        if (!empty && std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
    };
    int16_t last_block = 0;
    For_Each_Family([&](const CAN_Driver& d) { last_block = std::max(last_block, d.help_block); });
    for (int16_t block = 0; block <= last_block; ++block) {
        For_Each_Family([&](const CAN_Driver& d) {
            if (d.help_block == block) add(d.kind_help);
        });
        For_Each_Family([&](const CAN_Driver& d) {
            if (d.help_block != block) return;
            for (const CAN_Family_Keyword& k : d.keywords) add(k.help);
        });
    }
    return lines;
}
