#include "can_front_end.h"

#include <cstring>

namespace {

Sim_Frame From_Device(const CAN_Frame& f) {
    Sim_Frame s;
    s.id = f.ID;
    s.extended = (f.MSGTYPE & 0x02) != 0;
    s.len = f.LEN > 8 ? 8 : f.LEN;
    std::memcpy(s.data, f.DATA, s.len);
    return s;
}

CAN_Frame To_Device(const Sim_Frame& s) {
    CAN_Frame f;
    f.ID = s.id;
    f.MSGTYPE = s.extended ? 2 : 0;
    f.LEN = s.len > 8 ? 8 : s.len;
    std::memcpy(f.DATA, s.data, f.LEN);
    return f;
}

// A full transmit queue is tried again this soon.
constexpr uint64_t kRetryUs = 1000;

}  // namespace

Can_Front_End::Can_Front_End(Sim_Bus& bus, std::string device) : bus_(bus), device_(std::move(device)) {}

Can_Front_End::~Can_Front_End() { SocketCAN_Close(channel_); }

bool Can_Front_End::Open(std::string& error) {
    // No identifiers: the modules listen to everything on the bus, as the
    // simulated bus delivers everything to them.
    std::string text;
    if (SocketCAN_Open(channel_, device_, bus_.Bitrate(), {}, text) != 0) {
        error = text;
        return false;
    }
    if (!text.empty()) Note(text);
    away_ = false;
    return true;
}

void Can_Front_End::Note(const std::string& text) {
    if (on_note) on_note(text);
}

void Can_Front_End::Lose(uint32_t status) {
    Note(device_ + ": " + SocketCAN_Error_Text(status) + "; the modules are off it until it can be joined again");
    SocketCAN_Close(channel_);
    away_ = true;
    frames_lost_ += waiting_.size();
    waiting_.clear();
    bus_.Set_Timer(this, kRejoinUs);
}

void Can_Front_End::Read() {
    if (away_) return;
    // Frames taken together are ready together, in the order they came.
    bus_.Set_Arrival_Ns(bus_.clock_ns());
    for (int n = 0; n < kReadsPerTurn; ++n) {
        CAN_Frame f;
        const uint32_t status = SocketCAN_Read(channel_, f);
        if (status == kStatusQueueEmpty) break;
        if (status == 0) {
            ++frames_in_;
            bus_.Transmit(this, From_Device(f));
            continue;
        }
        if (channel_.fault) {
            Lose(status);
            break;
        }
        // An error frame: the simulated bus has no errors of its own, and
        // what the controller went through is the device's business.
    }
    bus_.Set_Arrival_Ns(Sim_Bus::kNever);
}

bool Can_Front_End::Drain() {
    while (!waiting_.empty()) {
        const uint32_t status = SocketCAN_Write(channel_, To_Device(waiting_.front()));
        if (status == kSocketCanQueueFull) return false;
        if (status != 0) {
            Lose(status);
            return true;
        }
        ++frames_out_;
        waiting_.pop_front();
    }
    return true;
}

void Can_Front_End::On_Frame(const Sim_Frame& frame, uint64_t) {
    if (away_) {
        ++frames_lost_;
        return;
    }
    const bool was_empty = waiting_.empty();
    if (waiting_.size() >= kMaxWaiting) {
        waiting_.pop_front();
        ++frames_lost_;
    }
    waiting_.push_back(frame);
    // Frames wait only behind frames that already wait, so the order on
    // the device is the order on the bus.
    if (was_empty && !Drain() && !away_) bus_.Set_Timer(this, kRetryUs);
}

void Can_Front_End::On_Timer(uint64_t) {
    if (away_) {
        std::string error;
        if (Open(error)) Note(device_ + ": joined again");
        else bus_.Set_Timer(this, kRejoinUs);
        return;
    }
    if (!Drain() && !away_) bus_.Set_Timer(this, kRetryUs);
}
