#include "bus.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdlib>

namespace {

uint64_t Monotonic_Ns() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

void Push_Bits(std::vector<bool>& bits, uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits.push_back((value >> i) & 1u);
}

// The nodes as they stand, to walk while callbacks attach or detach nodes.
// The bus is walked at every frame; a bus of a few nodes needs no heap for
// it.
class Node_Snapshot {
public:
    explicit Node_Snapshot(const std::vector<Sim_Node*>& nodes) : size_(nodes.size()) {
        if (size_ <= kInline)
            std::copy(nodes.begin(), nodes.end(), inline_);
        else
            heap_ = nodes;
    }
    Sim_Node* const* begin() const { return size_ <= kInline ? inline_ : heap_.data(); }
    Sim_Node* const* end() const { return begin() + size_; }

private:
    static constexpr size_t kInline = 8;
    size_t size_;
    Sim_Node* inline_[kInline] = {};
    std::vector<Sim_Node*> heap_;
};

}  // namespace

Sim_Bus::Sim_Bus(uint32_t bitrate, bool timing) : bitrate_(bitrate), timing_(timing) {
    start_ns_ = Monotonic_Ns();
    clock_ns = [this] { return Monotonic_Ns() - start_ns_; };
}

void Sim_Bus::Attach(Sim_Node* node) {
    if (!Attached(node)) nodes_.push_back(node);
}

void Sim_Bus::Detach(Sim_Node* node) {
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    for (auto it = pending_.cbegin(); it != pending_.cend();) {
        const auto next = std::next(it);
        if (it->second.from == node) Erase_Pending(it);
        it = next;
    }
    Cancel_Timer(node);
    // A frame already on the wire completes; only its sender is forgotten.
    if (busy_ && current_.from == node) current_.from = nullptr;
}

bool Sim_Bus::Attached(const Sim_Node* node) const {
    return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

bool Sim_Bus::Rate_Ok(const Sim_Node* node) const {
    uint32_t rate = node ? node->Node_Bitrate() : 0;
    return rate == 0 || rate == bitrate_;
}

uint64_t Sim_Bus::Now_Us() const { return Now_Ns() / 1000; }

uint64_t Sim_Bus::Now_Ns() const { return event_ns_ != kNever ? event_ns_ : clock_ns(); }

void Sim_Bus::Transmit(Sim_Node* from, const Sim_Frame& frame, uint64_t delay_us) {
    if (!Rate_Ok(from)) {
        ++stats_.dropped;
        return;
    }
    Sim_Frame f = frame;
    if (f.len > 8) f.len = 8;
    f.id &= f.extended ? 0x1FFFFFFFu : 0x7FFu;
    uint64_t now = event_ns_ != kNever ? event_ns_ : clock_ns();
    if (event_ns_ == kNever && arrival_ns_ != kNever) {
        // One nanosecond apart: frames picked up together keep the order
        // they were sent in when the bus is idle, as they did when each was
        // ready at its own parse time.
        now = arrival_ns_++;
    }
    const Pending_Order order{Arbitration_Key(f), seq_};
    pending_.emplace(order, Pending{from, f, now + delay_us * 1000, seq_++});
    ready_.insert({now + delay_us * 1000, order});
    ++waiting_[from];
}

void Sim_Bus::Erase_Pending(Pending_Map::const_iterator it) {
    ready_.erase({it->second.ready_ns, it->first});
    const auto w = waiting_.find(it->second.from);
    if (w != waiting_.end() && --w->second == 0) waiting_.erase(w);
    pending_.erase(it);
}

size_t Sim_Bus::Waiting_Frames(const Sim_Node* node) const {
    const auto w = waiting_.find(node);
    return w == waiting_.end() ? 0 : w->second;
}

void Sim_Bus::Set_Timer(Sim_Node* node, uint64_t delay_us) {
    Cancel_Timer(node);
    uint64_t now = event_ns_ != kNever ? event_ns_ : clock_ns();
    timers_.push_back({node, now + delay_us * 1000});
}

void Sim_Bus::Cancel_Timer(Sim_Node* node) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(),
                                 [node](const Timer& t) { return t.node == node; }),
                  timers_.end());
}

