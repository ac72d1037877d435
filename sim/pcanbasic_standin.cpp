// A stand-in for the PCAN-Basic driver library that puts its channels on the
// qorsim bus. It joins qorsim at QORSIM (HOST:PORT, default
// 127.0.0.1:29536) and takes its channel inventory from there, so tests can
// drive every answer a real adapter gives.
//
// Only what the flasher relies on is modelled: the entry points, their
// argument widths, the status codes below and the error texts in English
// (language 09h) and German (07h).

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pcanbasic_inventory.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The frame record as the library hands it over (16 bytes).
struct Frame {
    uint32_t id;
    uint8_t type;
    uint8_t len;
    uint8_t data[8];
    uint8_t pad[2];
};
static_assert(sizeof(Frame) == 16);

struct Timestamp {
    uint32_t millis;
    uint16_t millis_overflow;
    uint16_t micros;
};

constexpr uint32_t kOk = 0;
constexpr uint32_t kQueueEmpty = 0x20;
constexpr uint32_t kIllegalHardware = 0x1400;
constexpr uint32_t kIllegalParameter = 0x4000;
constexpr uint32_t kNotInitialized = 0x4000000;
constexpr uint8_t kChannelCondition = 13;
constexpr size_t kQueueLimit = 32768;
constexpr int kReplyTimeoutMs = 3000;

struct Channel {
    int fd = -1;
    bool initialized = false;
    uint16_t bit_timing = 0;
    uint16_t last_bit_timing = 0;  // of an earlier initialisation, 0 = none
    PCANBasic_Inventory_Entry entry;
    std::string in;
    std::deque<Frame> rx;
};

std::map<uint16_t, Channel> g_channels;

void Close_Fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// The bit rate of a BTR0/BTR1 word on the 16 MHz SJA1000 clock PEAK uses.
uint32_t Bitrate_Of(uint16_t word) {
    const uint32_t brp = (word >> 8) & 0x3F;
    const uint32_t tseg1 = word & 0x0F;
    const uint32_t tseg2 = (word >> 4) & 0x07;
    return 16000000u / (2 * (brp + 1) * (3 + tseg1 + tseg2));
}

bool Send_All(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Takes one "< ... >" message off the front of buf; false when none is whole.
bool Take_Message(std::string& buf, std::string& body) {
    size_t open = buf.find('<');
    if (open == std::string::npos) {
        buf.clear();
        return false;
    }
    size_t close_at = buf.find('>', open);
    if (close_at == std::string::npos) return false;
    body = buf.substr(open + 1, close_at - open - 1);
    buf.erase(0, close_at + 1);
    return true;
}

// Waits for the next whole message, bounded in time.
bool Read_Message(int fd, std::string& buf, std::string& body) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (!Take_Message(buf, body)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char tmp[4096];
        ssize_t n = recv(fd, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        buf.append(tmp, static_cast<size_t>(n));
    }
    return true;
}

// Waits for a reply that starts with word, skipping frames (which belong
// to the receive queue and are kept there).
bool Expect(int fd, std::string& buf, const std::string& word, std::string& body,
            std::deque<Frame>* rx);

int Connect_To_Bus() {
    const char* env = std::getenv("QORSIM");
    std::string address = env && *env ? env : "127.0.0.1:29536";
    size_t colon = address.rfind(':');
    if (colon == std::string::npos) return -1;
    std::string host = address.substr(0, colon), port = address.substr(colon + 1);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return -1;
    int fd = socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd >= 0 && connect(fd, res->ai_addr, res->ai_addrlen) != 0) Close_Fd(fd);
    freeaddrinfo(res);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string buf, body;
    if (!Read_Message(fd, buf, body) || body != " hi ") Close_Fd(fd);
    return fd;
}

bool Parse_Frame(const std::string& body, Frame& f) {
    std::istringstream in(body);
    std::string word, id, time, data;
    if (!(in >> word >> id >> time) || word != "frame") return false;
    in >> data;  // empty for a frame without data
    if (id.empty() || id.size() > 8 || data.size() % 2 != 0 || data.size() > 16) return false;
    f = Frame{};
    f.id = static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 16));
    f.type = id.size() == 8 ? 2 : 0;
    f.len = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < f.len; ++i)
        f.data[i] = static_cast<uint8_t>(std::strtoul(data.substr(2 * i, 2).c_str(), nullptr, 16));
    return true;
}

