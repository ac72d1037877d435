#pragma once
// The run's result codes: every phase and operation that ends the run
// returns one of these, and the run's result becomes the process exit code.
// Callers (batch files, test stands) branch on these numbers, so a value
// here never changes; only new codes may be added. The texts are in
// ExitCodeText (app).

#include <cstdint>

using Result_Code = int16_t;

inline constexpr Result_Code kResultOk = 0;
// Programming failed or was ended by the module.
inline constexpr Result_Code kResultFlashError = 1;
// The run was cut short by an unexpected failure inside the program.
inline constexpr Result_Code kResultAborted = 2;
inline constexpr Result_Code kResultNoModule = 16;
inline constexpr Result_Code kResultScanTimeout = 17;
// More than one module answered and /MODULE ALL was not given.
inline constexpr Result_Code kResultSeveralModules = 18;
// The CAN channel could not be opened, or was lost during the run.
inline constexpr Result_Code kResultCanInit = 21;
inline constexpr Result_Code kResultCanSend = 22;
inline constexpr Result_Code kResultS19Read = 26;
inline constexpr Result_Code kResultS19NotFound = 32;
inline constexpr Result_Code kResultBlIdNoX = 33;
inline constexpr Result_Code kResultBlIdFormat = 34;
inline constexpr Result_Code kResultBaudRate = 36;
inline constexpr Result_Code kResultModuleParameter = 38;
inline constexpr Result_Code kResultNoS19File = 48;
inline constexpr Result_Code kResultNoBlId = 49;
inline constexpr Result_Code kResultNoBlIdNibble = 50;
inline constexpr Result_Code kResultNoBaudRate = 51;
inline constexpr Result_Code kResultUnknownCommand = 52;
inline constexpr Result_Code kResultUnknownNext = 53;
inline constexpr Result_Code kResultScriptNotFound = 64;
inline constexpr Result_Code kResultScriptRead = 65;
inline constexpr Result_Code kResultScriptLogPath = 69;
inline constexpr Result_Code kResultLogWrite = 70;
inline constexpr Result_Code kResultScriptError = 71;
inline constexpr Result_Code kResultTraceFile = 72;
// The /REPORT file cannot be written: before the CAN start, or at the end
// of a run that succeeded otherwise.
inline constexpr Result_Code kResultReportFile = 73;
inline constexpr Result_Code kResultInterfaceKind = 80;
inline constexpr Result_Code kResultNetName = 81;
inline constexpr Result_Code kResultNetHandle = 82;
inline constexpr Result_Code kResultSontheimNet = 85;
inline constexpr Result_Code kResultVectorIndex = 88;
inline constexpr Result_Code kResultVectorConfig = 89;
inline constexpr Result_Code kResultNoVectorInterface = 90;
inline constexpr Result_Code kResultVectorIndexMissing = 91;
inline constexpr Result_Code kResultVectorNoCanCab = 92;
inline constexpr Result_Code kResultFactoryDbNotFound = 112;
inline constexpr Result_Code kResultNoIoDefName = 117;
inline constexpr Result_Code kResultNoLibVersion = 118;
inline constexpr Result_Code kResultLibVersionNotNumeric = 119;
inline constexpr Result_Code kResultS0Write = 122;
// Ctrl-C, Ctrl-Break, a closed console or a termination signal.
inline constexpr Result_Code kResultUserAbort = 128;
// /? : the help text was printed and nothing else ran.
inline constexpr Result_Code kResultHelp = 144;
