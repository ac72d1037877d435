#pragma once
// The command-line settings for writing, as the tests set them without a
// command line.

#include "cli/cmdline.h"

CmdLineSettings& Settings_Writable();
