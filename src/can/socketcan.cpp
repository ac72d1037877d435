#include "can/socketcan.h"

#include <cstring>

#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

SocketCAN_Seam Platform_Seam() { return SocketCAN_Seam{Net_Can_Open, Net_Can_Set_Filters, Net_Can_Link_Query}; }

SocketCAN_Seam g_calls = Platform_Seam();

uint32_t Word_At(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);  // the kernel's records are in host byte order
    return v;
}

uint16_t U16_At(const std::string& s, size_t at) {
    uint16_t v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

uint32_t U32_At(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

size_t Align4(size_t n) { return (n + 3) & ~size_t{3}; }

// Walks the attributes in [begin, end): calls visit(type, payload offset,
// payload length). False when an attribute runs past the end.
template <typename Visit>
bool Each_Attribute(const std::string& s, size_t begin, size_t end, Visit visit) {
    size_t at = begin;
    while (at + 4 <= end) {
        const uint16_t len = U16_At(s, at);
        const uint16_t type = U16_At(s, at + 2) & 0x3FFF;  // without the nesting flags
        if (len < 4 || at + len > end) return false;
        visit(type, at + 4, static_cast<size_t>(len - 4));
        at += Align4(len);
    }
    return true;
}

std::string Ip_Link_Command(const std::string& device, uint32_t bitrate) {
    return "sudo ip link set " + device + " down && sudo ip link set " + device +
           " type can bitrate " + std::to_string(bitrate) + " && sudo ip link set " + device + " up";
}

std::string Bus_Off_Text(const std::string& device) {
    return GetLngText(1050) + device + GetLngText(1055) + "sudo ip link set " + device + " type can restart" +
           GetLngText(1056) + "restart-ms 100\"";
}

}  // namespace

void SocketCAN_Pack(const CAN_Frame& frame, uint8_t record[kCanRecordSize]) {
    std::memset(record, 0, kCanRecordSize);
    const bool extended = (frame.MSGTYPE & 0x02) != 0;
    // Writers refuse an identifier too wide for its type before packing.
    const uint32_t word = extended ? (frame.ID & kCanExtendedMask) | kCanExtendedFlag
                                   : frame.ID & kCanStandardMask;
    std::memcpy(record, &word, sizeof word);
    const uint8_t len = frame.LEN > 8 ? 8 : frame.LEN;
    record[kCanRecordLenOffset] = len;
    std::memcpy(record + kCanRecordDataOffset, frame.DATA, len);
}

SocketCAN_Record SocketCAN_Unpack(const uint8_t* record, size_t size, CAN_Frame& frame,
                                  uint32_t& error_status) {
    if (size != kCanRecordSize) return SocketCAN_Record::Invalid;
    const uint32_t word = Word_At(record);
    const uint8_t len = record[kCanRecordLenOffset];
    if (word & kCanErrorFlag) {
        const uint8_t controller = record[kCanRecordDataOffset + 1];
        error_status = kCanErrorFlag | (static_cast<uint32_t>(controller) << 16) |
                       (word & 0x1FFu);
        return SocketCAN_Record::Error;
    }
    if (word & kCanRemoteFlag) return SocketCAN_Record::Remote;
    if (len > 8) return SocketCAN_Record::Invalid;
    frame = CAN_Frame{};
    const bool extended = (word & kCanExtendedFlag) != 0;
    frame.ID = word & (extended ? kCanExtendedMask : kCanStandardMask);
    frame.MSGTYPE = extended ? 2 : 0;
    frame.LEN = len;
    std::memcpy(frame.DATA, record + kCanRecordDataOffset, len);
    return SocketCAN_Record::Data;
}

std::string SocketCAN_Error_Text(uint32_t status) {
    switch (status) {
        case 0: return GetLngText(1075);
        case kSocketCanDown: return GetLngText(1076);
        case kSocketCanQueueFull: return GetLngText(1077);
        case kSocketCanFailed: return GetLngText(1078);
        case kStatusQueueEmpty: return GetLngText(1079);
        case kStatusNotOpen: return GetLngText(1080);
        default: break;
    }
    if (!(status & kCanErrorFlag)) return "n/a (0x" + Hex_Upper(status) + ")";
    static const struct {
        uint32_t bit;
        int16_t text;
    } kClasses[] = {
        {kCanErrTxTimeout, 1082},
        {kCanErrLostArbitration, 1083},
        {kCanErrController, 1084},
        {kCanErrProtocol, 1085},
        {kCanErrTransceiver, 1086},
        {kCanErrNoAck, 1087},
        {kCanErrBusOff, 1088},
        {kCanErrBusError, 1089},
        {kCanErrRestarted, 1090},
    };
    static const struct {
        uint8_t bit;
        int16_t text;
    } kController[] = {
        {kCanCtrlRxOverflow, 1091},
        {kCanCtrlTxOverflow, 1092},
        {kCanCtrlRxWarning, 1093},
        {kCanCtrlTxWarning, 1094},
        {kCanCtrlRxPassive, 1095},
        {kCanCtrlTxPassive, 1096},
        {kCanCtrlActive, 1097},
    };
    std::string text = GetLngText(1081);
    const char* sep = " ";
    for (const auto& c : kClasses)
        if (status & c.bit) {
            text += sep;
            text += GetLngText(c.text);
            sep = ", ";
        }
    const uint8_t controller = static_cast<uint8_t>(status >> 16);
    if ((status & kCanErrController) && controller != 0) {
        text += " (";
        sep = "";
        for (const auto& c : kController)
            if (controller & c.bit) {
                text += sep;
                text += GetLngText(c.text);
                sep = ", ";
            }
        text += ")";
    }
    if (*sep == ' ') text += " " + GetLngText(1098);
    return text;
}

std::vector<Net_Can_Filter> SocketCAN_Filters(const std::vector<CAN_Receive_Id>& ids) {
    std::vector<Net_Can_Filter> filters;
    for (const CAN_Receive_Id& i : ids) {
        Net_Can_Filter f;
        // The mask takes in the extended and remote flags, so an 11-bit
        // filter does not let a 29-bit frame with the same low bits pass,
        // and no remote request passes at all.
        if (i.extended) {
            f.id = (i.id & kCanExtendedMask) | kCanExtendedFlag;
            f.mask = kCanExtendedMask | kCanExtendedFlag | kCanRemoteFlag;
        } else {
            f.id = i.id & kCanStandardMask;
            f.mask = kCanStandardMask | kCanExtendedFlag | kCanRemoteFlag;
        }
        bool known = false;
        for (const Net_Can_Filter& g : filters) known = known || (g.id == f.id && g.mask == f.mask);
        if (!known) filters.push_back(f);
    }
    return filters;
}

bool SocketCAN_Parse_Link(const std::string& answer, SocketCAN_Link& link, std::string& error) {
    link = SocketCAN_Link{};
    // message header: length, type, flags, sequence, port (16 bytes)
    if (answer.size() < 16) {
        error = GetLngText(1064);
        return false;
    }
    const uint32_t msg_len = U32_At(answer, 0);
    const uint16_t type = U16_At(answer, 4);
    if (msg_len < 16 || msg_len > answer.size()) {
        error = GetLngText(1065);
        return false;
    }
    if (type == kNlMsgError) {
        if (msg_len < 20) {
            error = GetLngText(1066);
            return false;
        }
        const int32_t code = static_cast<int32_t>(U32_At(answer, 16));
        if (-code == kSysErrNoDevice) return true;  // exists stays false
        error = GetLngText(1067) + std::to_string(-code) + ")";
        return false;
    }
    if (type != kRtmNewLink || msg_len < 32) {
        error = GetLngText(1068) + std::to_string(type) + ")";
        return false;
    }
    // link header: family, pad, hardware type (16 bits), index, flags, change
    link.exists = true;
    link.is_can = U16_At(answer, 18) == kArpHardwareCan;
    link.up = (U32_At(answer, 24) & kIfFlagUp) != 0;
    bool inner_ok = true;
    bool ok = Each_Attribute(answer, 32, msg_len, [&](uint16_t t, size_t at, size_t len) {
        if (t != kIflaLinkInfo) return;
        inner_ok = inner_ok && Each_Attribute(answer, at, at + len, [&](uint16_t it, size_t iat, size_t ilen) {
            if (it == kIflaInfoKind) {
                link.kind = answer.substr(iat, ilen);
                link.kind = link.kind.substr(0, link.kind.find('\0'));
            } else if (it == kIflaInfoData) {
                Each_Attribute(answer, iat, iat + ilen, [&](uint16_t ct, size_t cat, size_t clen) {
                    if (ct == kIflaCanBitTiming && clen >= 4) link.bitrate = U32_At(answer, cat);
                    if (ct == kIflaCanState && clen >= 4) {
                        link.has_state = true;
                        link.state = U32_At(answer, cat);
                    }
                });
            }
        });
    });
    if (!ok || !inner_ok) {
        error = GetLngText(1069);
        return false;
    }
    return true;
}

int16_t SocketCAN_Check_Link(const SocketCAN_Link& link, const std::string& device,
                             uint32_t wanted, std::string& text) {
    text.clear();
    if (!link.exists) {
        text = GetLngText(1050) + device + GetLngText(1051);
        return 2;
    }
    if (!link.is_can) {
        text = "SocketCAN: " + device + GetLngText(1052) +
               (link.kind.empty() ? std::string() : GetLngText(1053) + link.kind + ")");
        return 2;
    }
    if (!link.up) {
        text = GetLngText(1050) + device + GetLngText(1054) +
               (wanted != 0 ? "sudo ip link set " + device + " up type can bitrate " + std::to_string(wanted)
                            : "sudo ip link set " + device + " up") +
               "\"";
        return 2;
    }
    if (link.has_state && link.state == kCanStateBusOff) {
        text = Bus_Off_Text(device);
        return 2;
    }
    if (link.has_state && (link.state == kCanStateStopped || link.state == kCanStateSleeping)) {
        text = GetLngText(1050) + device + GetLngText(1057) + "sudo ip link set " + device + " up\"";
        return 2;
    }
    if (link.bitrate == 0) {
        // Virtual devices have no rate; some adapters (slcan) do not report it.
        if (wanted != 0 && link.kind != "vcan")
            text = GetLngText(1050) + device + GetLngText(1058) +
                   std::to_string(wanted) + " bit/s";
        return 0;
    }
    if (wanted != 0 && link.bitrate != wanted) {
        text = GetLngText(1050) + device + GetLngText(1059) + std::to_string(link.bitrate) + GetLngText(1060) +
               std::to_string(wanted) + GetLngText(1061) +
               Ip_Link_Command(device, wanted) + "\"";
        return 2;
    }
    return 0;
}

SocketCAN_Seam& SocketCAN_Calls() { return g_calls; }

void SocketCAN_Calls_Reset() { g_calls = Platform_Seam(); }

namespace {

int16_t Link_Check(const std::string& device, uint32_t bitrate, std::string& text) {
    std::string answer, error;
    int sys_error = 0;
    if (!g_calls.link_query(device, answer, sys_error, error)) {
        text = sys_error == kSysErrNotAvailable
                   ? GetLngText(1062)
                   : "SocketCAN: " + device + GetLngText(1063) + error + ")";
        return 2;
    }
    SocketCAN_Link link;
    if (!SocketCAN_Parse_Link(answer, link, error)) {
        text = "SocketCAN: " + device + ": " + error;
        return 2;
    }
    return SocketCAN_Check_Link(link, device, bitrate, text);
}

}  // namespace

int16_t SocketCAN_Open(SocketCAN_Channel& ch, const std::string& device, uint32_t bitrate,
                       const std::vector<CAN_Receive_Id>& ids, std::string& text) {
    SocketCAN_Close(ch);
    ch = SocketCAN_Channel{};
    ch.device = device;
    ch.bitrate = bitrate;
    if (device.empty() || device.size() > 15 || device.find_first_of(" /") != std::string::npos) {
        text = "SocketCAN: \"" + device + GetLngText(1070);
        return 2;
    }
    std::string notice;
    if (Link_Check(device, bitrate, notice) != 0) {
        text = notice;
        return 2;
    }
    std::string error;
    int sys_error = 0;
    ch.handle = g_calls.open(device, sys_error, error);
    if (ch.handle == kNetNone) {
        text = sys_error == kSysErrNotAvailable ? GetLngText(1062)
               : sys_error == kSysErrFamilyNotSupported
                   ? GetLngText(1071)
               : sys_error == kSysErrNoDevice
                   ? GetLngText(1050) + device + GetLngText(1072)
                   : "SocketCAN: " + device + GetLngText(1073) + error + ")";
        return 2;
    }
    if (!SocketCAN_Set_Filters(ch, ids, text)) {
        SocketCAN_Close(ch);
        return 2;
    }
    text = notice;
    return 0;
}

void SocketCAN_Close(SocketCAN_Channel& ch) {
    Net_Close(ch.handle);
    ch.handle = kNetNone;
}

uint32_t SocketCAN_Read(SocketCAN_Channel& ch, CAN_Frame& frame) {
    if (ch.fault) return ch.fault;
    if (ch.handle == kNetNone) return kStatusNotOpen;
    // Records this program has no use for are skipped, a bounded number.
    for (int n = 0; n < 64; ++n) {
        uint8_t record[64];
        size_t got = 0;
        std::string error;
        const Net_Result r = Net_Packet_Read(ch.handle, record, sizeof record, got, error);
        if (r == Net_Result::Timeout) return kStatusQueueEmpty;
        if (r != Net_Result::Ok) {
            ch.fault = r == Net_Result::Closed ? kSocketCanDown : kSocketCanFailed;
            return ch.fault;
        }
        uint32_t error_status = 0;
        CAN_Frame f;
        switch (SocketCAN_Unpack(record, got, f, error_status)) {
            case SocketCAN_Record::Data: frame = f; return 0;
            case SocketCAN_Record::Error:
                if (error_status & kCanErrBusOff) ch.condition = error_status;
                if (error_status & kCanErrRestarted) ch.condition = 0;
                return error_status;
            default: break;
        }
    }
    return kStatusQueueEmpty;
}

uint32_t SocketCAN_Write(SocketCAN_Channel& ch, const CAN_Frame& frame) {
    if (ch.fault) return ch.fault;
    if (ch.handle == kNetNone) return kStatusNotOpen;
    // The record has room for more identifier bits than the frame type has.
    if (!CAN_Frame_Id_Fits(frame)) return kStatusBadFrame;
    uint8_t record[kCanRecordSize];
    SocketCAN_Pack(frame, record);
    std::string error;
    switch (Net_Packet_Write(ch.handle, record, sizeof record, error)) {
        case Net_Result::Ok: return 0;
        case Net_Result::Timeout: return kSocketCanQueueFull;  // the send retries take it from here
        case Net_Result::Closed: ch.fault = kSocketCanDown; return ch.fault;
        default: ch.fault = kSocketCanFailed; return ch.fault;
    }
}

bool SocketCAN_Wait(SocketCAN_Channel& ch, uint32_t timeout_ms) {
    if (ch.fault) return true;
    if (ch.handle == kNetNone) return false;
    return Net_Wait_Readable(ch.handle, timeout_ms) == Net_Result::Ok;
}

uint32_t SocketCAN_Status(const SocketCAN_Channel& ch) { return ch.fault ? ch.fault : ch.condition; }

bool SocketCAN_Set_Filters(SocketCAN_Channel& ch, const std::vector<CAN_Receive_Id>& ids,
                           std::string& text) {
    ch.ids = ids;
    if (ch.handle == kNetNone) return true;
    // No identifiers known yet: every frame passes (the kernel's default).
    const std::vector<Net_Can_Filter> filters =
        ids.empty() ? std::vector<Net_Can_Filter>{Net_Can_Filter{0, 0}} : SocketCAN_Filters(ids);
    std::string error;
    if (!g_calls.set_filters(ch.handle, filters, error)) {
        text = "SocketCAN: " + ch.device + GetLngText(1074) + (error.empty() ? GetLngText(1062) : error) + ")";
        return false;
    }
    return true;
}

int16_t SocketCAN_Check_Rate(const std::string& device, uint32_t bitrate, std::string& text) {
    return Link_Check(device, bitrate, text);
}