void Sim_Bus::Each_Node(const std::function<void(Sim_Node*)>& fn) const {
    for (Sim_Node* n : Node_Snapshot(nodes_)) fn(n);
}

void Sim_Bus::Finish_Current() {
    busy_ = false;
    free_at_ns_ = current_end_ns_;
    ++stats_.frames;
    const uint64_t end_us = current_end_ns_ / 1000;
    // Nodes may attach or detach in their callbacks: walk a copy.
    for (Sim_Node* n : Node_Snapshot(nodes_)) {
        if (!Attached(n) || !Rate_Ok(n)) continue;
        if (n == current_.from)
            n->On_Sent(current_.frame, end_us);
        else
            n->On_Frame(current_.frame, end_us);
    }
    if (on_delivered) on_delivered(current_.frame, end_us);
}

uint64_t Sim_Bus::Run_Due() {
    const uint64_t now = clock_ns();
    for (;;) {
        const uint64_t t_end = busy_ ? current_end_ns_ : kNever;
        const uint64_t t_timer = Next_Timer_Ns();
        const uint64_t t_start = Next_Start_Ns();
        const uint64_t t = std::min({t_end, t_timer, t_start});
        if (t == kNever || t > now) break;
        event_ns_ = t;
        if (t == t_end) {
            Finish_Current();
        } else if (t == t_timer) {
            auto it = std::find_if(timers_.begin(), timers_.end(),
                                   [t](const Timer& x) { return x.due_ns == t; });
            Sim_Node* node = it->node;
            timers_.erase(it);
            node->On_Timer(t / 1000);
        } else {
            const auto best = Winner_At(t);
            current_ = best->second;
            Erase_Pending(best);
            const uint64_t duration = timing_ ? Frame_Time_Ns(current_.frame, bitrate_) : 0;
            stats_.busy_ns += duration;
            current_end_ns_ = t + duration;
            busy_ = true;
        }
    }
    event_ns_ = kNever;

    const uint64_t next = Next_Event_Ns();
    const uint64_t after = clock_ns();
    uint64_t wait_us = next == kNever ? kTickUs : (next > after ? (next - after + 999) / 1000 : 0);
    return std::min(wait_us, kTickUs);
}

uint64_t Sim_Bus::Next_Timer_Ns() const {
    uint64_t next = kNever;
    for (const Timer& t : timers_) next = std::min(next, t.due_ns);
    return next;
}

Sim_Bus::Pending_Map::const_iterator Sim_Bus::Winner_At(uint64_t t) const {
    // Every frame ready by t competes, the lowest arbitration key wins;
    // equal keys go in the order sent: the first ready one in that order.
    auto it = pending_.cbegin();
    while (it != pending_.cend() && it->second.ready_ns > t) ++it;
    return it;
}

bool Sim_Bus::Finish_Unheard_Early() {
    if (!busy_ || Next_Timer_Ns() < current_end_ns_) return false;
    for (const Sim_Node* n : nodes_)
        if (n != current_.from && n->Hands_Frames_Out()) return false;
    event_ns_ = current_end_ns_;
    Finish_Current();
    event_ns_ = kNever;
    return true;
}

bool Sim_Bus::Next_Frame_End(const Sim_Node*& sender, uint64_t& end_ns) const {
    if (busy_) {
        sender = current_.from;
        end_ns = current_end_ns_;
    } else {
        const uint64_t start = Next_Start_Ns();
        if (start == kNever) return false;
        const auto winner = Winner_At(start);
        sender = winner->second.from;
        end_ns = start + (timing_ ? Frame_Time_Ns(winner->second.frame, bitrate_) : 0);
    }
    return Next_Timer_Ns() >= end_ns;
}

uint64_t Sim_Bus::Next_Start_Ns() const {
    if (busy_ || ready_.empty()) return kNever;
    return std::max(ready_.begin()->first, free_at_ns_);
}

