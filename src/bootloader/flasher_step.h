#pragma once
// The polled flasher state machine: each step drains the received frames
// into the flags and the module table, then runs one step of the SCAN or of
// the download. Above both, which know nothing of each other or of it.

#include <cstdint>

#include "can/can_interface.h"
#include "common/result_codes.h"

// One step of the running flasher job: advances the timers, drains the
// receive queue into flags, runs one SCAN or download step. Does nothing
// while slot 0 is closed.
void FlasherStep();

// Advances Step_Timer and Phase_Timer by the ticks since the last call.
void Advance_Timers();

// Takes one received frame into the flags and the module table.
void Dispatch_Frame(const CAN_Frame& frame);

// What a stop asked for by the user (a console control event) does to the
// running job.
enum class Flasher_Stop {
    // Looked for after every step: the run's abort flag is raised and the
    // job is left as it is (a SCAN, a script's SCAN or download).
    After_Step,
    // Looked for before every step: the download ends as the user's abort
    // (Download_Abort). Until the erase request is out the module still
    // holds its old program, and a stop taken only by the record loop would
    // erase it first.
    Before_Step_Aborts_Download,
};

// Runs the flasher job until it ends or the run's abort flag is raised,
// sleeping between the steps until a frame is ready for the next step or
// the poll time has passed. Returns the job's result (Flasher_Job_Result).
Result_Code Run_Flasher_Job(Flasher_Stop stop);
