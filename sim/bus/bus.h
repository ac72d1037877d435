#pragma once
// The simulated CAN bus: one shared medium, frames on it one at a time,
// arbitration by identifier, delivery to every other node. Nodes are either
// TCP clients (the front end) or objects living in the process (simulated
// modules); both attach through Sim_Node.
//
// Simulated time is the monotonic clock since the bus was made, in
// microseconds, so time on the bus passes as it would on a real one. Tests
// may replace the clock.

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct Sim_Frame {
    uint32_t id = 0;
    bool extended = false;
    uint8_t len = 0;
    uint8_t data[8] = {};
};

class Sim_Bus;

// A participant of the bus. Every callback runs on the event-loop thread
// with the simulated time of the event; a node may call Transmit and
// Set_Timer from inside any callback.
class Sim_Node {
public:
    virtual ~Sim_Node() = default;
    virtual std::string Node_Name() const = 0;
    // The node's bit rate in bit/s; 0 follows the bus. A node at another
    // rate than the bus neither sends nor receives.
    virtual uint32_t Node_Bitrate() const { return 0; }
    // A frame of another node has ended on the bus at now_us.
    virtual void On_Frame(const Sim_Frame& frame, uint64_t now_us) = 0;
    // The node's own frame has ended on the bus at now_us.
    virtual void On_Sent(const Sim_Frame& frame, uint64_t now_us) {
        (void)frame;
        (void)now_us;
    }
    // The timer set with Sim_Bus::Set_Timer is due.
    virtual void On_Timer(uint64_t now_us) { (void)now_us; }
    // The simulator ends cleanly; a node with state to keep writes it into dir.
    virtual void On_Dump(const std::string& dir) { (void)dir; }
    // True while the node hands other nodes' frames on out of the process
    // (a client's socket, a CAN device): it must get each frame at its end
    // on the bus and not before. A node's own frame is never handed out.
    virtual bool Hands_Frames_Out() const { return false; }
};

struct Sim_Bus_Stats {
    uint64_t frames = 0;   // frames that ended on the bus
    uint64_t busy_ns = 0;  // simulated time the bus was occupied
    uint64_t dropped = 0;  // frames of nodes at another bit rate
};

class Sim_Bus {
public:
    static constexpr uint64_t kTickUs = 1000;
    static constexpr uint64_t kNever = UINT64_MAX;

    Sim_Bus(uint32_t bitrate, bool timing);

    uint32_t Bitrate() const { return bitrate_; }
    bool Timing() const { return timing_; }

    void Attach(Sim_Node* node);
    // Forgets the node with its pending frames and its timer.
    void Detach(Sim_Node* node);

    // While set (not kNever), "now" for Transmit outside callbacks: the
    // simulated time at which the event loop picked up a client's data, so
    // that frames handed over together are ready together however long the
    // parsing takes (each 1 ns after the one before, keeping their order).
    void Set_Arrival_Ns(uint64_t ns) { arrival_ns_ = ns; }

    // Queues a frame of node; it competes for the bus from now + delay_us.
    // Frames of a node at another bit rate are dropped.
    void Transmit(Sim_Node* from, const Sim_Frame& frame, uint64_t delay_us = 0);
    // How many frames of node wait for the bus.
    size_t Waiting_Frames(const Sim_Node* node) const;
    // One timer per node; a new one replaces the old.
    void Set_Timer(Sim_Node* node, uint64_t delay_us);
    void Cancel_Timer(Sim_Node* node);