uint64_t Sim_Bus::Next_Event_Ns() const {
    return std::min({busy_ ? current_end_ns_ : kNever, Next_Timer_Ns(), Next_Start_Ns()});
}

uint64_t Sim_Bus::Arbitration_Key(const Sim_Frame& frame) {
    // On the wire: the 11 base identifier bits, then for a standard frame
    // RTR and IDE (both dominant), for an extended one SRR and IDE (both
    // recessive) and the 18 remaining bits. So a standard frame beats an
    // extended one with the same base identifier.
    if (!frame.extended) return static_cast<uint64_t>(frame.id & 0x7FFu) << 20;
    const uint64_t base = (frame.id >> 18) & 0x7FFu;
    return (base << 20) | (3u << 18) | (frame.id & 0x3FFFFu);
}

uint32_t Sim_Bus::Frame_Bits(const Sim_Frame& frame) {
    const uint32_t len = frame.len > 8 ? 8 : frame.len;
    std::vector<bool> bits;
    bits.push_back(false);  // start of frame
    if (frame.extended) {
        Push_Bits(bits, (frame.id >> 18) & 0x7FFu, 11);
        bits.push_back(true);   // SRR
        bits.push_back(true);   // IDE
        Push_Bits(bits, frame.id & 0x3FFFFu, 18);
        bits.push_back(false);  // RTR
        bits.push_back(false);  // r1
        bits.push_back(false);  // r0
    } else {
        Push_Bits(bits, frame.id & 0x7FFu, 11);
        bits.push_back(false);  // RTR
        bits.push_back(false);  // IDE
        bits.push_back(false);  // r0
    }
    Push_Bits(bits, len, 4);
    for (uint32_t i = 0; i < len; ++i) Push_Bits(bits, frame.data[i], 8);
    uint32_t crc = 0;
    for (bool b : bits) {
        const bool next = b != (((crc >> 14) & 1u) != 0);
        crc = (crc << 1) & 0x7FFFu;
        if (next) crc ^= 0x4599u;
    }
    Push_Bits(bits, crc, 15);
    // A stuff bit follows every five equal bits and starts the next run.
    uint32_t stuff = 0;
    bool last = bits[0];
    int run = 1;
    for (size_t i = 1; i < bits.size(); ++i) {
        if (bits[i] == last) {
            if (++run == 5) {
                ++stuff;
                last = !last;
                run = 1;
            }
        } else {
            last = bits[i];
            run = 1;
        }
    }
    // CRC delimiter, ACK slot, ACK delimiter, 7 bits end of frame, 3 bits
    // intermission.
    return static_cast<uint32_t>(bits.size()) + stuff + 13;
}

uint64_t Sim_Bus::Frame_Time_Ns(const Sim_Frame& frame, uint32_t bitrate) {
    if (bitrate == 0) return 0;
    return static_cast<uint64_t>(Frame_Bits(frame)) * 1000000000ull / bitrate;
}

namespace {

struct Rate_Name {
    const char* name;
    uint32_t bitrate;
};

// The one table of rate names in qorsim.
constexpr Rate_Name kRateNames[] = {
    {"1000k", 1000000}, {"800k", 800000}, {"500k", 500000}, {"250k", 250000},
    {"125k", 125000},   {"100k", 100000}, {"83k", 83333},   {"50k", 50000},
    {"33k", 33333},     {"20k", 20000},   {"10k", 10000},   {"5k", 5000},
};

}  // namespace

uint32_t Parse_Bitrate(const std::string& text) {
    if (text.empty()) return 0;
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Rate_Name& r : kRateNames)
        if (lower == r.name) return r.bitrate;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || v <= 0) return 0;
    std::string unit(end);
    for (char& c : unit) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (unit == "k") v *= 1000;
    else if (unit == "m") v *= 1000000;
    else if (!unit.empty()) return 0;
    if (v > 1000000 * 10.0) return 0;
    return static_cast<uint32_t>(v + 0.5);
}