bool Expect(int fd, std::string& buf, const std::string& word, std::string& body,
            std::deque<Frame>* rx) {
    for (;;) {
        if (!Read_Message(fd, buf, body)) return false;
        std::istringstream in(body);
        std::string first;
        in >> first;
        if (first == word) return true;
        Frame f;
        if (rx && Parse_Frame(body, f) && rx->size() < kQueueLimit) rx->push_back(f);
        if (first == "error") return false;
    }
}

bool Fetch_Inventory(std::vector<PCANBasic_Inventory_Entry>& out) {
    int fd = Connect_To_Bus();
    if (fd < 0) return false;
    std::string buf, body;
    bool ok = Send_All(fd, "< pcanbasic inventory >") && Expect(fd, buf, "pcanbasic", body, nullptr);
    Close_Fd(fd);
    if (!ok) return false;
    const std::string prefix = " pcanbasic inventory";
    if (body.rfind(prefix, 0) != 0) return false;
    return PCANBasic_Inventory_Parse(body.substr(prefix.size()), out);
}

bool Find_Entry(uint16_t handle, PCANBasic_Inventory_Entry& entry, bool& reachable) {
    std::vector<PCANBasic_Inventory_Entry> inv;
    reachable = Fetch_Inventory(inv);
    for (const auto& e : inv)
        if (e.handle == handle) {
            entry = e;
            return true;
        }
    return false;
}

// Moves every frame qorsim has sent into the receive queue, without waiting.
void Pump(Channel& ch) {
    if (ch.fd < 0) return;
    // One system call when nothing is waiting: the flasher polls in a tight
    // loop while it waits for an acknowledgement.
    for (;;) {
        char tmp[8192];
        ssize_t n = recv(ch.fd, tmp, sizeof tmp, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
        if (n <= 0) {
            Close_Fd(ch.fd);
            break;
        }
        ch.in.append(tmp, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof tmp) break;
    }
    std::string body;
    while (Take_Message(ch.in, body)) {
        Frame f;
        if (Parse_Frame(body, f) && ch.rx.size() < kQueueLimit) ch.rx.push_back(f);
    }
}

Channel* Initialized(uint16_t handle) {
    auto it = g_channels.find(handle);
    return it != g_channels.end() && it->second.initialized ? &it->second : nullptr;
}

void Uninitialize(Channel& ch) {
    Close_Fd(ch.fd);
    ch.initialized = false;
    ch.rx.clear();
    ch.in.clear();
}

struct Text_Row {
    uint32_t code;
    const char* english;
    const char* german;
};

constexpr Text_Row kTexts[] = {
    {0x0, "No error", "Kein Fehler"},
    {0x1, "Transmit buffer in CAN controller is full", "Sendepuffer im CAN-Controller ist voll"},
    {0x4, "Bus error: an error counter reached the 'light' limit",
     "Busfehler: ein Fehlerzähler hat die Warnschwelle erreicht"},
    {0x8, "Bus error: an error counter reached the 'heavy' limit",
     "Busfehler: ein Fehlerzähler hat die Passivschwelle erreicht"},
    {0x10, "Bus error: the CAN controller is in bus-off state",
     "Busfehler: der CAN-Controller ist im Zustand Bus-Off"},
    {0x20, "Receive queue is empty", "Die Empfangswarteschlange ist leer"},
    {0x800, "The channel's net is in use by another client",
     "Das Netz des Kanals wird von einem anderen Client benutzt"},
    {0x1400, "Hardware handle is invalid", "Die Hardware-Kennung ist ungültig"},
    {0x4000, "Invalid parameter", "Ungültiger Parameter"},
    {0x4000000, "Channel is not initialized", "Der Kanal ist nicht initialisiert"},
};

}  // namespace

STANDIN_EXPORT uint32_t CAN_Initialize(uint16_t channel, uint16_t btr0btr1, uint8_t hw_type,
                                       uint32_t io_port, uint16_t interrupt) {
    (void)hw_type;
    (void)io_port;
    (void)interrupt;
    if (Initialized(channel)) return kNotInitialized;
    PCANBasic_Inventory_Entry entry;
    bool reachable = false;
    if (!Find_Entry(channel, entry, reachable)) return kIllegalHardware;
    if (entry.condition != 1) return kNotInitialized;  // held by another program
    Channel& ch = g_channels[channel];
    uint32_t result = entry.init_result;
    if (ch.last_bit_timing != 0 && ch.last_bit_timing != btr0btr1) result = entry.rate_change_result;
    if (result != 0 && (result & 0x1C) == 0) return result;
    ch.fd = Connect_To_Bus();
    std::string body;
    if (ch.fd < 0 || !Send_All(ch.fd, "< open can0 >") || !Expect(ch.fd, ch.in, "ok", body, nullptr) ||
        !Send_All(ch.fd, "< bitrate " + std::to_string(Bitrate_Of(btr0btr1)) + " >") ||
        !Expect(ch.fd, ch.in, "ok", body, nullptr) || !Send_All(ch.fd, "< rawmode >") ||
        !Expect(ch.fd, ch.in, "ok", body, &ch.rx)) {
        Close_Fd(ch.fd);
        return kIllegalHardware;
    }
    ch.entry = entry;
    ch.initialized = true;
    ch.bit_timing = btr0btr1;
    ch.last_bit_timing = btr0btr1;
    return result;
}

