#include "can/socketcand.h"


#include "can/frame_text.h"
#include "common/text.h"
#include "messages/messages.h"
#include "platform/platform.h"

namespace {

// One message that never ends is not a socketcand server talking; many
// complete ones are a busy bus.
constexpr size_t kMaxPending = 65536;
// What one pump takes off the connection at most, so that a server sending
// faster than it is read cannot hold the caller; the rest waits for the
// next pump.
constexpr size_t kMaxPumpBytes = 1 << 20;
// Received frames kept for the reader: a driver's receive queue is finite,
// and when it overflows the oldest frames go.
constexpr size_t kMaxQueuedFrames = 65536;


void Fail(Socketcand_Connection& c, uint32_t status, const std::string& text) {
    if (c.fault == 0) {
        c.fault = status;
        c.fault_text = text;
    }
    Net_Close(c.handle);
    c.handle = kNetNone;
}

std::string Words_Text(const std::vector<std::string>& words) {
    std::string s = "<";
    for (const std::string& w : words) s += " " + w;
    return s + " >";
}

// Takes every complete message out of the received bytes. Frames go to the
// queue; an "error" message is remembered; anything else is an answer the
// caller may be waiting for (answers collects them when given).
void Take_Messages(Socketcand_Connection& c, std::vector<std::vector<std::string>>* answers) {
    std::vector<std::string> words;
    while (Socketcand_Take_Message(c.in, words)) {
        if (!words.empty() && words[0] == "frame") {
            CAN_Frame f;
            if (!Socketcand_Parse_Frame(words, f)) continue;
            if (c.frames.size() >= kMaxQueuedFrames) c.frames.pop_front();
            c.frames.push_back(f);
        } else if (answers) {
            answers->push_back(words);
        } else if (!words.empty() && words[0] == "error") {
            // A send the server could not take; the frame is lost, which the
            // protocol above notices by its missing answer.
            c.server_error = Words_Text(words);
        }
    }
}

// Every message that has arrived, without waiting. Messages are split off
// as their bytes come in, so only a single message without its end can
// reach the limit, however many complete ones were waiting.
void Pump(Socketcand_Connection& c, std::vector<std::vector<std::string>>* answers) {
    char buffer[4096];
    size_t taken = 0;
    while (c.handle != kNetNone && taken < kMaxPumpBytes) {
        size_t got = 0;
        std::string error;
        Net_Result r = Net_Receive(c.handle, buffer, sizeof buffer, got, 0, error);
        if (r == Net_Result::Ok) {
            c.in.append(buffer, got);
            taken += got;
            Take_Messages(c, answers);
            if (c.in.size() > kMaxPending) {
                Fail(c, kSocketcandProtocol, GetLngText(1131));
                break;
            }
            continue;
        }
        if (r == Net_Result::Closed) Fail(c, kSocketcandClosed, error.empty() ? GetLngText(1143) : error);
        else if (r == Net_Result::Failed) Fail(c, kSocketcandClosed, error);
        break;
    }
    Take_Messages(c, answers);
}

// The next answer that is not a frame, within timeout_ms.
bool Await_Answer(Socketcand_Connection& c, std::vector<std::string>& answer, uint32_t timeout_ms) {
    std::vector<std::vector<std::string>> answers;
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        Pump(c, &answers);
        if (!answers.empty()) {
            answer = answers.front();
            return true;
        }
        const uint32_t waited = Platform_Tick_Ms() - start;
        if (c.handle == kNetNone || waited >= timeout_ms) return false;
        if (Net_Wait_Readable(c.handle, timeout_ms - waited) == Net_Result::Failed) return false;
    }
}

bool Send_Text(Socketcand_Connection& c, const std::string& text) {
    if (c.handle == kNetNone) return false;
    std::string error;
    Net_Result r = Net_Send(c.handle, text.data(), text.size(), kSocketcandSendMs, error);
    if (r == Net_Result::Ok) return true;
    // A message sent in part would garble the stream: the connection ends.
    Fail(c, r == Net_Result::Timeout ? kSocketcandTimeout : kSocketcandClosed,
         error.empty() ? GetLngText(r == Net_Result::Timeout ? 1142 : 1143) : error);
    return false;
}

// Sends a command and expects "< ok >". 0 = ok; else a status with text.
uint32_t Command(Socketcand_Connection& c, const std::string& command, std::string& text) {
    if (!Send_Text(c, command)) {
        text = c.fault_text;
        return c.fault;
    }
    std::vector<std::string> answer;
    if (!Await_Answer(c, answer, kSocketcandAnswerMs)) {
        if (c.fault) {
            text = c.fault_text;
            return c.fault;
        }
        text = GetLngText(1100) + command + GetLngText(1101) + std::to_string(kSocketcandAnswerMs) + " ms";
        return kSocketcandTimeout;
    }
    if (answer.size() == 1 && answer[0] == "ok") return 0;
    text = GetLngText(1102) + Words_Text(answer) + GetLngText(1103) + command;
    return answer.empty() || answer[0] != "error" ? kSocketcandProtocol : kSocketcandServerError;
}

