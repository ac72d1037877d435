#include "node_factory.h"

bool Make_Config_Nodes(const Ini_File& config, Sim_Bus& bus,
                       std::vector<std::unique_ptr<Sim_Node>>& nodes, std::string& error) {
    // No kind of in-process node exists yet; [module NAME] sections and the
    // like are read here once they do.
    (void)config;
    (void)bus;
    (void)nodes;
    (void)error;
    return true;
}
