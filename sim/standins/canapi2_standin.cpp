// A stand-in for the PCAN API2 driver library that puts its nets on the
// qorsim bus. The driver-wide tables (nets, clients) live in qorsim, per
// device, so that a client left behind by an ended process is still there
// for the next one, as with the real driver. The nets of a device come from
// its registry net list (values Net1..Net32 "name,hardware,0xBTR0BTR1,..."
// under HKEY_LOCAL_MACHINE, key System\CurrentControlSet\Services\DEVICE): every
// net named there exists with that hardware handle and bit timing until a
// call changes it. Nothing else needs configuring; [canapi2] in qorsim's
// configuration makes single entry points answer a fault status.
//
// Frames travel only for clients registered by this process; each connected
// client has its own link to the bus at its net's bit rate. A client's
// receive event (CAN_SetClientParam, parameter 26: the caller's event object
// on Windows, a descriptor of the caller's on Linux) follows it onto every
// new link. Built with STANDIN_NO_RECEIVE_EVENT the library has no
// CAN_SetClientParam, as a version without receive events.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "peak_records.h"
#include "standin_bus.h"


namespace {

using Frame = Peak_Frame;

using Timestamp = Peak_Timestamp;

// Status values the entry points return; only kOk means success. A call that has a fault
// configured in qorsim returns that configured value instead, whatever it is.
constexpr uint32_t kOk = 0;
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kHardwareInUse = 0x400;
constexpr uint32_t kClientConnected = 0x800;
constexpr uint32_t kBadHardware = 0x1400;
constexpr uint32_t kBadNet = 0x1800;
constexpr uint32_t kBadClient = 0x1C00;
constexpr uint32_t kNoResource = 0x2000;
constexpr uint32_t kBadParameter = 0x4000;
constexpr uint32_t kNoDriver = 0x200;

// Upper bound for net and client handles and for the registry values Net1..Net32. Handles run from
// 1 to 32, and 0 means none, so every handle fits the uint8_t the entry points use.
constexpr int kMaxHandles = 32;

// One net of the driver-wide table. Once removed, a net stays in the list with registered false,
// so its handle and name count as taken.
struct Net {
    int handle = 0;
    int hardware = 0;
    uint32_t bit_timing = 0;
    // False after CAN_RemoveNet. Both Find_Net overloads skip such nets, but the registry scan and
    // handle allocation still see them.
    bool registered = true;
    std::string name;
};

// A client as every process sees it in qorsim, whichever process registered it.
struct Client {
    int handle = 0;
    std::string name;
    // Handles in the order the client connected to them; CAN_GetClientParam reports them in this
    // order.
    std::vector<int> nets;  // connected
    bool filtered = false;  // a filter was set: frames pass
};

// Rebuilt from qorsim by Load at the start of most entry points and written back whole by Save
// after a change. Pointers from the Find_ methods stay valid only until the vectors are changed.
struct Device_State {
    std::vector<Net> nets;
    std::vector<Client> clients;
    std::map<std::string, uint32_t> faults;