std::string Server_Name(const Socketcand_Connection& c) {
    return c.address.host + ":" + std::to_string(c.address.port);
}

}  // namespace

bool Socketcand_Parse_Address(const std::string& text, Socketcand_Address& address,
                              std::string& error) {
    const std::string t = Trim_Spaces(text);
    const size_t colon = t.rfind(':');
    address = Socketcand_Address{};
    address.host = colon == std::string::npos ? t : t.substr(0, colon);
    if (address.host.empty() || address.host.find_first_of(" \t<>") != std::string::npos) {
        error = GetLngText(1104) + text + GetLngText(1105);
        return false;
    }
    if (colon != std::string::npos) {
        const std::string port = t.substr(colon + 1);
        double v = 0;
        if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
            !Parse_Decimal(port, v) || v < 1 || v > 65535) {
            error = GetLngText(1106) + port + "\" in \"" + text + GetLngText(1107);
            return false;
        }
        address.port = static_cast<uint16_t>(v);
    }
    return true;
}

bool Socketcand_Take_Message(std::string& buffer, std::vector<std::string>& words) {
    words.clear();
    const size_t open = buffer.find('<');
    if (open == std::string::npos) {
        buffer.clear();
        return false;
    }
    const size_t close = buffer.find('>', open);
    if (close == std::string::npos) {
        buffer.erase(0, open);
        return false;
    }
    std::string word;
    for (size_t i = open + 1; i < close; ++i) {
        const char ch = buffer[i];
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(ch);
        }
    }
    if (!word.empty()) words.push_back(word);
    buffer.erase(0, close + 1);
    return true;
}

std::string Socketcand_Send_Text(const CAN_Frame& frame) { return Frame_Socketcand_Send_Text(frame); }

bool Socketcand_Parse_Frame(const std::vector<std::string>& words, CAN_Frame& frame) {
    // frame ID TIME [DATA]: an empty frame has no data word.
    if (words.size() < 3 || words.size() > 4 || words[0] != "frame") return false;
    const std::string data = words.size() == 4 ? words[3] : "";
    CAN_Frame parsed{};
    if (!Frame_Id_From_Hex(words[1], parsed) || !Frame_Data_From_Hex(data, parsed)) return false;
    frame = parsed;
    return true;
}

namespace {

// The steps of an open, in order; each gives false with the reason in text
// (the connection then holds the fault that ended it).

// The server's address and the bus's name, before any connection.
bool Check_Names(Socketcand_Connection& c, const std::string& server, const std::string& bus,
                 std::string& text) {
    std::string error;
    if (!Socketcand_Parse_Address(server, c.address, error)) {
        text = GetLngText(1108) + ": " + error;
        return false;
    }
    if (bus.empty() || bus.size() > 16 || bus.find_first_of(" \t<>") != std::string::npos) {
        text = GetLngText(1109) + bus + GetLngText(1110);
        return false;
    }
    return true;
}

bool Connect(Socketcand_Connection& c, std::string& text) {
    std::string error;
    Net_Result why = Net_Result::Failed;
    c.handle = Net_Tcp_Connect(c.address.host, c.address.port, kSocketcandConnectMs, why, error);
    if (c.handle != kNetNone) return true;
    const std::string detail =
        why == Net_Result::No_Host   ? GetLngText(1140) + c.address.host + (error.empty() ? "" : " (" + error + ")")
        : why == Net_Result::Timeout    ? GetLngText(1141) + std::to_string(kSocketcandConnectMs) + " ms"
        : why == Net_Result::No_Network ? GetLngText(1144)
                                        : error;
    text = GetLngText(1108) + " " + Server_Name(c) +
           GetLngText(why == Net_Result::Refused ? 1111 : why == Net_Result::Timeout ? 1112 : 1113) + " (" +
           detail + ")" +
           // What to do next, on a line of its own: the address tried.
           "\r\n" + GetLngText(1188) + Server_Name(c) + GetLngText(1189);
    c.fault = kSocketcandNoConnection;
    return false;
}

// The server greets every new connection with "< hi >".
bool Await_Greeting(Socketcand_Connection& c, std::string& text) {
    std::vector<std::string> hi;
    if (Await_Answer(c, hi, kSocketcandAnswerMs) && hi.size() == 1 && hi[0] == "hi") return true;
    text = GetLngText(1108) + " " + Server_Name(c) +
           (c.fault ? GetLngText(1114)
            : hi.empty() ? GetLngText(1115)
                         : GetLngText(1116) + Words_Text(hi) + GetLngText(1117));
    Fail(c, c.fault ? c.fault : kSocketcandProtocol, text);
    return false;
}

// An extension of the protocol: a plain socketcand daemon runs its bus at
// the rate its system gave it and answers with an error, which leaves a
// notice for the operator, not a failure.
bool Ask_Bitrate(Socketcand_Connection& c, const std::string& bus, uint32_t bitrate,
                 std::string& notice, std::string& text) {
    if (bitrate == 0) return true;
    std::string why_text;
    const uint32_t r = Command(c, "< bitrate " + std::to_string(bitrate) + " >", why_text);
    if (r == kSocketcandClosed) {
        text = GetLngText(1108) + " " + Server_Name(c) + GetLngText(1118) + why_text + ")";
        return false;
    }
    if (r != 0)
        notice = GetLngText(1108) + " " + Server_Name(c) + GetLngText(1119) + bus + GetLngText(1120) +
                 std::to_string(bitrate) + " bit/s";
    return true;
}

// Joins the bus and switches the connection to raw frames.
bool Open_Raw_Bus(Socketcand_Connection& c, const std::string& bus, std::string& text) {
    for (const std::string& command : {"< open " + bus + " >", std::string("< rawmode >")}) {
        std::string why_text;
        const uint32_t r = Command(c, command, why_text);
        if (r != 0) {
            text = GetLngText(1108) + " " + Server_Name(c) + ": " +
                   (r == kSocketcandServerError && command[2] == 'o'
                        ? GetLngText(1121) + bus + GetLngText(1122) + why_text
                        : why_text);
            Fail(c, r, text);
            return false;
        }
    }
    return true;
}

}  // namespace

