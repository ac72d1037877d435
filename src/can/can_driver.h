#pragma once
// One record of operations per CAN driver family. The channel layer
// (can_interface.cpp) picks the record of the interface kind once and keeps
// the rules every family shares (slots, open flags, send budgets, retries,
// error reporting); everything that speaks to a vendor library sits behind
// these operations, one family per file, each with its own state.
//
// Adding a family: write its file with a `const CAN_Driver& X_Driver()`
// function and put one line into the table of families in
// driver_families.cpp; nothing else names a family. The record carries
// what the rest of the program knows of the family: its kind, library,
// command-line keywords with their checks and defaults, help lines, trace
// name and whether the command line offers it.
//
// Common rules for every operation:
// - `slot` is always a valid index 0..kChannelSlots-1; the layer checks it.
// - Statuses are the driver's own 32-bit values, 0 = success, passed up
//   unchanged; 0x20 (kStatusQueueEmpty) means "no frame", 0x10000
//   (kStatusNotOpen) "no channel/no library".
// - Texts go to the caller through error_text, never to the console.
// - No operation throws, and none waits without a bound.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "can/can_layer.h"
#include "platform/platform.h"

// What a reset answers when the family's queues are emptied only by opening
// the slot again: the layer then reopens it as reopen does, and the reset
// is done (0) when the open is, else failed (1).
inline constexpr int16_t kResetByReopen = -1;

// A line of the help text: the left part right-aligned in 20 characters,
// then the catalogue's explanation.
struct CAN_Help_Line {
    // The left part: catalogue text left_text, or left when that is 0.
    int16_t left_text = 0;
    const char* left = "";
    int16_t text = 0;
    // Alike in what they show (two families' literals need not be one).
    bool operator==(const CAN_Help_Line& other) const {
        return left_text == other.left_text && text == other.text && std::string_view(left) == other.left;
    }
};

// A command-line keyword of a family; its value is the next argument. Two
// families may share a keyword (/CANDEVICE) when they declare it alike.
struct CAN_Family_Keyword {
    // Upper case, as the command line compares it ("/SH_NETNUMBER").
    const char* word = "";
    // What a command line without the keyword gives.
    const char* default_value = "";
    // nullptr: any text is taken as it is. Else: whether the value is sound,
    // and the text the family reads (a number rounded, in decimal).
    bool (*check)(const std::string& value, std::string& stored) = nullptr;
    // The run's result code when check refuses the value (detail unchanged).
    int16_t refusal = 0;
    CAN_Help_Line help = {};
};

struct CAN_Driver {
    // Interface kind the record serves.
    int16_t kind = 0;
    // The library file loaded for this family on this platform.
    const char* library_file = "";
    // The kind's short name, as the trace's interface field begins
    // ("pcanbasic"); at most 10 characters.
    const char* name = "can";
    // The vendor's package that installs library_file, as a missing
    // library's hint names it ("" = the vendor's driver package).
    const char* library_package = "";
    // Whether the command line offers the kind in this build: false for a
    // family built everywhere but usable only on some systems.
    bool offered = true;
    // The family's open loads its library and tells a missing one in its
    // own words; the layer does not look for the file before the open.
    bool reports_missing_library = false;
    // /INTERFACE also takes a number with a fraction for the kind, rounded
    // half to even, as the command line always did for the kinds 0 to 3.
    // Such kinds next to each other form one range ("0-3"), and only its own
    // ends bound it (-0.4 and 3.2 stay refused); a kind without it is
    // taken as its whole number only, whatever its neighbours.
    bool rounded_kind = false;

    // The family's own command-line keywords.
    std::span<const CAN_Family_Keyword> keywords = {};
    // The help text's line that names the kind (left_text 0 and left "":
    // none). Families that share one line name it alike; it is shown once.
    CAN_Help_Line kind_help = {};
    // The families' lines of the help text come in blocks: for each block,
    // its families' kind lines in the table's order, then their keywords'.
    int16_t help_block = 0;

