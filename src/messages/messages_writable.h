#pragma once
// The catalogue's state for writing: the language, the settings file and the
// fatal-error hook, as the tests set them.

#include "messages/messages.h"

Messages_State& Messages_Writable();