    // Returns the first registered net with that handle, or nullptr; removed nets are never found.
    Net* Find_Net(int handle) {
        for (Net& n : nets)
            if (n.handle == handle && n.registered) return &n;
        return nullptr;
    }
    // By name: if two registered nets share a name, the earlier one in the list wins.
    Net* Find_Net(const std::string& name) {
        for (Net& n : nets)
            if (n.name == name && n.registered) return &n;
        return nullptr;
    }
    // Clients have no removed state; a handle is free once its entry is erased.
    Client* Find_Client(int handle) {
        for (Client& c : clients)
            if (c.handle == handle) return &c;
        return nullptr;
    }
};

// This process's side of a client it registered.
struct Local_Client {
    // Set to g_device when CAN_RegisterClient creates the record.
    std::string device;
    // This client's link to the bus, at the bit rate of its net; null until Follow_Nets first
    // opens one.
    std::unique_ptr<Standin_Bus_Link> link;
    // The net the link serves, 0 when none. It is set by CAN_ConnectToNet, so a client that
    // connects to two nets keeps only the later one here, while Client::nets keeps both.
    int net = 0;
    // Bit timing the link was opened with; Follow_Nets compares it with the net's to decide
    // whether to reopen.
    uint32_t bit_timing = 0;
    // Copy of Client::filtered for this process. CAN_Read checks only this copy, and only
    // CAN_SetClientFilter sets it.
    bool filtered = false;
    // Kept so that Follow_Nets can hand it to each new link.
    void* receive_event = nullptr;  // the caller's, nullptr when none
};

// Set by CAN_SetDeviceName. While it is empty, Load fails, so every call that loads state answers
// kNoDriver.
std::string g_device;
// Keyed by device first, so changing the device name shows a different set of local clients.
std::map<std::string, std::map<int, Local_Client>> g_local;  // device -> client handle
// Replaced on each Load. Calls that do not load (CAN_Read, CAN_Write, CAN_ResetClient,
// CAN_SetClientParam) see the faults fetched by the last loading call in this process, or none.
std::map<std::string, uint32_t> g_faults;                     // as last fetched

// Names travel percent-encoded so that the state is one word of qorsim's protocol.
std::string Encode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A '%' needs two more characters after it, or it is copied as it stands: "a%4" stays
        // "a%4".
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::strtoul(text.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

// "n1.2.031C.1.MyNet,c3.1.1-2.CL1_MyNet": nets n HANDLE.HW.BTR.REGISTERED.NAME,
// clients c HANDLE.FILTERED.NET-NET.NAME.
std::string Serialise(const Device_State& s) {
    // Nets are written first, then clients. Bit timing is written as at least four hex digits; for
    // example, a net with handle 2, hardware 3, timing 0x1C and name "A B" becomes
    // "n2.3.001C.1.A%20B".
    std::string out;
    char buf[64];
    for (const Net& n : s.nets) {
        std::snprintf(buf, sizeof buf, "n%d.%d.%04X.%d.", n.handle, n.hardware, n.bit_timing,
                      n.registered ? 1 : 0);
        out += (out.empty() ? "" : ",") + std::string(buf) + Encode(n.name);
    }
    for (const Client& c : s.clients) {
        std::string nets;
        for (int h : c.nets) nets += (nets.empty() ? "" : "-") + std::to_string(h);
        out += (out.empty() ? "" : ",") + std::string("c") + std::to_string(c.handle) + "." +
               (c.filtered ? "1" : "0") + "." + nets + "." + Encode(c.name);
    }
    // An empty state is sent as "-", so the state is never an empty word; Load maps "-" back to no
    // items.
    return out.empty() ? "-" : out;
}

void Parse(const std::string& text, Device_State& s) {
    for (const std::string& item : Split(text, ',')) {
        // Items with an unknown letter, nets with fewer than four fields, and clients with fewer
        // than three are dropped. A missing name decodes to "", and numbers that fail to parse
        // become 0.
        if (item.size() < 2) continue;
        std::vector<std::string> f = Split(item.substr(1), '.');
        if (item[0] == 'n' && f.size() >= 4) {
            Net n;
            n.handle = std::atoi(f[0].c_str());
            n.hardware = std::atoi(f[1].c_str());
            n.bit_timing = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 16));
            n.registered = f[3] == "1";
            n.name = f.size() > 4 ? Decode(f[4]) : "";
            s.nets.push_back(n);
        } else if (item[0] == 'c' && f.size() >= 3) {
            Client c;
            c.handle = std::atoi(f[0].c_str());
            c.filtered = f[1] == "1";
            for (const std::string& h : Split(f[2], '-'))
                if (!h.empty()) c.nets.push_back(std::atoi(h.c_str()));
            c.name = f.size() > 3 ? Decode(f[3]) : "";
            s.clients.push_back(c);
        }
    }
}