int16_t Socketcand_Open(Socketcand_Connection& c, const std::string& server, const std::string& bus,
                        uint32_t bitrate, std::string& text) {
    Socketcand_Close(c);
    c = Socketcand_Connection{};
    if (!Check_Names(c, server, bus, text)) return 2;
    c.bus = bus;
    c.bitrate = bitrate;
    std::string notice;
    if (!Connect(c, text) || !Await_Greeting(c, text) || !Ask_Bitrate(c, bus, bitrate, notice, text) ||
        !Open_Raw_Bus(c, bus, text))
        return 2;
    text = notice;
    return 0;
}

void Socketcand_Close(Socketcand_Connection& c) {
    Net_Close(c.handle);
    c.handle = kNetNone;
    c.frames.clear();
    c.in.clear();
}

uint32_t Socketcand_Read(Socketcand_Connection& c, CAN_Frame& frame) {
    if (c.frames.empty()) Pump(c, nullptr);
    if (!c.frames.empty()) {
        frame = c.frames.front();
        c.frames.pop_front();
        return 0;
    }
    if (c.fault) return c.fault;
    if (c.handle == kNetNone) return kStatusNotOpen;
    return kStatusQueueEmpty;
}

uint32_t Socketcand_Write(Socketcand_Connection& c, const CAN_Frame& frame) {
    if (c.fault) return c.fault;
    if (c.handle == kNetNone) return kStatusNotOpen;
    // The text form would carry the cut identifier: another frame.
    if (!CAN_Frame_Id_Fits(frame)) return kStatusBadFrame;
    return Send_Text(c, Socketcand_Send_Text(frame)) ? 0 : c.fault;
}

bool Socketcand_Wait(Socketcand_Connection& c, uint32_t timeout_ms) {
    const uint32_t start = Platform_Tick_Ms();
    for (;;) {
        Pump(c, nullptr);
        if (!c.frames.empty() || c.fault || c.handle == kNetNone) return true;
        // Part of a message may wake the wait; the rest follows at once.
        const uint32_t waited = Platform_Tick_Ms() - start;
        if (waited >= timeout_ms) return false;
        if (Net_Wait_Readable(c.handle, timeout_ms - waited) == Net_Result::Failed) return false;
    }
}

std::string Socketcand_Error_Text(uint32_t status) {
    switch (status) {
        case 0: return GetLngText(1075);
        case kSocketcandClosed: return GetLngText(1124);
        case kSocketcandTimeout: return GetLngText(1125);
        case kSocketcandServerError: return GetLngText(1126);
        case kSocketcandNoConnection: return GetLngText(1127);
        case kSocketcandProtocol: return GetLngText(1128);
        case kStatusQueueEmpty: return GetLngText(1129);
        case kStatusNotOpen: return GetLngText(1130);
        default: return "n/a (0x" + Hex_Upper(status) + ")";
    }
}
