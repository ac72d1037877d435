#pragma once
// Test-only: every folder's state for writing, so that a fixture can set up
// what the program's own code writes only through the owner's functions.

#include "bootloader/flasher_writable.h"
#include "bootloader/identifiers_writable.h"
#include "bootloader/program_image_writable.h"
#include "can/can_layer_writable.h"
#include "cli/cmdline_writable.h"
#include "common/run_result_writable.h"
#include "console/console_writable.h"
#include "messages/messages_writable.h"
#include "script/script_state_writable.h"