// Nets of the registry list that the driver does not know yet join it.
void Add_Registry_Nets(const std::string& device, Device_State& s) {
    // The registry key is read under HKEY_LOCAL_MACHINE for each of Net1..Net32, in that order.
    const std::string key = "System\\CurrentControlSet\\Services\\" + device;
    for (int i = 1; i <= kMaxHandles; ++i) {
        Registry_Value v;
        // Missing or numeric values, values with fewer than three comma-separated fields, and
        // values with an empty name are skipped; fields after the third are ignored.
        if (Registry_Read("HKEY_LOCAL_MACHINE", key, "Net" + std::to_string(i), v) != 0 ||
            v.is_number)
            continue;
        std::vector<std::string> f = Split(v.text, ',');
        if (f.size() < 3 || f[0].empty()) continue;
        bool known = false;
        // Removed nets count as known, so a registry net that CAN_RemoveNet took away is not
        // brought back by the next Load.
        for (const Net& n : s.nets) known = known || n.name == f[0];
        if (known) continue;
        Net n;
        n.name = f[0];
        n.hardware = std::atoi(f[1].c_str());
        // strtoul accepts an optional "0x", and the mask keeps the low 16 bits: "0x1234ABCD" gives
        // 0xABCD.
        n.bit_timing = static_cast<uint32_t>(std::strtoul(f[2].c_str(), nullptr, 16)) & 0xFFFF;
        // Takes the smallest handle no net uses, removed nets included: with handles 1 and 3
        // taken, the new net gets 2. When all 32 are taken, the net is left out.
        for (int h = 1; h <= kMaxHandles && n.handle == 0; ++h) {
            bool used = false;
            for (const Net& m : s.nets) used = used || m.handle == h;
            if (!used) n.handle = h;
        }
        if (n.handle != 0) s.nets.push_back(n);
    }
}

// Fetches the device's driver-wide state; false when qorsim cannot be reached.
bool Load(Device_State& s) {
    // Added registry nets reach qorsim only when a later call saves. Until then, each Load adds
    // them again in the same order.
    if (g_device.empty()) return false;
    std::string body;
    if (!Standin_Bus_Query("< canapi2 get " + Encode(g_device) + " >", "canapi2", body))
        return false;
    std::istringstream in(body);
    std::string word, state, faults;
    in >> word >> word >> faults >> state;  // "canapi2 state FAULTS STATE"
    // The caller's state is reset, so what it holds is only qorsim's state plus the registry nets.
    s = Device_State{};
    g_faults.clear();
    // Faults arrive as "NAME=HEX" items: "CAN_Read=1C00" makes CAN_Read answer 0x1C00. Items
    // without '=' are ignored.
    if (faults != "-")
        for (const std::string& f : Split(faults, ',')) {
            size_t eq = f.find('=');
            if (eq != std::string::npos)
                g_faults[f.substr(0, eq)] =
                    static_cast<uint32_t>(std::strtoul(f.substr(eq + 1).c_str(), nullptr, 16));
        }
    if (state != "-") Parse(state, s);
    Add_Registry_Nets(g_device, s);
    return true;
}

// Sends the complete table, so whatever qorsim held for the device is replaced by this process's
// view.
bool Save(const Device_State& s) {
    std::string body;
    return Standin_Bus_Query("< canapi2 set " + Encode(g_device) + " " + Serialise(s) + " >", "ok",
                             body);
}

// A fault configured as 0 acts as no fault, because 0 is what this returns for a call that has
// none.
uint32_t Fault(const char* call) {
    auto it = g_faults.find(call);
    return it == g_faults.end() ? 0 : it->second;
}

// operator[] creates an empty map the first time a device is used.
std::map<int, Local_Client>& Locals() { return g_local[g_device]; }

// Brings this process's links in line with the nets' bit timings.
void Follow_Nets(Device_State& s) {
    // A local client whose net is gone, or that never connected, loses its link and its net.
    // Otherwise, a missing or dropped link, or a changed bit timing (for example after
    // CAN_SetHwParam), gets a fresh link at the net's rate, and any receive event is set on that
    // new link.
    for (auto& [handle, local] : Locals()) {
        Net* n = local.net ? s.Find_Net(local.net) : nullptr;
        if (!n) {
            if (local.link) local.link->Close();
            local.net = 0;
            continue;
        }
        if (!local.link || !local.link->Connected() || local.bit_timing != n->bit_timing) {
            local.link = std::make_unique<Standin_Bus_Link>();
            local.link->Open_Raw("can0", Standin_Bitrate_Of_Btr(static_cast<uint16_t>(n->bit_timing)));
            local.bit_timing = n->bit_timing;
            if (local.receive_event) local.link->Set_Receive_Event(local.receive_event);
        }
    }
}