    // The simulated time of the event being handled, else the clock.
    uint64_t Now_Us() const;
    // The same in nanoseconds.
    uint64_t Now_Ns() const;
    // Handles every event that is due; returns microseconds until the next
    // event, at most kTickUs.
    uint64_t Run_Due();
    // Simulated time in nanoseconds of the next event (a frame's end, a
    // timer, a frame's turn on the idle bus); kNever when nothing is due.
    uint64_t Next_Event_Ns() const;
    // Ends the frame on the wire before its time when nobody could tell:
    // no node but its sender hands frames out of the process, and no timer
    // falls due before its end. The nodes get it at its own end time, as
    // they would have; what they queue in answer still starts no earlier
    // than that. So the loop needs no wake-up for the end of a frame that
    // only simulated modules hear. False when the frame must wait.
    bool Finish_Unheard_Early();
    // The end of the next frame on the wire and its sender, if nothing is
    // queued that would win before it: the frame on the wire, or on an idle
    // bus the frame that wins the next start. False when a timer falls due
    // before that end or nothing is queued.
    bool Next_Frame_End(const Sim_Node*& sender, uint64_t& end_ns) const;
    // The sender of the frame on the wire; nullptr when the bus is idle (or
    // its sender has gone).
    const Sim_Node* Sender_On_Wire() const { return busy_ ? current_.from : nullptr; }
    // Simulated time in nanoseconds at which the frame on the wire ends;
    // kNever when the bus is idle.
    uint64_t Wire_End_Ns() const { return busy_ ? current_end_ns_ : kNever; }
    // The monotonic clock's reading, in nanoseconds, at simulated time 0
    // (meaningful with the default clock only).
    uint64_t Origin_Ns() const { return start_ns_; }

    // Called for every frame that ends on the bus (after the nodes).
    std::function<void(const Sim_Frame&, uint64_t end_us)> on_delivered;
    // The clock in nanoseconds; defaults to the monotonic clock since start.
    std::function<uint64_t()> clock_ns;

    const Sim_Bus_Stats& Stats() const { return stats_; }
    void Reset_Stats() { stats_ = {}; }
    void Each_Node(const std::function<void(Sim_Node*)>& fn) const;

    // Length of a data frame on the wire in bits: the frame with its stuff
    // bits (counted exactly from identifier, data and CRC), the delimiters,
    // acknowledge, end of frame and the intermission.
    static uint32_t Frame_Bits(const Sim_Frame& frame);
    // Nanoseconds a frame occupies the bus at bitrate.
    static uint64_t Frame_Time_Ns(const Sim_Frame& frame, uint32_t bitrate);
    // The arbitration order: lower wins.
    static uint64_t Arbitration_Key(const Sim_Frame& frame);

private:
    struct Pending {
        Sim_Node* from;
        Sim_Frame frame;
        uint64_t ready_ns;
        uint64_t seq;
    };
    struct Timer {
        Sim_Node* node;
        uint64_t due_ns;
    };
    bool Rate_Ok(const Sim_Node* node) const;
    bool Attached(const Sim_Node* node) const;
    void Finish_Current();
    uint64_t Next_Timer_Ns() const;
    // When the idle bus's next frame starts: kNever while a frame is on the
    // wire or nothing is queued.
    uint64_t Next_Start_Ns() const;
    // Waiting frames in arbitration order (key, then the order sent), so
    // that a flood of frames waiting for the bus costs the choice of the
    // next frame little: only frames that win arbitration but are not
    // ready yet (answers due later) are passed over.
    using Pending_Order = std::pair<uint64_t, uint64_t>;
    using Pending_Map = std::map<Pending_Order, Pending>;
    // The frame that wins the bus at time t among those ready by then;
    // pending_.end() when none is.
    Pending_Map::const_iterator Winner_At(uint64_t t) const;
    void Erase_Pending(Pending_Map::const_iterator it);

    uint32_t bitrate_;
    bool timing_;
    uint64_t start_ns_;
    std::vector<Sim_Node*> nodes_;
    Pending_Map pending_;
    // The ready times of the waiting frames, with their order in pending_,
    // for the earliest start.
    std::set<std::pair<uint64_t, Pending_Order>> ready_;
    std::map<const Sim_Node*, size_t> waiting_;
    std::vector<Timer> timers_;
    bool busy_ = false;
    Pending current_{};
    uint64_t current_end_ns_ = 0;
    uint64_t free_at_ns_ = 0;
    uint64_t seq_ = 0;
    // Set while events are handled, so callbacks see the event's time.
    uint64_t event_ns_ = kNever;
    uint64_t arrival_ns_ = kNever;
    Sim_Bus_Stats stats_;
};

// Bit rate in bit/s from a rate name ("250k", "1M") or a number; 0 when the
// text is neither. The flasher's rate names mean the rates the adapters run:
// "83k" is 83333 and "33k" 33333 bit/s, wherever a rate is written (bus,
// modules, responders, clients).
uint32_t Parse_Bitrate(const std::string& text);
