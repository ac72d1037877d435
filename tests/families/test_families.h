#pragma once
// The driver families only the test programs know, added after the
// program's own table (can/driver_families.cpp).

// Adds them (true) or takes them away again (false).
void Add_Test_Families(bool add);
