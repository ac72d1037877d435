#pragma once
// Frame responders for tests of scripts that send and await frames: a
// `[responder NAME]` answers a frame with a frame after a delay, or sends a
// frame periodically.

#include <string>

#include "bus/bus.h"
#include "bus/ini.h"

struct Responder_Config {
    std::string name;
    // Frames are written as in a candump log: ID#DATA, 3 hex digits of
    // identifier for 11-bit frames, 8 for 29-bit ones.
    bool has_match = false;
    Sim_Frame match;        // the frame that triggers the answer (data prefix)
    Sim_Frame reply;
    uint64_t delay_us = 0;  // from the end of the matching frame
    uint64_t period_us = 0; // periodic sending when there is no match frame
    uint32_t bitrate = 0;   // 0 follows the bus
};

// Reads a [responder NAME] section; false with a reason.
bool Parse_Responder_Config(const Ini_Section& section, Responder_Config& out, std::string& error);

// "1FFFFFF1#2010AB" -> frame; false when the text is no frame.
bool Parse_Candump_Frame(const std::string& text, Sim_Frame& frame);

class Sim_Responder : public Sim_Node {
public:
    Sim_Responder(Sim_Bus& bus, Responder_Config config);
    std::string Node_Name() const override { return config_.name; }
    uint32_t Node_Bitrate() const override { return config_.bitrate; }
    void On_Frame(const Sim_Frame& frame, uint64_t now_us) override;
    void On_Timer(uint64_t now_us) override;

private:
    Sim_Bus& bus_;
    Responder_Config config_;
};
