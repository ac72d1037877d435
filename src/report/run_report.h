#pragma once
// The run report (/REPORT): one JSON document per run, for production
// traceability: which file (by its SHA-256) went into which module (by its
// serial number), when, and with what result. The run phases tell it what
// happens as it happens; it reads the rest from the owners' state (the
// command line, the channel layer, the module table, the download's tally,
// the script's lines run) and writes the document when asked. Its layout is
// docs/report.schema.json; kReportFormat changes with any change to it that
// a reader would notice.

#include <cstdint>
#include <string>
#include <vector>

#include "common/result_codes.h"

inline constexpr int kReportFormat = 1;

// Starts a report into path: notes the start time and the arguments, then
// writes a document that says the run has not finished, so that a file
// that cannot be written is known before anything reaches the bus and a
// run killed outright leaves no older run's report in its place. false,
// with the system's reason, when it cannot be written; the report is then
// off for the rest of the run.
bool Report_Start(const std::string& path, const std::vector<std::string>& args, std::string& reason);
// True between a successful Report_Start and Report_Finish.
bool Report_Active();

// A SCAN ended: the modules it found join the report (a module found again
// by a later SCAN keeps one entry, with what the later SCAN read).
void Report_Scan_Ended();

// A download into module row was started (the file loaded, the flasher in
// its download mode) with the file at path; script_line is the script line
// (from 1) that started it, 0 outside scripts.
void Report_Download_Started(int16_t row, const std::string& path, int32_t script_line);
// The download started last has ended with code (0 success, 128 stopped by
// the user, else its failure) and text; the download's tally tells the rest.
void Report_Download_Ended(Result_Code code, const std::string& text);

// Writes the finished document (exit code, its text in the run's language
// and in English, the end time) and ends the report. false, with the
// system's reason, when it cannot be written.
bool Report_Finish(Result_Code exit_code, const std::string& exit_text, const std::string& exit_text_en,
                   std::string& reason);

// The document as it stands, finished or not (tests).
std::string Report_Document(bool finished, Result_Code exit_code, const std::string& exit_text,
                            const std::string& exit_text_en);

// The report off and forgotten (tests).
void Report_Reset();

// A UTC time as ISO 8601 with milliseconds ("2026-12-17T23:06:58.123Z").
// epoch_ms: milliseconds since 1970-01-01 00:00 UTC.
std::string Report_Utc_Text(int64_t epoch_ms);