// Reads at most max bytes, so a name without a terminator within them is cut there. Bytes up to 32
// (space and control characters) are stripped at both ends: "  CL1\n" becomes "CL1".
std::string Trimmed(const char* text, size_t max) {
    std::string s(text, strnlen(text, max));
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
    return s.substr(b, e - b);
}

}  // namespace

STANDIN_API uint32_t STANDIN_CALL CAN_SetDeviceName(const char* device_name) {
    // The name is not checked against qorsim or the registry; the first call that loads shows
    // whether the device answers.
    if (!device_name) return kBadParameter;
    g_device = device_name;
    return kOk;
}

// Loads the driver-wide state, so clients registered by other processes can be queried too.
STANDIN_API uint32_t STANDIN_CALL CAN_GetClientParam(uint8_t client, uint16_t parameter,
                                                     void* buffer, uint16_t size) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_GetClientParam")) return f;
    Client* c = s.Find_Client(client);
    if (!c) return kBadClient;
    if (!buffer) return kBadParameter;
    // Zero-fills the buffer, then copies at most size-1 bytes, so the name is always terminated.
    // With size 4, "CL1_MyNet" gives "CL1".
    if (parameter == 3) {
        if (size < 1) return kBadParameter;
        std::memset(buffer, 0, size);
        std::memcpy(buffer, c->name.data(), std::min<size_t>(c->name.size(), size - 1u));
        return kOk;
    }
    if (parameter == 22) {
        // All 32 bytes are written whatever the number of nets; at most 31 net handles fit, and
        // unused bytes stay 0.
        if (size < 32) return kBadParameter;
        // Byte 0 the client's handle, then the handles of its nets.
        uint8_t block[32] = {};
        block[0] = static_cast<uint8_t>(c->handle);
        for (size_t i = 0; i < c->nets.size() && i < 31; ++i)
            block[i + 1] = static_cast<uint8_t>(c->nets[i]);
        std::memcpy(buffer, block, sizeof block);
        return kOk;
    }
    return kBadParameter;
}

#if !defined(STANDIN_NO_RECEIVE_EVENT)
// Only the receive event is modelled; it needs none of the driver-wide state.
STANDIN_API uint32_t STANDIN_CALL CAN_SetClientParam(uint8_t client, uint16_t parameter,
                                                     uint32_t value) {
    // Only clients of this process can be set. The value is taken as a pointer-sized handle, and 0
    // clears it. With no link yet, the event is only stored and reaches the link Follow_Nets
    // opens.
    if (uint32_t f = Fault("CAN_SetClientParam")) return f;
    auto it = Locals().find(client);
    if (it == Locals().end()) return kBadClient;
    if (parameter != 26) return kBadParameter;
    Local_Client& local = it->second;
    void* event = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
    // Only a link's refusal of a non-null event is an error; a refused clear still stores nullptr.
    if (local.link && !local.link->Set_Receive_Event(event) && event) return kBadParameter;
    local.receive_event = event;
    return kOk;
}
#endif

STANDIN_API uint32_t STANDIN_CALL CAN_RemoveClient(uint8_t client) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_RemoveClient")) return f;
    // Any process's client can be removed; this process's own record, and with it its link, goes
    // too.
    for (auto it = s.clients.begin(); it != s.clients.end(); ++it) {
        if (it->handle != client) continue;
        s.clients.erase(it);
        Locals().erase(client);
        return Save(s) ? kOk : kNoDriver;
    }
    return kBadClient;
}