    // Optional (nullptr: ""): where the settings put the channel, as the
    // run report names it ("0x51", "127.0.0.1:29536 can0").
    std::string (*channel_text)(const CAN_Channel_Settings& settings) = nullptr;

    // Optional (nullptr: runs of the kind are not kept apart): what names
    // the channel the settings open among all of the kind's ("" when the
    // kind has one), so that a second run on it can be turned away before
    // it disturbs the first. false: the driver itself hands each run a
    // channel of its own (no lock is taken).
    bool (*channel_key)(const CAN_Channel_Settings& settings, std::string& key) = nullptr;

    // Optional (nullptr: the family takes no settings): takes the command
    // line's channel settings before the first open. 0 = the open may
    // follow; else the run's result code, with detail, ending the start
    // before any driver call.
    int16_t (*configure)(const CAN_Channel_Settings& settings, std::string& detail) = nullptr;

    // Optional (nullptr: the family lists nothing): the channels the driver
    // reports, listed once configure has run and before the first open.
    // listing gets the lines to print, each ending in CR LF ("" for none);
    // index_list the usable channels. 0 = the open may follow; else the
    // run's result code, with detail (the listing is printed either way).
    int16_t (*list_channels)(std::string& listing, std::string& detail,
                             std::string& index_list) = nullptr;

    // Opens the slot at bit_timing, loading and resolving the library first
    // when it is not loaded. The layer has already checked that the library
    // file is loadable (unless reports_missing_library). Result 0 = open
    // (the family sets Channel_Open and the slot's bit timing); 2 = failed,
    // the reason in error_text (a family that counted the slot open before
    // it failed is closed by the layer). A non-empty
    // error_text with result 0 is a notice for the operator.
    int16_t (*open)(int32_t bit_timing, int16_t slot, std::string& error_text) = nullptr;

    // Closes the slot at the driver. Safe on a slot that was never opened and
    // without a loaded library (then no driver call, result 0). Result: the
    // driver's status, which callers ignore. The layer clears Channel_Open.
    uint32_t (*close)(int16_t slot) = nullptr;

    // Fetches one received frame without waiting. 0 = frame fetched into
    // frame; 0x20 = queue empty; anything else = driver error (frame then
    // undefined). The layer sets frame.ID to 0 on 0x20.
    uint32_t (*read)(int16_t slot, CAN_Frame& frame) = nullptr;

    // Fetches one received frame, waiting at most timeout_ms for one to
    // arrive. Same results as read; 0x20 when none came in time. Waiting
    // sleeps (on the driver's receive event where it has one), never spins.
    uint32_t (*read_wait)(int16_t slot, CAN_Frame& frame, uint32_t timeout_ms) = nullptr;

    // Hands one frame to the driver; send_ms/send_us is the requested send
    // time (callers pass 0/0 = now). 0 = accepted by the driver.
    uint32_t (*write)(int16_t slot, const CAN_Frame& frame, uint32_t send_ms,
                      uint16_t send_us) = nullptr;

    // Empties the driver's queues for the slot. 0 = done, 1 = failed or no
    // library, kResetByReopen = the layer is to reopen the slot instead.
    int16_t (*reset)(int16_t slot, std::string& error_text) = nullptr;

    // Optional (nullptr: the layer's common reopen, a close and then an
    // open at the layer's Current_Bit_Timing): closes the slot and opens it
    // again with what the family keeps of the last open. Result and
    // error_text of the open.
    int16_t (*reopen)(int16_t slot, std::string& error_text) = nullptr;

    // The driver's status of an open slot (the layer answers for closed
    // slots). 0 = healthy; else a driver status for error_text.
    uint32_t (*status)(int16_t slot) = nullptr;

    // The readable text of a status of this family's driver (slot: whose
    // language, where the library speaks several). Never empty: a status
    // the family does not know is shown by its number.
    std::string (*error_text)(int32_t code, int16_t slot) = nullptr;

