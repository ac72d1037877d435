#pragma once
// The in-process nodes that the configuration asks for (simulated modules,
// responders). qorsim attaches every node made here to the bus before it
// starts listening, ticks them with the bus and lets them dump their state
// when it ends.

#include <memory>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "bus/ini.h"

// false with a reason when a section describing a node is wrong.
bool Make_Config_Nodes(const Ini_File& config, Sim_Bus& bus,
                       std::vector<std::unique_ptr<Sim_Node>>& nodes, std::string& error);
