#include "standin_bus.h"

#if !defined(_WIN32)
// The receive event of the Linux driver libraries: an epoll set and an eventfd.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <string_view>

namespace {

constexpr size_t kQueueLimit = 32768;
constexpr int kReplyTimeoutMs = 3000;

// QORSIM_RECEIVE_EVENT_SILENT=1: the library takes or hands out its receive
// event as usual but never signals it, as a faulty driver might; tests use
// it to see that a caller does not sleep its whole time-out on every frame.
bool Receive_Event_Silent() {
    const char* text = std::getenv("QORSIM_RECEIVE_EVENT_SILENT");
    return text && *text && std::string_view(text) != "0";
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

// The first `max` words of a message, split at white space as the stream
// reader did. A driver call parses every frame that arrives, so this runs
// once per frame of a download: no stream, no allocation.
size_t Words(const std::string& body, std::string_view* words, size_t max) {
    size_t count = 0, i = 0;
    const auto space = [&](size_t at) { return std::isspace(static_cast<unsigned char>(body[at])) != 0; };
    while (count < max) {
        while (i < body.size() && space(i)) ++i;
        if (i == body.size()) break;
        const size_t start = i;
        while (i < body.size() && !space(i)) ++i;
        words[count++] = std::string_view(body).substr(start, i - start);
    }
    return count;
}

// The value of a hexadecimal digit, -1 for any other character.
int Hex_Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool Parse_Frame(const std::string& body, Standin_Frame& f) {
    std::string_view w[4];
    const size_t n = Words(body, w, 4);
    if (n < 3 || w[0] != "frame") return false;
    const std::string_view id = w[1];
    const std::string_view data = n > 3 ? w[3] : std::string_view();  // empty for a frame without data
    if (id.size() > 8 || data.size() % 2 != 0 || data.size() > 16) return false;
    f = Standin_Frame{};
    for (char c : id) {
        const int d = Hex_Digit(c);
        if (d < 0) return false;
        f.id = f.id << 4 | static_cast<uint32_t>(d);
    }
    f.extended = id.size() == 8;
    f.len = static_cast<uint8_t>(data.size() / 2);
    for (size_t i = 0; i < f.len; ++i) {
        const int hi = Hex_Digit(data[2 * i]), lo = Hex_Digit(data[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        f.data[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

std::string First_Word(const std::string& body) {
    std::string_view first;
    return Words(body, &first, 1) ? std::string(first) : std::string();
}

}  // namespace

uint32_t Standin_Bitrate_Of_Btr(uint16_t word) {
    const uint32_t brp = (word >> 8) & 0x3F;
    const uint32_t tseg1 = word & 0x0F;
    const uint32_t tseg2 = (word >> 4) & 0x07;
    return 16000000u / (2 * (brp + 1) * (3 + tseg1 + tseg2));
}

std::string Standin_Bus_Address() {
    const char* env = std::getenv("QORSIM");
    return env && *env ? env : "127.0.0.1:29536";
}

bool Standin_Bus_Link::Connect() {
    Close();
    const std::string address = Standin_Bus_Address();
    const std::string local = "unix:";
    if (address.rfind(local, 0) == 0) {
        fd_ = Standin_Socket_Connect_Local(address.substr(local.size()));
    } else {
        size_t colon = address.rfind(':');
        if (colon == std::string::npos) return false;
        fd_ = Standin_Socket_Connect(address.substr(0, colon), address.substr(colon + 1));
    }
    if (fd_ == kNoSocket) return false;
    std::string body;
    if (!Read_Message(body) || body != " hi ") Close();
    return Connected();
}

bool Standin_Bus_Link::Open_Raw(const std::string& bus, uint32_t bitrate) {
    std::string body;
    if (Connect() && Request("< open " + bus + " >", "ok", body) &&
        Request("< bitrate " + std::to_string(bitrate) + " >", "ok", body) &&
        Request("< rawmode >", "ok", body))
        return true;
    Close();
    return false;
}

bool Standin_Bus_Link::Read_Message(std::string& body) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyTimeoutMs);
    while (!Take_Message(in_, body)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || fd_ == kNoSocket) return false;
        if (Standin_Socket_Wait_Readable(fd_, static_cast<int>(left)) <= 0) return false;
        char tmp[kStandinMaxPacket];
        size_t n = 0;
        if (Standin_Socket_Recv(fd_, tmp, sizeof tmp, true, n) != Standin_Recv::kData) return false;
        in_.append(tmp, n);
    }
    return true;
}

void Standin_Bus_Link::Queue_If_Frame(const std::string& body) {
    Standin_Frame f;
    if (Parse_Frame(body, f) && rx_.size() < kQueueLimit) rx_.push_back(f);
}

bool Standin_Bus_Link::Request(const std::string& command, const std::string& reply_word,
                               std::string& body) {
    if (fd_ == kNoSocket || !Standin_Socket_Send_All(fd_, command)) return false;
    for (;;) {
        if (!Read_Message(body)) return false;
        const std::string first = First_Word(body);
        if (first == reply_word || first == "error") {
            Sync_Event();
            return first == reply_word;
        }
        Queue_If_Frame(body);
    }
}

bool Standin_Bus_Link::Send_Frame(const Standin_Frame& frame) {
    if (fd_ == kNoSocket) return false;
    // "< send 7E1 8 01 02 ... >", written by hand: once per frame sent.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint32_t id = frame.id & (frame.extended ? 0x1FFFFFFFu : 0x7FFu);
    const int len = frame.len < 8 ? frame.len : 8;
    std::string text = "< send ";
    for (int shift = frame.extended ? 28 : 8; shift >= 0; shift -= 4) text += kHex[(id >> shift) & 0xF];
    text += ' ';
    if (frame.len > 0xF) text += kHex[frame.len >> 4];
    text += kHex[frame.len & 0xF];
    for (int i = 0; i < len; ++i) {
        text += ' ';
        text += kHex[frame.data[i] >> 4];
        text += kHex[frame.data[i] & 0xF];
    }
    text += " >";
    if (!Standin_Socket_Send_All(fd_, text)) {
        Close();
        return false;
    }
    return true;
}

void Standin_Bus_Link::Pump() {
    if (fd_ == kNoSocket) return;
    // One system call when nothing is waiting: drivers are polled in tight
    // loops while their callers wait for an answer.
    for (;;) {
        char tmp[8192];
        size_t n = 0;
        const Standin_Recv r = Standin_Socket_Recv(fd_, tmp, sizeof tmp, false, n);
        if (r == Standin_Recv::kNothingYet) break;
        if (r == Standin_Recv::kClosed) {
            Standin_Socket_Close(fd_);
            break;
        }
        in_.append(tmp, n);
        if (n < sizeof tmp) break;
    }
    std::string body;
    // The event follows at Pop or Clear_Queue, which a driver call makes
    // next: a frame that comes and goes within one call costs no system call.
    while (Take_Message(in_, body)) Queue_If_Frame(body);
}

bool Standin_Bus_Link::Pop(Standin_Frame& frame) {
    if (rx_.empty()) {
        Sync_Event();
        return false;
    }
    frame = rx_.front();
    rx_.pop_front();
    Sync_Event();
    return true;
}

void Standin_Bus_Link::Clear_Queue() {
    rx_.clear();
    Sync_Event();
}

#if !defined(_WIN32)
namespace {
void Close_Event_Fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}
}  // namespace

int Standin_Bus_Link::Receive_Event() {
    if (event_fd_ >= 0 || fd_ == kNoSocket) return event_fd_;
    const int socket_fd = static_cast<int>(fd_);
    event_fd_ = epoll_create1(EPOLL_CLOEXEC);
    queue_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event socket_in{}, queue_in{};
    socket_in.events = EPOLLIN;
    socket_in.data.fd = socket_fd;
    queue_in.events = EPOLLIN;
    queue_in.data.fd = queue_fd_;
    // A silent event is an epoll set that watches nothing: never readable.
    const bool watch = !Receive_Event_Silent();
    if (event_fd_ < 0 || queue_fd_ < 0 ||
        (watch && (epoll_ctl(event_fd_, EPOLL_CTL_ADD, socket_fd, &socket_in) != 0 ||
                   epoll_ctl(event_fd_, EPOLL_CTL_ADD, queue_fd_, &queue_in) != 0))) {
        Close_Event_Fd(event_fd_);
        Close_Event_Fd(queue_fd_);
        return -1;
    }
    queue_signalled_ = false;
    Sync_Event();
    return event_fd_;
}

bool Standin_Bus_Link::Set_Receive_Event(void* event) {
    if (fd_ == kNoSocket) return false;
    if (!event) return true;
    const int caller = static_cast<int>(reinterpret_cast<intptr_t>(event));
    const int own = Receive_Event();
    return caller > 2 && own >= 0 && dup3(own, caller, O_CLOEXEC) >= 0;
}
#else
bool Standin_Bus_Link::Set_Receive_Event(void* event) {
    if (fd_ == kNoSocket) return false;
    // Taken and never set.
    if (Receive_Event_Silent()) return true;
    if (!Standin_Socket_Signal_Arrivals(fd_, event)) return false;
    user_event_ = event;
    if (!event) return true;
    // Frames queued or bytes that came before the event was handed over.
    queue_signalled_ = false;
    Sync_Event();
    if (!queue_signalled_ && Standin_Socket_Wait_Readable(fd_, 0) > 0) Standin_Event_Set(event);
    return true;
}
#endif

void Standin_Bus_Link::Sync_Event() {
#if !defined(_WIN32)
    // Only changes of state cost a system call.
    if (queue_fd_ < 0 || queue_signalled_ == !rx_.empty()) return;
    uint64_t value = 1;
    ssize_t n = rx_.empty() ? read(queue_fd_, &value, sizeof value)
                            : write(queue_fd_, &value, sizeof value);
    (void)n;
    queue_signalled_ = !rx_.empty();
#else
    // Set when the queue fills, never reset: the caller reads until the
    // queue is empty before it waits, and a wake-up that finds nothing costs
    // one empty read.
    if (!user_event_) return;
    if (!rx_.empty() && !queue_signalled_) Standin_Event_Set(user_event_);
    queue_signalled_ = !rx_.empty();
#endif
}

void Standin_Bus_Link::Close() {
    const char* reads = std::getenv("QOR_STANDIN_READS");
    if (reads && *reads && reads_with_frame_ + reads_empty_ > 0) {
        // Binary: the same bytes on every platform.
        if (FILE* f = std::fopen(reads, "ab")) {
            std::fprintf(f, "reads frames %llu empty %llu\n", static_cast<unsigned long long>(reads_with_frame_),
                         static_cast<unsigned long long>(reads_empty_));
            std::fclose(f);
        }
    }
    reads_with_frame_ = reads_empty_ = 0;
    Standin_Socket_Close(fd_);
#if !defined(_WIN32)
    Close_Event_Fd(event_fd_);
    Close_Event_Fd(queue_fd_);
#else
    // Closing the socket ends its event selection; the event is the caller's.
    user_event_ = nullptr;
#endif
    queue_signalled_ = false;
    in_.clear();
    rx_.clear();
}

bool Standin_Bus_Query(const std::string& command, const std::string& reply_word,
                       std::string& body) {
    Standin_Bus_Link link;
    return link.Connect() && link.Request(command, reply_word, body);
}
