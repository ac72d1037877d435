#pragma once
// How 32-bit Windows libraries name their __stdcall entry points: a plain
// "Name" (a .def file or --kill-at), "Name@N" (mingw) or "_Name@N" (other
// compilers), N being the bytes of the arguments. The loader accepts all
// three, so one driver binding serves every build of a vendor's library.

#include <string_view>

// true when export_name is name itself or one of its decorated forms.
bool Export_Name_Matches(std::string_view export_name, std::string_view name);