STANDIN_API uint32_t STANDIN_CALL CAN_RegisterClient(const char* name, uint32_t window,
                                                     uint8_t* client) {
    (void)window;
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_RegisterClient")) return f;
    if (!name || !client) return kBadParameter;
    Client c;
    c.name = Trimmed(name, 64);
    // Takes the lowest free handle: with clients 1 and 2 registered, the new one gets 3.
    for (int h = 1; h <= kMaxHandles && c.handle == 0; ++h)
        if (!s.Find_Client(h)) c.handle = h;
    if (c.handle == 0) return kNoResource;
    s.clients.push_back(c);
    if (!Save(s)) return kNoDriver;
    // The local record is made only after a successful Save. A handle that was freed by another
    // process and is reused here has its old record, link included, replaced by an empty one.
    Local_Client& local = Locals()[c.handle];
    local = Local_Client{};
    local.device = g_device;
    *client = static_cast<uint8_t>(c.handle);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_ConnectToNet(uint8_t client, const char* net_name,
                                                   uint8_t* net) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_ConnectToNet")) return f;
    Client* c = s.Find_Client(client);
    if (!c) return kBadClient;
    if (!net_name || !net) return kBadParameter;
    Net* n = s.Find_Net(std::string(net_name));
    if (!n) return kBadNet;
    // Connecting twice to one net answers kClientConnected and leaves the state untouched.
    for (int h : c->nets)
        if (h == n->handle) return kClientConnected;
    c->nets.push_back(n->handle);
    if (!Save(s)) return kNoDriver;
    auto it = Locals().find(client);
    // Only a client of this process gets a link; Follow_Nets then opens it at the net's bit rate.
    if (it != Locals().end()) it->second.net = n->handle;
    Follow_Nets(s);
    *net = static_cast<uint8_t>(n->handle);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_DisconnectFromNet(uint8_t client, uint8_t net) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_DisconnectFromNet")) return f;
    Client* c = s.Find_Client(client);
    if (!c) return kBadClient;
    // kBadNet covers both an unknown net and a net the client is not connected to. The link is
    // closed only when this was the net it served.
    for (auto it = c->nets.begin(); it != c->nets.end(); ++it) {
        if (*it != net) continue;
        c->nets.erase(it);
        auto local = Locals().find(client);
        if (local != Locals().end() && local->second.net == net) {
            if (local->second.link) local->second.link->Close();
            local->second.net = 0;
        }
        return Save(s) ? kOk : kNoDriver;
    }
    return kBadNet;
}

