#pragma once
// The channel table and slot state for writing: the channel layer and its
// families, and the tests' fixtures.

#include "can/can_layer.h"

CAN_Layer_State& CAN_Layer_Writable();
