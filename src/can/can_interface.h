#pragma once
// The CAN channel: one set of operations over the driver families, chosen
// once per run by the interface kind (the families' records are in
// can_driver.h, their table in driver_families.h). Every frame of the program goes through here; callers always
// use channel slot 0.

#include <cstdint>
#include <string>
#include <vector>

#include "can/can_layer.h"
#include "can/driver_families.h"

// Closes whatever is open and forgets every setting (tests).
void CAN_Layer_Reset();

// The start's steps before the first open: hands settings to the family of
// the current interface kind, then lets it list its channels. 0 = the open
// may follow; else the run's result code, with detail. listing: lines to
// print before anything else ("" for none), also when the start ends here.
int16_t CAN_Interface_Configure(const CAN_Channel_Settings& settings, std::string& detail,
                                std::string& listing, std::string& index_list);

// Opens slot `channel` of the current interface kind at bit_timing.
// 0 = open; 2 = failure with the reason in error_text. For some families a
// non-empty error_text on success is a notice to print.
int16_t CAN_Interface_Init(int32_t bit_timing, int16_t channel, std::string& error_text);
// Whether the interface kind's library can be loaded (the first check of
// CAN_Interface_Init): 0, or 2 with the text that names the missing or
// refused library. Families that load none, or name it themselves, pass.
int16_t CAN_Interface_Check_Library(std::string& error_text);
// Closes the slot; safe when it was never opened. Returns the driver status.
uint32_t CAN_Interface_Close(int16_t channel);
// Resets the driver's queues. 0 = done.
int16_t CAN_Interface_Reset(int16_t channel, std::string& error_text);
// Closes and opens again with Current_Bit_Timing; the result of the open.
int16_t CAN_Interface_Reset_Complete(int16_t channel, std::string& error_text);
// Lets frames the driver accepted leave its transmit queue before the slot is
// reset, uninitialised or re-timed, which would drop them: waits (bounded by
// the time a full queue takes at the slot's rate) until the family reports
// the queue empty, or, for a family that cannot tell, until that time has
// passed since the last accepted frame. False with the reason in text when
// frames are still queued at the end: they may never reach the bus. Close,
// reset, reopen and bit-timing changes drain first by themselves.
bool CAN_Interface_Drain(int16_t channel, std::string& text);
// Fetches one received frame without waiting: 0 = fetched, 0x20 = queue
// empty (frame.ID is then 0), anything else = driver error.
uint32_t CAN_Interface_Read(CAN_Frame& frame, int16_t channel);
// Like CAN_Interface_Read, but waits up to timeout_ms for a frame to arrive
// (sleeping, not spinning). 0x20 with frame.ID 0 when none came in time.
uint32_t CAN_Interface_Read_Wait(CAN_Frame& frame, int16_t channel, uint32_t timeout_ms);
// CAN_Interface_Read_Wait for a caller whose last read of the slot found the
// queue empty (0x20) and that has only written since: whatever arrived after
// that read has signalled the driver's receive event (or made its connection
// readable), so the wait sleeps first and asks the driver only when woken,
// one driver call fewer per exchange. A family without such an event reads
// first as before.
uint32_t CAN_Interface_Read_Wait_After_Empty(CAN_Frame& frame, int16_t channel, uint32_t timeout_ms);
// Adds identifiers to Receive_Ids (each once) and hands the new list to the
// open slots' family when it filters.
void CAN_Interface_Listen_To(const std::vector<CAN_Receive_Id>& ids);
// Sleeps until a received frame is ready, timeout_ms has passed or a
// console control event arrives; the frame stays for the next
// CAN_Interface_Read or CAN_Interface_Read_Wait. True when a frame is ready.
// A driver error sleeps out the time-out, so a failing driver is not polled
// in a loop.
bool CAN_Interface_Wait(int16_t channel, uint32_t timeout_ms);
// Hands one frame to the driver: 0 = accepted. A slot that is not open
// gives kStatusNotOpen and a frame whose identifier does not fit its type
// kStatusBadFrame, in every family.
uint32_t CAN_Interface_Write(const CAN_Frame& frame, int16_t channel, uint32_t send_ms,
                             uint16_t send_us);
// Writes with retries every 100 ms while budget_ms lasts (budget 1 means
// 2000 ms, 0 one attempt); decrements the caller's budget. A final failure
// sets result code 22 and resets the channel. Returns the last status.
uint32_t CAN_Interface_Send(const CAN_Frame& frame, int16_t channel, int16_t& budget_ms);
// One frame built from a hexadecimal data text (pairs, at most 8 bytes).
uint32_t CAN_Interface_Send_Hex(uint32_t id, int16_t msg_type, const std::string& hex_data);
// The driver status and its text ("CAN not initialized" for a closed slot).
uint32_t CAN_Interface_Status(std::string& status_text, int16_t channel);
// 0 = fine; 7 = was faulty and has been reopened; other = the reopen failed.
int16_t CAN_Interface_Check(int16_t channel, std::string& text);
// Changes the slot's bit timing; with only_if_different = 1 an unchanged
// rate is skipped. 0 = changed; 6 = slot not open; else the family's code.
int16_t CAN_Interface_Baudrate_Change(int32_t bit_timing, int16_t only_if_different,
                                      int16_t channel, std::string& error_text);
// Non-zero status: result code 22 and a channel reset.
void Report_Send_Error(const CAN_Frame& frame, uint32_t status);