STANDIN_API uint32_t STANDIN_CALL CAN_GetNetParam(uint8_t net, uint16_t parameter,
                                                  uint32_t* value, char* text) {
    (void)text;
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_GetNetParam")) return f;
    Net* n = s.Find_Net(net);
    if (!n) return kBadNet;
    if (!value) return kBadParameter;
    // Parameter 19 answers the hardware handle and 7 the bit timing; any other parameter gives
    // kBadParameter.
    if (parameter == 19) *value = static_cast<uint32_t>(n->hardware);
    else if (parameter == 7) *value = n->bit_timing;
    else return kBadParameter;
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_SetNetParam(uint8_t net, uint16_t parameter,
                                                  uint32_t value) {
    (void)value;
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_SetNetParam")) return f;
    if (!s.Find_Net(net)) return kBadNet;
    // Parameter 29 is accepted but nothing is stored or saved.
    return parameter == 29 ? kOk : kBadParameter;
}

STANDIN_API uint32_t STANDIN_CALL CAN_SetClientFilter(uint8_t client, uint8_t net,
                                                      uint8_t message_type, uint32_t from,
                                                      uint32_t to) {
    (void)message_type;
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_SetClientFilter")) return f;
    Client* c = s.Find_Client(client);
    if (!c) return kBadClient;
    if (!s.Find_Net(net)) return kBadNet;
    // Only the ordering of the range is checked, and from == to passes. The message type and the
    // range are not kept, so any accepted filter lets every frame through.
    if (from > to) return kBadParameter;
    c->filtered = true;
    auto it = Locals().find(client);
    if (it != Locals().end()) it->second.filtered = true;
    return Save(s) ? kOk : kNoDriver;
}

STANDIN_API uint32_t STANDIN_CALL CAN_SetHwParam(uint8_t hardware, uint16_t parameter,
                                                 uint32_t value) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_SetHwParam")) return f;
    // Only parameter 7 is modelled. Every registered net on that hardware gets the low 16 bits of
    // value, and their local links are reopened at the new rate.
    if (parameter != 7) return kBadParameter;
    bool found = false;
    for (Net& n : s.nets)
        if (n.hardware == hardware && n.registered) {
            n.bit_timing = value & 0xFFFF;
            found = true;
        }
    if (!found) return kBadHardware;
    if (!Save(s)) return kNoDriver;
    Follow_Nets(s);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_RemoveNet(uint8_t net) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_RemoveNet")) return f;
    Net* n = s.Find_Net(net);
    if (!n) return kBadNet;
    // A net that any client still lists cannot be removed.
    for (const Client& c : s.clients)
        for (int h : c.nets)
            if (h == net) return kClientConnected;
    // Marked rather than erased, so its handle and name stay taken; Follow_Nets then closes any
    // local link still set to it.
    n->registered = false;
    if (!Save(s)) return kNoDriver;
    Follow_Nets(s);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_RegisterNet(uint8_t net, const char* net_name,
                                                  uint16_t hardware, uint16_t bit_timing) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_RegisterNet")) return f;
    // The caller picks the handle, from 1 to 32. A removed net with that handle is overwritten in
    // place, so each handle appears at most once in the list. A duplicate name is accepted, and
    // lookups by name then find the earlier entry.
    if (!net_name || net == 0 || net > kMaxHandles) return kBadParameter;
    if (s.Find_Net(net)) return kHardwareInUse;
    bool replaced = false;
    for (Net& n : s.nets)
        if (n.handle == net) {
            n = Net{net, hardware, bit_timing, true, net_name};
            replaced = true;
        }
    if (!replaced) s.nets.push_back(Net{net, hardware, bit_timing, true, net_name});
    if (!Save(s)) return kNoDriver;
    Follow_Nets(s);
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Read(uint8_t client, Frame* frame, uint8_t* net,
                                           Timestamp* timestamp) {
    // Works on this process's link only and does not load state.
    if (uint32_t f = Fault("CAN_Read")) return f;
    auto it = Locals().find(client);
    if (it == Locals().end()) return kBadClient;
    Local_Client& local = it->second;
    if (!frame) return kBadParameter;
    // With no link, no net or no filter set, the call answers kQueueEmpty without touching the
    // bus.
    if (!local.link || local.net == 0 || !local.filtered) return kQueueEmpty;
    local.link->Pump();
    Standin_Frame f;
    if (!local.link->Pop(f)) return kQueueEmpty;
    *frame = Frame{};
    frame->id = f.id;
    // Type 2 marks an extended identifier, 0 a standard one; CAN_Write accepts only these two.
    frame->type = f.extended ? 2 : 0;
    frame->len = f.len;
    std::memcpy(frame->data, f.data, sizeof f.data);
    if (net) *net = static_cast<uint8_t>(local.net);
    if (timestamp) {
        using namespace std::chrono;
        // Steady-clock milliseconds are split into the low 32 bits and the next 16, and the third
        // field is 0: 0x100000005 ms gives {5, 1, 0}.
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        *timestamp = Timestamp{static_cast<uint32_t>(ms), static_cast<uint16_t>(ms >> 32), 0};
    }
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Write(uint8_t client, uint8_t net, Frame* frame,
                                            Timestamp* send_time) {
    (void)send_time;
    if (uint32_t f = Fault("CAN_Write")) return f;
    auto it = Locals().find(client);
    if (it == Locals().end()) return kBadClient;
    Local_Client& local = it->second;
    // The net argument must be the one this client's link serves.
    if (local.net == 0 || local.net != net || !local.link) return kBadNet;
    if (!frame || frame->len > 8 || (frame->type != 0 && frame->type != 2)) return kBadParameter;
    Standin_Frame f;
    f.id = frame->id;
    f.extended = frame->type == 2;
    f.len = frame->len;
    std::memcpy(f.data, frame->data, sizeof f.data);
    // A failed send answers kNoDriver.
    return local.link->Send_Frame(f) ? kOk : kNoDriver;
}

STANDIN_API uint32_t STANDIN_CALL CAN_ResetClient(uint8_t client) {
    if (uint32_t f = Fault("CAN_ResetClient")) return f;
    auto it = Locals().find(client);
    if (it == Locals().end()) return kBadClient;
    if (it->second.link) {
        // Pumping first means frames already on their way are discarded too. A client without a
        // link still gets kOk.
        it->second.link->Pump();
        it->second.link->Clear_Queue();
    }
    return kOk;
}

STANDIN_API uint32_t STANDIN_CALL CAN_Status(uint8_t hardware) {
    Device_State s;
    if (!Load(s)) return kNoDriver;
    if (uint32_t f = Fault("CAN_Status")) return f;
    // Only the driver state is checked: kOk when any registered net uses this hardware, whether or
    // not a link is open.
    for (const Net& n : s.nets)
        if (n.hardware == hardware && n.registered) return kOk;
    return kBadHardware;
}