STANDIN_EXPORT uint32_t CAN_Uninitialize(uint16_t channel) {
    if (channel == 0) {
        for (auto& [h, ch] : g_channels) Uninitialize(ch);
        return kOk;
    }
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    Uninitialize(*ch);
    return kOk;
}

STANDIN_EXPORT uint32_t CAN_GetStatus(uint16_t channel) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    return ch->entry.status;
}

STANDIN_EXPORT uint32_t CAN_Read(uint16_t channel, Frame* frame, Timestamp* timestamp) {
    Channel* ch = Initialized(channel);
    if (!ch || !frame) return ch ? kIllegalParameter : kNotInitialized;
    Pump(*ch);
    if (ch->rx.empty()) return kQueueEmpty;
    *frame = ch->rx.front();
    ch->rx.pop_front();
    if (timestamp) {
        using namespace std::chrono;
        uint64_t us = static_cast<uint64_t>(
            duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
        timestamp->millis = static_cast<uint32_t>(us / 1000);
        timestamp->millis_overflow = static_cast<uint16_t>((us / 1000) >> 32);
        timestamp->micros = static_cast<uint16_t>(us % 1000);
    }
    return kOk;
}

STANDIN_EXPORT uint32_t CAN_Write(uint16_t channel, Frame* frame) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    if (!frame || frame->len > 8 || (frame->type != 0 && frame->type != 2)) return kIllegalParameter;
    if (ch->entry.write_result != 0) return ch->entry.write_result;
    if (ch->fd < 0) return kNotInitialized;
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, frame->type == 2 ? "< send %08X %X" : "< send %03X %X",
                          frame->id & (frame->type == 2 ? 0x1FFFFFFFu : 0x7FFu), frame->len);
    std::string text(buf, static_cast<size_t>(n));
    for (int i = 0; i < frame->len; ++i) {
        std::snprintf(buf, sizeof buf, " %02X", frame->data[i]);
        text += buf;
    }
    text += " >";
    if (!Send_All(ch->fd, text)) {
        Close_Fd(ch->fd);
        return kNotInitialized;
    }
    return kOk;
}

STANDIN_EXPORT uint32_t CAN_Reset(uint16_t channel) {
    Channel* ch = Initialized(channel);
    if (!ch) return kNotInitialized;
    Pump(*ch);
    ch->rx.clear();
    return kOk;
}

STANDIN_EXPORT uint32_t CAN_GetValue(uint16_t channel, uint8_t parameter, void* buffer,
                                     uint32_t length) {
    if (parameter != kChannelCondition || !buffer || length < 4) return kIllegalParameter;
    uint32_t condition = 0;
    PCANBasic_Inventory_Entry entry;
    bool reachable = false;
    if (Initialized(channel)) condition = 2;  // this process holds it
    else if (Find_Entry(channel, entry, reachable)) condition = entry.condition;
    else if (!reachable) return kIllegalHardware;
    std::memcpy(buffer, &condition, 4);
    return kOk;
}

STANDIN_EXPORT uint32_t CAN_GetErrorText(uint32_t error, uint16_t language, char* buffer) {
    if (!buffer) return kIllegalParameter;
    const bool german = language == 0x07;
    std::string text;
    for (const Text_Row& r : kTexts)
        if (r.code == error) text = german ? r.german : r.english;
    if (text.empty()) {
        char buf[64];
        std::snprintf(buf, sizeof buf, german ? "Undefinierter Fehler %Xh" : "Undefined error %Xh",
                      error);
        text = buf;
    }
    // The library pads its texts; callers strip them.
    text += " ";
    std::snprintf(buffer, 256, "%s", text.c_str());
    return kOk;
}
