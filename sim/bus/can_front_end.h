#pragma once
// qorsim on a SocketCAN device (vcan0, or a real adapter's can0): one more
// node of the simulated bus. Frames read from the device go onto the bus
// as this node's; every frame another node ends on the bus is written to the
// device. The socket is the program's own SocketCAN channel, so its calls
// sit behind the same seam (SocketCAN_Calls) and tests put a socket pair
// there instead of a kernel with CAN.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "bus.h"
#include "can/socketcan.h"

class Can_Front_End : public Sim_Node {
public:
    // How long a device that went away is left alone before the next try.
    static constexpr uint64_t kRejoinUs = 1000000;
    // Frames the device's transmit queue did not take, kept for the next
    // try; past this the oldest are lost (the device does not drain).
    static constexpr size_t kMaxWaiting = 4096;
    // Records taken from the device in one turn of the loop, so that a
    // flooded device does not hold up the bus.
    static constexpr int kReadsPerTurn = 256;

    Can_Front_End(Sim_Bus& bus, std::string device);
    ~Can_Front_End() override;

    // Joins the device: it must exist, be a CAN device, be up and run at
    // the bus's rate (a device without a rate, such as vcan, runs at any).
    // False with the reason in error.
    bool Open(std::string& error);

    // The socket to sleep on; kNetNone while the device is away.
    Net_Handle Handle() const { return channel_.handle; }
    // Takes what the device has: its frames go onto the bus.
    void Read();

    std::string Node_Name() const override { return "can:" + device_; }
    void On_Frame(const Sim_Frame& frame, uint64_t now_us) override;
    bool Hands_Frames_Out() const override { return true; }
    void On_Timer(uint64_t now_us) override;

    // What the device did that a user should hear about (lost, joined
    // again, frames it refused); qorsim prints it.
    std::function<void(const std::string&)> on_note;

    uint64_t Frames_In() const { return frames_in_; }
    uint64_t Frames_Out() const { return frames_out_; }
    uint64_t Frames_Lost() const { return frames_lost_; }

private:
    void Note(const std::string& text);
    void Lose(uint32_t status);
    // Hands the waiting frames to the device; false when its queue is full.
    bool Drain();

    Sim_Bus& bus_;
    std::string device_;
    SocketCAN_Channel channel_;
    std::deque<Sim_Frame> waiting_;
    bool away_ = false;
    uint64_t frames_in_ = 0;
    uint64_t frames_out_ = 0;
    uint64_t frames_lost_ = 0;
};
