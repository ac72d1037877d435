#pragma once
// A simulated module running the QOR CAN bootloader: it answers the SCAN,
// its addressing, memory reads and writes, the control commands, and takes
// downloads into its flash model, as a module on a real bus would, with the
// processing times and faults its configuration asks for.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bus/bus.h"
#include "flash_model.h"
#include "module_config.h"

class Sim_Module : public Sim_Node {
public:
    Sim_Module(Sim_Bus& bus, Module_Config config);
    ~Sim_Module() override;

    std::string Node_Name() const override { return "module " + config_.name; }
    uint32_t Node_Bitrate() const override { return bitrate_; }
    void On_Frame(const Sim_Frame& frame, uint64_t now_us) override;
    void On_Timer(uint64_t now_us) override;
    void On_Dump(const std::string& dir) override;

    uint32_t Serial() const { return config_.serial; }
    const Flash_Model& Flash() const { return flash_; }
    // The module took an end record after its latest erase: its download is
    // complete as far as the module knows.
    bool Download_Finished() const { return download_finished_; }

private:
    // What a frame is, for the faults that treat kinds differently.
    enum class Out { Scan_Answer, Start_Report, Answer };
    struct Event {
        uint64_t due_us;
        uint64_t seq;
        std::function<void()> fn;
    };

    void Send(Out kind, int k, const std::vector<uint8_t>& data, uint64_t delay_us = 0);
    // An answer on the answer identifier after the module's processing time.
    void Answer(const std::vector<uint8_t>& data, uint64_t extra_us = 0);
    // The answer to a program-data frame (sent twice under fault_double_acks
    // and for the record of fault_double_ack_record).
    void Program_Answer(const std::vector<uint8_t>& data, uint64_t extra_us = 0);
    void Schedule(uint64_t delay_us, std::function<void()> fn);
    void Arm_Timer();

    void On_Request(const Sim_Frame& f);
    void On_Addressed_Request(const Sim_Frame& f);
    void On_Write_Data(const Sim_Frame& f);
    void On_Program_Data(const Sim_Frame& f);
    void Finish_Record();
    void Start_Erase();
    void Forget_Session();
    void Restart(uint8_t status);
    void Apply_Stored_Settings();

    Sim_Bus& bus_;
    Module_Config config_;
    Mcu_Family family_;
    Module_Ids ids_;
    uint32_t bitrate_;
    uint8_t status_;
    std::vector<uint8_t> eeprom_;
    Flash_Model flash_;

    bool addressed_ = false;
    bool prepared_ = false;
    bool writes_open_ = false;
    bool erasing_ = false;
    bool erased_ = false;
    bool download_finished_ = false;
    // The record being assembled from program-data frames.
    std::vector<uint8_t> record_;
    size_t record_len_ = 0;
    // Records taken since the erase; the index of the next one.
    long record_index_ = 0;
    bool count_record_ok_ = false;
    // fault_extra_erase_answer: one more erase answer is still to come.
    bool extra_erase_pending_ = false;
    // fault_double_ack_record: the record being assembled is the one whose
    // answers go out twice.
    bool double_this_record_ = false;

    // Where the module is in a flash run, for the phase fault.
    void Enter_Phase(Fault_Phase phase);
    // Applies the phase fault to an answer; false when it is not to be sent.
    bool Phase_Fault_Lets_Through(Sim_Frame& f);
    Fault_Phase phase_ = Fault_Phase::Scan;
    uint32_t addressings_ = 0;
    uint32_t phase_answers_ = 0;
    bool phase_fault_done_ = false;

    uint32_t answers_dropped_ = 0;
    bool stopped_ = false;
    bool restart_fault_done_ = false;

    std::vector<Event> events_;
    uint64_t event_seq_ = 0;
};
