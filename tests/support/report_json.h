#pragma once
// Reading a run report in tests, through Python's own json module and the
// jsonschema package, so the report is judged by readers that are not ours.

#include <gtest/gtest.h>

#include <string>

#include "support/process.h"

// Prints the Python expression's value (repr of lists, str of the rest),
// with the report's document bound to d. The error output when it fails.
inline std::string Report_Query(const std::string& report, const std::string& expression) {
    Process_Options o;
    o.args = {"-c",
              "import json, sys\n"
              "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
              "print(eval(sys.argv[2]))\n",
              report, expression};
    Process_Result r = Run_Process("/usr/bin/python3", o);
    if (r.exit_code != 0) return "python failed: " + r.err;
    if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// "valid", the validator's complaint, or "" when the jsonschema package is
// missing (the caller skips).
inline std::string Report_Validate(const std::string& report) {
    Process_Options o;
    o.args = {"-c",
              "import json, sys\n"
              "try:\n"
              "    import jsonschema\n"
              "except ImportError:\n"
              "    sys.exit(77)\n"
              "schema = json.load(open(sys.argv[2], encoding='utf-8'))\n"
              "jsonschema.Draft202012Validator.check_schema(schema)\n"
              "jsonschema.validate(json.load(open(sys.argv[1], encoding='utf-8')), schema,\n"
              "                    cls=jsonschema.Draft202012Validator)\n"
              "print('valid')\n",
              report, Source_Path("docs/report.schema.json")};
    Process_Result r = Run_Process("/usr/bin/python3", o);
    if (r.exit_code == 77) return "";
    if (r.exit_code != 0) return r.out + r.err;
    return "valid";
}

#define QOR_EXPECT_REPORT_VALID(path)                                                            \
    do {                                                                                          \
        const std::string verdict_ = Report_Validate(path);                                       \
        if (verdict_.empty()) GTEST_SKIP() << "python3-jsonschema is not installed";              \
        EXPECT_EQ(verdict_, "valid");                                                             \
    } while (0)