    // Changes the slot's bit timing. only_if_different = 1: skip with 0 when
    // the slot already runs at bit_timing. Result 0 = changed (some families
    // also pass a bus-state status that still means changed), 6 = slot not
    // open or no library (with the family's text, if any), else the family's
    // failure code with error_text. On success the slot's bit timing follows
    // (and Current_Bit_Timing, for the families that reopen with it).
    int16_t (*change_bit_timing)(int32_t bit_timing, int16_t only_if_different, int16_t slot,
                                 std::string& error_text) = nullptr;

    // Optional (nullptr: the family never loses an open slot by itself):
    // true, with the reason, when the slot's connection to the bus is gone
    // (after a read or write failed), so that nothing waits for frames
    // that cannot come. The layer then counts the slot as closed.
    bool (*lost)(int16_t slot, std::string& reason) = nullptr;

    // Optional (nullptr: the family cannot tell): how many frames (or
    // bytes) the slot's transmit queue still holds; 0 = everything accepted
    // has left; negative = unknown.
    int32_t (*transmit_pending)(int16_t slot) = nullptr;

    // Optional (nullptr: the family takes every frame): the layer's
    // Receive_Ids changed; an open slot lets only those through from now on.
    void (*receive_ids_changed)(int16_t slot) = nullptr;

    // Releases the library once no slot is open; a later open loads it
    // again. Safe when nothing is loaded.
    void (*unload)() = nullptr;

    // Unloads and forgets every setting of the family (tests, layer reset).
    void (*forget)() = nullptr;
};

// A read_wait for families without a receive event: reads, and while the
// queue is empty sleeps 1 ms at a time until the deadline (about 1 ms of
// added latency per frame, no busy loop). A console control event ends it
// early (0x20 unless a frame is there by then).
uint32_t CAN_Poll_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&), int16_t slot,
                            CAN_Frame& frame, uint32_t timeout_ms);

// An event that woke a wait this often in a row with no frame to read is
// taken for one that stays signalled.
inline constexpr int kEmptyWakeupsBeforeSteps = 3;

// A read_wait for families with a receive event: reads, and while the queue
// is empty sleeps on event until a frame comes or the time-out passes; one
// read after every wake-up. After kEmptyWakeupsBeforeSteps empty wake-ups in
// a row the rest of the wait sleeps in 1 ms steps instead, so an event that
// stays signalled never makes it spin. Three waits in a row that run out on
// the event while a frame was there to read (one alone may be a busy
// machine's delay; a frame the event announces clears the count) mark the
// event as one that never fires (CAN_Layer().Receive_Event_Silent of the
// slot): from then on, and without
// an event (kPlatformNoWaitHandle), it is CAN_Poll_Read_Wait. A console
// control event ends it early as above.
uint32_t CAN_Event_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&), Platform_Wait_Handle event,
                             int16_t slot, CAN_Frame& frame, uint32_t timeout_ms);

// A read_wait for families whose connection sleeps by itself: reads, and
// while the queue is empty calls wait with the time left, until the time-out
// passes. wait returns whether the wait ended as a wait ends (a frame, data
// or the time-out); false cuts the whole call short with one last read.
uint32_t CAN_Wait_Read_Wait(uint32_t (*read)(int16_t, CAN_Frame&),
                            bool (*wait)(int16_t slot, uint32_t timeout_ms), int16_t slot,
                            CAN_Frame& frame, uint32_t timeout_ms);

// What an open that succeeded leaves in the layer: the slot open at
// bit_timing. Result 0, the open's result.
int16_t CAN_Slot_Opened(int16_t slot, int32_t bit_timing);

// The value of a family keyword in settings: the one given, else (and for
// an empty one, as the command line always took it) the default of the
// family that declares the word ("" for a word no family declares).
std::string CAN_Setting(const CAN_Channel_Settings& settings, const char* word);
// A setting a check stored as a whole number (0 when it is none).
int32_t CAN_Setting_Number(const CAN_Channel_Settings& settings, const char* word);
// The check of a number keyword: value is decimal and lies within [lo, hi];
// stored gets it rounded half to even.
bool CAN_Number_In_Range(const std::string& value, double lo, double hi, std::string& stored);
