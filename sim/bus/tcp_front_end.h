#pragma once
// The front end of qorsim: socketcand raw mode plus the extension
// commands, each connected client one node of the bus. Clients come over
// TCP, or over a Unix-domain socket when they run on the same machine.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bus.h"
#include "pcanbasic_inventory.h"
#include "qorsim_os.h"

class Tcp_Client;

// How late the event loop woke for the deadlines it slept towards.
struct Sim_Wake_Stats {
    uint64_t count = 0;
    uint64_t late_ns = 0;  // summed
    uint64_t max_late_ns = 0;
};

// How the frames that a client awaited reached it: from the frame's end on
// the bus to the start of the send that hands it over (the loop's lateness
// and the bus's handling), and the send itself (on loopback: the copy and
// the wake-up of the receiving process).
struct Sim_Deliver_Stats {
    uint64_t count = 0;
    uint64_t late_ns = 0;  // summed
    uint64_t send_ns = 0;  // summed
};

class Tcp_Front_End {
public:
    Tcp_Front_End(Sim_Bus& bus, std::vector<PCANBasic_Inventory_Entry> inventory,
                  uint64_t wall_start_us);
    ~Tcp_Front_End();

    // Listens on host:port (port 0 picks one); false with a reason.
    bool Listen(const std::string& host, uint16_t port, std::string& error);
    uint16_t Port() const { return port_; }
    // Also listens on a Unix-domain socket at path (an old socket file there
    // is replaced, and removed again at the end); false with a reason.
    bool Listen_Unix(const std::string& path, std::string& error);

    // The sockets the loop sleeps on this round (listeners and clients),
    // and the handling of what the wait reported for them. floor_ns: the simulated time
    // of the loop's last run of the bus, before which nothing read now can
    // have arrived.
    void Poll_Fds(std::vector<Sim_Watch>& fds);
    void Handle(const std::vector<Sim_Watch>& fds, uint64_t floor_ns);
    // Sends what the clients have waiting; drops clients that failed.
    void Flush();

    // True when a client other than sender receives frames (raw mode, at
    // the bus's rate): a frame of sender is then awaited over TCP.
    bool Client_Receives_From(const Sim_Node* sender) const;

    // The event loop reports each wake-up at a deadline; clients read the
    // figures with "stats wake".
    void Record_Wake(uint64_t late_ns);
    const Sim_Wake_Stats& Wake_Stats() const { return wake_; }
    void Reset_Wake_Stats() { wake_ = {}; }

    // A frame that clients receive ended at end_ns (simulated); the next
    // Flush hands it over and counts how late that was and what the send
    // took. Clients read the figures with "stats deliver".
    void Note_Frame_End(uint64_t end_ns);
    const Sim_Deliver_Stats& Deliver_Stats() const { return deliver_; }
    void Reset_Deliver_Stats() { deliver_ = {}; }

    uint64_t Wall_Start_Us() const { return wall_start_us_; }
    Sim_Bus& Bus() { return bus_; }
    const std::vector<PCANBasic_Inventory_Entry>& Inventory() const { return inventory_; }

    // The stand-in PCAN API2 driver's driver-wide state: per device an opaque
    // text the stand-in writes and reads back, so that it outlives the
    // processes that use the driver. Faults: entry point name -> the status
    // it answers (from [canapi2] or set at run time).
    std::map<std::string, std::string>& CanApi2_State() { return canapi2_state_; }
    std::map<std::string, uint32_t>& CanApi2_Faults() { return canapi2_faults_; }

private:
    void Accept(Sim_Socket listener, bool tcp);
    void Drop_Dead();
    void Record_Delivery(uint64_t late_ns, uint64_t send_ns);

    Sim_Bus& bus_;
    std::vector<PCANBasic_Inventory_Entry> inventory_;
    std::map<std::string, std::string> canapi2_state_;
    std::map<std::string, uint32_t> canapi2_faults_;
    uint64_t wall_start_us_;
    Sim_Socket listen_fd_ = kSimNoSocket;
    Sim_Socket unix_fd_ = kSimNoSocket;
    std::string unix_path_;
    uint16_t port_ = 0;
    std::vector<std::unique_ptr<Tcp_Client>> clients_;
    Sim_Wake_Stats wake_;
    Sim_Deliver_Stats deliver_;
    std::vector<uint64_t> ended_;  // frames queued for clients since the last Flush
};

// "< frame 1FFFFFF1 1700000000.123456 2010000001E2 >": 3 hexadecimal digits
// for an 11-bit identifier, 8 for a 29-bit one.
std::string Frame_Message(const Sim_Frame& frame, uint64_t wall_us);
// The candump log line without its line break.
std::string Candump_Line(const Sim_Frame& frame, uint64_t wall_us, const std::string& interface);
// Reads the arguments of "send": identifier, length and data bytes (all
// hexadecimal). An identifier of 8 digits or above 7FFh is a 29-bit one.
bool Parse_Send(const std::vector<std::string>& words, Sim_Frame& frame);
