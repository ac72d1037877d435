#include "node_factory.h"

#include "module_config.h"
#include "responder.h"
#include "sim_module.h"

bool Make_Config_Nodes(const Ini_File& config, Sim_Bus& bus,
                       std::vector<std::unique_ptr<Sim_Node>>& nodes, std::string& error) {
    int order = 0;
    for (const Ini_Section* section : config.With_Prefix("module ")) {
        Module_Config module;
        if (!Parse_Module_Config(*section, order++, bus.Bitrate(), module, error)) return false;
        nodes.push_back(std::make_unique<Sim_Module>(bus, std::move(module)));
    }
    for (const Ini_Section* section : config.With_Prefix("responder ")) {
        Responder_Config responder;
        if (!Parse_Responder_Config(*section, responder, error)) return false;
        nodes.push_back(std::make_unique<Sim_Responder>(bus, std::move(responder)));
    }
    return true;
}
